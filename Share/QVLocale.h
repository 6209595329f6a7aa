// Message-catalog set-up shared by the service and the tools.
#pragma once

class wxLocale;

// Replaces *locale with a catalog object for language, looking up the catalog "Kestrum" (then
// "en_US/Kestrum") under the folder "LANG" of the working folder. True when a catalog loaded.
bool QVInitLocale(wxLocale*& locale, int language);

// The usual sequence: the system language, else English (US).
void QVInitLocaleWithFallback(wxLocale*& locale);

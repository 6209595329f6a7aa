#include "QVLocale.h"

#include <wx/intl.h>
#include <wx/log.h>

bool QVInitLocale(wxLocale*& locale, int language)
{
    delete locale;
    locale = nullptr;
    // A language the system has no locale for would otherwise open a modal error box.
    wxLogNull quiet;
    locale = new wxLocale();
    locale->Init(language, wxLOCALE_LOAD_DEFAULT);
    locale->AddCatalogLookupPathPrefix(wxT("LANG"));
    // The source texts are Chinese: say so, or an English system would claim a catalog it lacks.
    if (locale->AddCatalog(wxT("Kestrum"), wxLANGUAGE_CHINESE_SIMPLIFIED, wxString())) return true;
    return locale->AddCatalog(wxT("en_US/Kestrum"), wxLANGUAGE_CHINESE_SIMPLIFIED, wxString());
}

void QVInitLocaleWithFallback(wxLocale*& locale)
{
    if (!QVInitLocale(locale, wxLANGUAGE_DEFAULT)) QVInitLocale(locale, wxLANGUAGE_ENGLISH_US);
}

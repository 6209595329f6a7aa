#include <cstdlib>

#include "SideKeyApp.h"

// The program's entry: creates the application object (wxGetApp is defined with the class).
static wxAppConsole* CreateSideKeyApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "QVSideKey");
    // Escape is polled from X's keymap: the toolkit must talk to the X server, also on a desktop
    // that offers another backend first. Runs before the toolkit starts.
    setenv("GDK_BACKEND", "x11", 1);
    return new SideKeyApp();
}

static wxAppInitializer g_appInitializer(CreateSideKeyApp);

wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_WXWIN_MAIN

#include "PenSetApp.h"

// The program's entry: creates the application object (wxGetApp is defined with the class).
static wxAppConsole* CreatePenSetApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "QVGAPenSet");
    return new MyApp();
}

static wxAppInitializer g_appInitializer(CreatePenSetApp);

wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_WXWIN_MAIN

#include "DriverSetApp.h"

// The program's entry: creates the application object (wxGetApp is defined with the class).
static wxAppConsole* CreateDriverSetApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "QVDriverSet");
    return new MyApp();
}

static wxAppInitializer g_appInitializer(CreateDriverSetApp);

wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_WXWIN_MAIN

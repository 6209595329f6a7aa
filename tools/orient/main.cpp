#include "OrientApp.h"

// The program's entry: creates the application object (wxGetApp is defined with the class).
static wxAppConsole* CreateOrientApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "QVOrient");
    return new OrientApp();
}

static wxAppInitializer g_appInitializer(CreateOrientApp);

wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_WXWIN_MAIN

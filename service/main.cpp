#include "QVBoardApp.h"

// The program's entry: creates the application object (wxGetApp is defined with the class).
static wxAppConsole* CreateBoardApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "QVBoardSVD");
    return new CQVBoardApp();
}

static wxAppInitializer g_appInitializer(CreateBoardApp);

wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_WXWIN_MAIN

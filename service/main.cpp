#include "QVBoardApp.h"

// The application object itself is declared with the class; this is only the program's entry.
wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_WXWIN_MAIN

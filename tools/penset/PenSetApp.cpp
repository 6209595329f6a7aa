/*
 * Starts the pen-button tool. OnInit loads the image handlers, moves to the install folder, sets a
 * locale and stops if another instance is running. OpenDialog then reads the board type, creates
 * the dialog, connects it, and shows it only when the type's pen has buttons. When the service
 * drops the connection, the dialog ends at once or, while its OK boxes are open, is only marked so
 * that it can end itself afterwards.
 */
#include "PenSetApp.h"

#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/snglinst.h>

#include <cstdio>
#include <cstring>

#include "ConfigXML.h"
#include "QVBoardFamily.h"

MyApp::MyApp() : QVToolApp(wxT("QVGAPenSet"), wxT("PENSET"), true)
{
    std::memset(m_runType, 0, sizeof m_runType);
}

bool MyApp::OnInit()
{
    wxInitAllImageHandlers();
    wxSetWorkingDirectory(wxT(QV_INSTALL_DIR));
    // If the system language cannot be set up, US English is used instead.
    if (!InitLocale(wxLANGUAGE_DEFAULT)) InitLocale(wxLANGUAGE_ENGLISH_US);
    if (m_checker->IsAnotherRunning()) {
        QVMessageBox(_(L"已有一个相同的实例在运行中"));
        return false;
    }
    return OpenDialog();
}

bool MyApp::OpenDialog()
{
    ReadRunType();
    // The dialog holds the connection, so it comes first.
    MyDialog* dialog = new MyDialog(nullptr, wxID_ANY, wxEmptyString);
    m_dialog = dialog;
    if (!dialog->ConnectToServer()) {
        QVNoHardwareBox(QVNoHardwareTextA());
        return false;
    }
    if (ServesRunType()) {
        SetTopWindow(dialog);
        dialog->Show();
        return true;
    }
    QVMessageBox(_(L"不需要进行笔按键设置"));
    return false;
}

void MyApp::ReadRunType()
{
    std::memset(m_runType, 0, sizeof m_runType);
    CConfigXML config;
    config.Open(QV_CONFIG_FILE);
    if (!config.GetString("Global", "CurrentRun", "TYPE", m_runType, sizeof m_runType)) m_runType[0] = '\0';
    config.Close();
}

bool MyApp::ServesRunType() const
{
    return QVFamilyByTypeName(m_runType).penButtons;
}

void MyApp::SetRunType(const char* type)
{
    std::memset(m_runType, 0, sizeof m_runType);
    // The memset keeps the last byte zero, so a type of 31 or more characters is cut short but
    // stays terminated.
    std::strncpy(m_runType, type, sizeof m_runType - 1);
}

void MyApp::OnServiceNotice(const std::string&)
{
    std::printf("Onadvise\n");
}

void MyApp::OnServiceDisconnected()
{
    MyDialog* dialog = m_dialog;
    if (dialog) {
        // While OK's boxes are open ("save and exit?", a failed save), the dialog must outlive
        // them: it ends itself when they have closed.
        if (dialog->IsConfirming())
            dialog->ServiceGone();
        else
            dialog->Quit();
    }
    std::printf("gfgg\n");
}

wxIMPLEMENT_APP_NO_MAIN(MyApp);

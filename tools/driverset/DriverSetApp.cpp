/*
 * Runs the touch-recognition tool's application object. After the shared start-up it opens the
 * settings dialog only for a board type whose family has touch recognition, then asks the service
 * for live "data" notices. Each notice is decoded into a touch size, printed and passed to the
 * dialog, and the service ending the link quits the dialog.
 */
#include "DriverSetApp.h"

#include <wx/image.h>
#include <wx/intl.h>

#include <cstdio>
#include <cstring>

#include "ConfigXML.h"
#include "QVBoardFamily.h"
#include "SliderRules.h"

MyApp::MyApp() : QVToolApp(wxT("QVDriverSet"), wxT("DriversSet"), true)
{
    std::memset(m_runType, 0, sizeof m_runType);
}

bool MyApp::OnInit()
{
    // The thumbs and the test area's cursors are read through them.
    wxInitAllImageHandlers();
    if (!CommonStartup(QVNoHardwareTextA)) return false;
    return OpenSettings();
}

bool MyApp::OpenSettings()
{
    if (!IsPressureBoard()) {
        QVMessageBox(_(L"不需要进行触摸设置"));
        return false;
    }
    SetDialog* dialog = new SetDialog(nullptr, wxID_ANY, wxEmptyString);
    m_dialog = dialog;
    SetTopWindow(dialog);
    QVCentreOnScreen(dialog);
    dialog->Show();
    // Requested only after the dialog is shown, so the first notice already finds it.
    SendAdvise(true, wxT("data"));
    return true;
}

bool MyApp::IsPressureBoard()
{
    std::memset(m_runType, 0, sizeof m_runType);
    CConfigXML config;
    config.Open(QV_CONFIG_FILE);
    // A failed read leaves an empty type, which goes to the family lookup as it is.
    if (!config.GetString("Global", "CurrentRun", "TYPE", m_runType, sizeof m_runType)) m_runType[0] = '\0';
    config.Close();
    return QVFamilyByTypeName(m_runType).touchRecognition;
}

void MyApp::SetRunType(const char* type)
{
    std::memset(m_runType, 0, sizeof m_runType);
    // Copying size - 1 bytes after the memset keeps the last byte NUL, so a type too long is cut
    // off and still terminated.
    std::strncpy(m_runType, type, sizeof m_runType - 1);
}

void MyApp::SendAdvise(bool start, const wxString& item)
{
    if (!m_client) return;
    if (start)
        m_client->StartAdvise(item);
    else
        m_client->StopAdvise(item);
}

void MyApp::ChangeCursor(int value)
{
    // The weak reference is null once the dialog is destroyed; a dialog that is quitting gets no
    // more sizes.
    SetDialog* dialog = m_dialog;
    if (dialog && !dialog->IsQuitting()) dialog->ChangeCursor(value);
}

void MyApp::OnServiceNotice(const std::string& text)
{
    const int size = driverset::DecodeSize(text);
    std::printf("data:%d\n", size);
    ChangeCursor(size);
}

void MyApp::OnServiceDisconnected()
{
    std::printf("oNDisconnect()\n");
    SetDialog* dialog = m_dialog;
    if (dialog) {
        // The reference is cleared after Quit so that later notices and a second disconnect skip
        // the dialog.
        dialog->Quit();
        m_dialog = nullptr;
    }
}

wxIMPLEMENT_APP_NO_MAIN(MyApp);

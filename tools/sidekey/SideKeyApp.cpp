/*
 * Reads the board type and its hard-key flag from the config file after the common startup, then
 * opens the settings dialog only for a board with soft keys. It keeps the type and the key count,
 * which the dialog and the pairing panel read back from it. Service messages arrive through
 * OnServiceNotice and OnServiceDisconnected: a "fin" notice moves the pairing window to its next
 * key, and a lost connection ends the dialog.
 */
#include "SideKeyApp.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <cstring>

#include "ConfigXML.h"
#include "QVBoardFamily.h"
#include "SideKeyWin.h"

// 28 holds only until SetKeyCount reads the family's count for the type.
SideKeyApp::SideKeyApp() : QVToolApp(wxT("QVSideKey"), wxT("SideKey"), true), m_keyCount(28) {}

bool SideKeyApp::OnInit()
{
    if (!CommonStartup(QVNoHardwareTextB)) return false;
    return OpenSettings();
}

bool SideKeyApp::OpenSettings()
{
    // A type name that does not fit counts as missing.
    char type[30];
    std::memset(type, 0, sizeof type);
    int hardKeys = -1;
    {
        CConfigXML config;
        config.Open(QV_CONFIG_FILE);
        // A failed read leaves the type empty, which leads to the no-hardware box below.
        if (!config.GetString("Global", "CurrentRun", "TYPE", type, sizeof type)) type[0] = '\0';
        config.QueryInt(type, "Flag", "Is_Had_Hand", &hardKeys, 0);
        config.Close();
    }
    m_runType = wxString::FromUTF8(type);
    std::printf("workType:%s\n", type);

    if (m_runType.empty()) {
        QVNoHardwareBox(QVNoHardwareTextB());
        return false;
    }
    // Only a flag of exactly 1 stops the tool here; 0 or -1 go on to the dialog.
    if (hardKeys == 1) {
        // Hardware pen-tray keys: the board has no soft keys.
        wxMessageDialog box(nullptr, _(L"您当前所使用的白板不带软快捷键.\n无需进行设置."), _(L"警告"),
                            wxOK | wxICON_EXCLAMATION);
        box.ShowModal();
        return false;
    }

    // Set before the dialog exists, because pairing sends this count to the service and the panel
    // sizes itself from it.
    SetKeyCount();
    MainDialog* dialog = new MainDialog(nullptr, wxID_ANY, _(L"软快捷设置程序"));
    m_dialog = dialog;
    QVCentreOnScreen(dialog);
    dialog->Show();
    return true;
}

void SideKeyApp::SetKeyCount()
{
    m_keyCount = QVFamilyByTypeName(m_runType.utf8_str()).sideKeyCount;
}

void SideKeyApp::SendAdvise(int value, bool start)
{
    if (!m_client) return;
    // The item is the number as decimal text: -1 goes as "-1", a pairing start with 28 keys as
    // "28".
    const wxString item = wxString::Format(wxT("%i"), value);
    if (start)
        m_client->StartAdvise(item);
    else
        m_client->StopAdvise(item);
}

void SideKeyApp::OnServiceNotice(const std::string& text)
{
    // Only a captured key moves the pairing on, and only in a pairing window of a dialog that is
    // still there.
    MainDialog* dialog = m_dialog;
    if (text == "fin" && dialog && !dialog->IsQuitting()) {
        if (SideKeyWin* win = dialog->GetSideKeyWin()) win->GetPanel()->ChangeImage();
    }
    std::printf("Onadvise\n");
}

void SideKeyApp::OnServiceDisconnected()
{
    std::printf("oNDisconnect()\n");
    MainDialog* dialog = m_dialog;
    if (dialog) {
        dialog->Quit();
        // Cleared so a second disconnect does not reach the dialog again.
        m_dialog = nullptr;
    }
}

wxIMPLEMENT_APP_NO_MAIN(SideKeyApp);

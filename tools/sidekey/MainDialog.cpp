#include "MainDialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cstdio>

#include "ConfigXML.h"
#include "QVBoardFamily.h"
#include "SideKeyApp.h"
#include "SideKeyWin.h"

// clang-format off
wxBEGIN_EVENT_TABLE(MainDialog, wxDialog)
    EVT_CLOSE(MainDialog::OnClose)
    EVT_BUTTON(ID_BUTTON_OK, MainDialog::OnOK)
    EVT_BUTTON(ID_BUTTON_CANCEL, MainDialog::OnCancel)
    EVT_BUTTON(ID_BUTTON_PAIR, MainDialog::OnStartPairing)
    EVT_CHECKBOX(ID_CHECK_ENABLE, MainDialog::OnEnableToggled)
    EVT_RADIOBUTTON(ID_RADIO_BLUE_PEN, MainDialog::OnSelectBluePen)
    EVT_RADIOBUTTON(ID_RADIO_ERASER, MainDialog::OnSelectEraser)
    EVT_IDLE(MainDialog::OnIdle)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// One value of the type's Flag element; 0 when the element or the attribute is missing.
int ReadFlag(const char* section, const char* attribute)
{
    int value = 0;
    CConfigXML config;
    config.Open(QV_CONFIG_FILE);
    config.QueryInt(section, "Flag", attribute, &value, 0);
    config.Close();
    return value;
}

}  // namespace

MainDialog::MainDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long)
    : wxDialog(parent, id, title, pos, size, wxDEFAULT_DIALOG_STYLE), m_sideKeyWin(nullptr), m_enable(0),
      m_enableSaved(0), m_keyPen(0), m_keyPenSaved(0), m_penTrayBox(nullptr), m_bluePenRadio(nullptr),
      m_eraserRadio(nullptr), m_keyLabel(nullptr), m_runType(wxGetApp().GetRunType()), m_quitting(false),
      m_escapeForBox(false)
{
    {
        wxLogNull quiet;
        wxIcon icon;
        if (icon.LoadFile(wxT("Res/Sidekey.ico"), wxBITMAP_TYPE_XPM) && icon.IsOk()) SetIcon(icon);
    }
    m_groupBox = new wxStaticBox(this, wxID_ANY, wxEmptyString);
    m_enableCheck = new wxCheckBox(this, ID_CHECK_ENABLE, _(L"开启软快捷"));
    m_okButton = new wxButton(this, ID_BUTTON_OK, _(L"确定"));
    m_cancelButton = new wxButton(this, ID_BUTTON_CANCEL, _(L"取消"));
    m_pairButton = new wxButton(this, ID_BUTTON_PAIR, _(L"设置"));
    m_enableCheck->SetFocus();

    const wxScopedCharBuffer section = m_runType.utf8_str();
    m_enableSaved = ReadFlag(section, "Enable_Soft_Sidekey");
    m_enable = m_enableSaved;
    m_enableCheck->SetValue(m_enable != 0);
    if (m_enable == 0) m_pairButton->Disable();

    if (QVFamilyByTypeName(section).trayKeyChoice) {
        m_penTrayBox = new wxStaticBox(this, wxID_ANY, _(L"笔架按键设置"));
        m_keyLabel = new wxStaticText(this, wxID_ANY, _(L"按键4:"));
        m_bluePenRadio = new wxRadioButton(this, ID_RADIO_BLUE_PEN, _(L"蓝色笔"), wxDefaultPosition,
                                           wxDefaultSize, wxRB_GROUP);
        m_eraserRadio = new wxRadioButton(this, ID_RADIO_ERASER, _(L"板擦"));
        m_keyPenSaved = ReadFlag(section, "bKeyPen");
        m_keyPen = m_keyPenSaved;
        if (m_keyPen != 0)
            m_eraserRadio->SetValue(true);
        else
            m_bluePenRadio->SetValue(true);
    }
    DoLayout();
}

MainDialog::~MainDialog() = default;

void MainDialog::DoLayout()
{
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);

    wxStaticBoxSizer* group = new wxStaticBoxSizer(m_groupBox, wxHORIZONTAL);
    wxBoxSizer* switchRow = new wxBoxSizer(wxHORIZONTAL);
    switchRow->Add(m_enableCheck, 0, wxEXPAND | wxRIGHT, 40);
    switchRow->Add(m_pairButton, 0, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 10);
    group->Add(switchRow, 0, wxEXPAND | wxTOP | wxBOTTOM, 10);
    outer->Add(group, 1, wxEXPAND | wxALL, 10);

    if (m_penTrayBox) {
        wxStaticBoxSizer* tray = new wxStaticBoxSizer(m_penTrayBox, wxHORIZONTAL);
        wxBoxSizer* keyRow = new wxBoxSizer(wxHORIZONTAL);
        keyRow->Add(m_keyLabel, 0, wxEXPAND | wxRIGHT, 40);
        keyRow->Add(m_bluePenRadio, 0, wxEXPAND | wxRIGHT, 10);
        keyRow->Add(m_eraserRadio, 0, wxEXPAND | wxRIGHT, 10);
        tray->Add(keyRow, 0, wxEXPAND | wxTOP | wxBOTTOM, 10);
        outer->Add(tray, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    }

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(m_okButton, 0, wxLEFT | wxRIGHT, 5);
    buttons->Add(m_cancelButton, 0, wxLEFT, 35);
    outer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    SetSizer(outer);
    outer->Fit(this);
    Layout();
}

void MainDialog::Quit()
{
    if (m_quitting || m_box.Hold()) return;
    m_quitting = true;
    Destroy();
    // The dialog is deleted at idle time. A request to the service just before (OK) waits for the
    // answer in a loop of its own, which can use up the pending idle call; ask for another.
    wxWakeUpIdle();
}

bool MainDialog::SaveSettings(bool keyPenToo)
{
    const wxScopedCharBuffer section = m_runType.utf8_str();
    const bool saved = QVStoreSettings([&](CConfigXML& config) {
        // Without the type's Flag element nothing is set, and the file is left as it is.
        int set = config.SetInt(section, "Flag", "Enable_Soft_Sidekey", m_enable);
        if (keyPenToo) set |= config.SetInt(section, "Flag", "bKeyPen", m_keyPen);
        return set;
    });
    if (!saved) {
        // The service would reload what the file still holds.
        const bool quit = m_box.Show(QVSettingsNotSavedBox);
        m_escapeForBox = wxGetKeyState(WXK_ESCAPE);
        if (quit) Quit();
        return false;
    }
    SideKeyApp& app = wxGetApp();
    app.SendAdvise(-1, true);
    app.SendAdvise(-1, false);
    return true;
}

void MainDialog::OnEnableToggled(wxCommandEvent&)
{
    m_enable = m_enableCheck->GetValue() ? 1 : 0;
    m_pairButton->Enable(m_enable == 1);
}

void MainDialog::OnSelectBluePen(wxCommandEvent&) { m_keyPen = 0; }

void MainDialog::OnSelectEraser(wxCommandEvent&) { m_keyPen = 1; }

void MainDialog::OnOK(wxCommandEvent&)
{
    // Both values are written whatever the board type.
    if ((m_enable != m_enableSaved || m_keyPen != m_keyPenSaved) && !SaveSettings(true)) return;
    Quit();
}

void MainDialog::OnStartPairing(wxCommandEvent&)
{
    // A changed key-4 choice is saved only by OK. A switch that cannot be saved keeps the dialog.
    if (m_enable != m_enableSaved && !SaveSettings(false)) return;
    Hide();
    SideKeyApp& app = wxGetApp();
    // The capture is asked for before the window exists.
    app.SendAdvise(app.GetKeyCount(), true);
    m_sideKeyWin = new SideKeyWin(this, wxID_ANY, wxEmptyString);
    m_sideKeyWin->Centre(wxBOTH);
    m_sideKeyWin->Show();
    app.SetTopWindow(m_sideKeyWin);
    m_sideKeyWin->ShowFullScreen(true, wxFULLSCREEN_ALL);
}

void MainDialog::OnCancel(wxCommandEvent&)
{
    Quit();
}

void MainDialog::OnClose(wxCloseEvent&)
{
    std::printf("in MainDialog::OnClose\n");
    Quit();
}

void MainDialog::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    // Polled, not taken from a key event: it also ends a pairing, while the dialog is hidden.
    const bool escape = wxGetKeyState(WXK_ESCAPE);
    // An Escape that closes a box over the dialog is the box's, down to its release.
    if (m_box.IsOpen() || m_escapeForBox) {
        m_escapeForBox = escape;
        return;
    }
    if (!m_quitting && escape) Quit();
}

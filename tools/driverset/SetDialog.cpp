/*
 * Hosts the touch-recognition settings page in a dialog with a fixed style and four buttons:
 * restore, OK, cancel and apply. Restore and apply go to TabPanel, and live touch sizes go to its
 * ClassifyValue. OK has the panel save first, and only when that works does it send the app a stop
 * advise for "data" and then a start advise for "save". Cancel and close send only the "data"
 * stop. Every exit goes through Quit, and its m_quitting flag makes any later button or close
 * event do nothing.
 */
#include "SetDialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include <cstdio>

#include "DriverSetApp.h"
#include "TabPanel.h"

// clang-format off
wxBEGIN_EVENT_TABLE(SetDialog, wxDialog)
    EVT_CLOSE(SetDialog::OnClose)
    EVT_BUTTON(ID_BUTTON_RESTORE, SetDialog::OnRestoreDefaults)
    EVT_BUTTON(ID_BUTTON_OK, SetDialog::OnOK)
    EVT_BUTTON(ID_BUTTON_CANCEL, SetDialog::OnCancel)
    EVT_BUTTON(ID_BUTTON_APPLY, SetDialog::OnApply)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Used in place of the style argument, so a caller cannot add a resize border or other frame
// styles.
constexpr long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX;

}  // namespace

SetDialog::SetDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long)
    : wxDialog(parent, id, title, pos, size, kDialogStyle, wxT("dialog")), m_quitting(false)
{
    {
        // Silences the toolkit's log while the icon loads, so a missing or unreadable
        // Res/GAPanSet.png leaves the default icon and opens no error box.
        wxLogNull quiet;
        wxBitmap picture;
        if (picture.LoadFile(wxT("Res/GAPanSet.png"), wxBITMAP_TYPE_PNG) && picture.IsOk()) {
            wxIcon icon;
            icon.CopyFromBitmap(picture);
            SetIcon(icon);
        }
    }
    SetTitle(_(L"触摸识别设置"));
    m_restoreButton = new wxButton(this, ID_BUTTON_RESTORE, _(L"恢复默认值"));
    m_okButton = new wxButton(this, ID_BUTTON_OK, _(L"确定"));
    m_cancelButton = new wxButton(this, ID_BUTTON_CANCEL, _(L"取消"));
    m_applyButton = new wxButton(this, ID_BUTTON_APPLY, _(L"应用"));
    m_tabPanel = new TabPanel(this, ID_PANEL_T);
    DoLayout();
}

SetDialog::~SetDialog() = default;

void SetDialog::DoLayout()
{
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Keeps the button row at least 420 pixels wide, even when the page is narrower.
    buttons->SetMinSize(wxSize(420, -1));
    buttons->Add(m_restoreButton, 0, wxLEFT, 20);
    buttons->Add(m_okButton, 0, wxLEFT | wxRIGHT, 10);
    buttons->Add(m_cancelButton, 0, wxLEFT | wxRIGHT, 10);
    buttons->Add(m_applyButton, 0, wxRIGHT, 20);

    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(m_tabPanel, 1, wxEXPAND | wxALL, 5);
    outer->Add(buttons, 0, wxALL, 5);
    SetSizer(outer);
    // Sizes the dialog to the sizer's minimum, so the page's own fitted size decides the window's
    // size.
    outer->Fit(this);
    Layout();
}

void SetDialog::ChangeCursor(int value)
{
    // Prints a trace line to standard output before the size is classified.
    std::printf("in SetDialog::ChangeCursor\n");
    m_tabPanel->ClassifyValue(value);
}

void SetDialog::Quit()
{
    // Once quitting has begun, further calls do nothing, and while m_box.Hold() returns true the
    // dialog is not destroyed here.
    if (m_quitting || m_box.Hold()) return;
    m_quitting = true;
    Destroy();
    // The dialog is deleted at idle time; a request just sent may have used up the pending idle
    // call.
    wxWakeUpIdle();
}

void SetDialog::OnRestoreDefaults(wxCommandEvent&)
{
    m_tabPanel->RestoreDefaults();
}

void SetDialog::OnApply(wxCommandEvent&)
{
    m_tabPanel->Apply();
}

void SetDialog::OnOK(wxCommandEvent&)
{
    // A press that arrives after Quit has begun does nothing.
    if (m_quitting) return;
    // Written first: settings that cannot be written are told in a box, and the dialog stays as
    // it was, its live sizes on, with nothing asked of the service.
    if (!m_tabPanel->SaveSettings()) {
        // When m_box.Show returns true the tool quits; otherwise the dialog stays open and no
        // advise is sent.
        if (m_box.Show(QVSettingsNotSavedBox)) Quit();
        return;
    }
    MyApp& app = wxGetApp();
    // Stops the "data" advise and then starts "save", and this happens only after the settings
    // were written.
    app.SendAdvise(false, wxT("data"));
    app.SendAdvise(true, wxT("save"));
    Quit();
}

void SetDialog::OnCancel(wxCommandEvent&)
{
    if (m_quitting) return;
    // Cancel writes nothing and stops only the "data" advise.
    wxGetApp().SendAdvise(false, wxT("data"));
    Quit();
}

void SetDialog::OnClose(wxCloseEvent&)
{
    if (m_quitting) return;
    // Closing acts as Cancel; the close event is consumed here, so the window ends only through
    // Quit.
    wxGetApp().SendAdvise(false, wxT("data"));
    Quit();
}

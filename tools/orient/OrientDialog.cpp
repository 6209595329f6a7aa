/*
 * Lets the user pick how many calibration points to use, shows a preview picture for each choice,
 * and starts the capture. The board family read from the configuration file decides which choices
 * show, the spacing around them, and whether 12 replaces the default of 9. OK checks that the
 * configuration file can be written, then hides the dialog, sends a start advise with the count,
 * and opens a full-screen OrientWin as the dialog's child and the app's top window. Quit destroys
 * the dialog only once, and while the About box is open it ends that box first and leaves OnAbout
 * to finish.
 */
#include "OrientDialog.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "AboutDialog.h"
#include "ConfigXML.h"
#include "OrientApp.h"
#include "OrientWin.h"
#include "QVBoardFamily.h"

// clang-format off
wxBEGIN_EVENT_TABLE(OrientDialog, wxDialog)
    EVT_CLOSE(OrientDialog::OnClose)
    EVT_BUTTON(ID_BUTTON_OK, OrientDialog::OnOK)
    EVT_BUTTON(ID_BUTTON_CANCEL, OrientDialog::OnCancel)
    EVT_BUTTON(ID_BUTTON_ABOUT, OrientDialog::OnAbout)
    EVT_RADIOBUTTON(ID_RADIO_4, OrientDialog::OnSelect4)
    EVT_RADIOBUTTON(ID_RADIO_9, OrientDialog::OnSelect9)
    EVT_RADIOBUTTON(ID_RADIO_12, OrientDialog::OnSelect12)
    EVT_RADIOBUTTON(ID_RADIO_20, OrientDialog::OnSelect20)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

const wchar_t kPreview4[] = L"Res/orient_res/S4.bmp";
const wchar_t kPreview9[] = L"Res/orient_res/S9.bmp";
const wchar_t kPreview12[] = L"Res/orient_res/S12.bmp";
const wchar_t kPreview20[] = L"Res/orient_res/S20.bmp";

constexpr long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX;

}  // namespace

OrientDialog::OrientDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long)
    : wxDialog(parent, id, title, pos, size, kDialogStyle, wxT("dialog")), m_about(nullptr),
      m_quitAfterAbout(false), m_quitting(false)
{
    {
        // Log messages are off here, so a missing Res/Orient.png leaves the default icon.
        wxLogNull quiet;
        wxBitmap icon;
        if (icon.LoadFile(wxT("Res/Orient.png"), wxBITMAP_TYPE_PNG) && icon.IsOk()) {
            wxIcon i;
            i.CopyFromBitmap(icon);
            SetIcon(i);
        }
    }
    m_groupBox = new wxStaticBox(this, wxID_ANY, _(L"选择"), wxDefaultPosition, wxDefaultSize, 0, wxT("groupBox"));
    auto radio = [this](wxWindowID id, const wxString& label) {
        return new wxRadioButton(this, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                 wxT("radioButton"));
    };
    m_radio4 = radio(ID_RADIO_4, _(L"快速: (4 点)"));
    m_radio9 = radio(ID_RADIO_9, _(L"标准: (9 点)"));
    m_radio12 = radio(ID_RADIO_12, _(L"标准: (12 点)"));
    m_radio20 = radio(ID_RADIO_20, _(L"精确: (20 点)"));
    {
        wxLogNull quiet;
        // Starts on the 9-point preview, matching m_radio9 and the m_pointCount set below; a
        // missing file raises no log message.
        m_preview = new wxStaticBitmap(this, wxID_ANY, wxBitmap(kPreview9, wxBITMAP_TYPE_ANY),
                                       wxDefaultPosition, wxDefaultSize, 0, wxT("staticBitmap"));
    }
    auto button = [this](wxWindowID id, const wxString& label) {
        return new wxButton(this, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, wxT("button"));
    };
    m_aboutButton = button(ID_BUTTON_ABOUT, _(L"关于"));
    m_okButton = button(ID_BUTTON_OK, _(L"确定"));
    m_cancelButton = button(ID_BUTTON_CANCEL, _(L"取消"));
    SetTitle(_("Ostrel GA MO Drivers"));
    // The default count; DoLayout changes it when the family prefers 12, and each radio handler
    // changes it on selection.
    m_pointCount = 9;
    SetProperties();
    DoLayout();
}

OrientDialog::~OrientDialog() = default;

void OrientDialog::SetProperties()
{
    // 350 x 220 inside the window manager's frame. Set as the whole size, the title bar would be
    // taken from it and the choices squashed, and the toolkit would hold the window back until the
    // window manager had told it the frame, losing the place it was centred at.
    SetClientSize(wxSize(350, 220));
    // Gives all three buttons a minimum of 65 x 29, so short labels still get buttons of at least
    // that size.
    const wxSize buttonMin(65, 29);
    m_aboutButton->SetMinSize(buttonMin);
    m_okButton->SetMinSize(buttonMin);
    m_cancelButton->SetMinSize(buttonMin);
    m_okButton->SetFocus();
    m_radio9->SetValue(true);
}

void OrientDialog::DoLayout()
{
    char type[255];
    // Zeroed so the buffer is terminated even when no type is read.
    std::memset(type, 0, sizeof type);
    {
        CConfigXML config;
        if (config.Open(QV_CONFIG_FILE)) {
            // A failed read also leaves the type empty.
            if (!config.GetString("Global", "CurrentRun", "TYPE", type, sizeof type)) type[0] = '\0';
        }
        // Called whether or not Open succeeded.
        config.Close();
    }

    const QVFamilyFacts& family = QVFamilyByTypeName(type);
    const unsigned offered = family.orientCounts;
    const int border = family.orientBorder;
    // Only a family default of 12 changes the choice; any other value keeps the 9 set in
    // SetProperties.
    if (family.orientDefault == 12) {
        m_pointCount = 12;
        m_radio12->SetValue(true);  // clears the others of the group
        ShowPreview(kPreview12);
    }

    wxBoxSizer* radios = new wxBoxSizer(wxVERTICAL);
    const struct {
        wxRadioButton* radio;
        bool offered;
    } column[] = {{m_radio4, (offered & QV_ORIENT_4) != 0},
                  {m_radio9, (offered & QV_ORIENT_9) != 0},
                  {m_radio12, (offered & QV_ORIENT_12) != 0},
                  {m_radio20, (offered & QV_ORIENT_20) != 0}};
    for (const auto& entry : column) {
        // A choice the family does not offer is hidden and left out of the sizer, so it takes no
        // room. The family's border sets the spacing around each choice that is shown.
        if (entry.offered)
            radios->Add(entry.radio, 0, wxALL, border);
        else
            entry.radio->Hide();
    }

    wxStaticBoxSizer* group = new wxStaticBoxSizer(m_groupBox, wxHORIZONTAL);
    group->Add(radios, 1, wxEXPAND | wxALL, 10);
    group->Add(m_preview, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 15);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(m_aboutButton, 0, wxLEFT | wxRIGHT, 15);
    buttons->Add(m_okButton, 0, wxLEFT | wxRIGHT, 30);
    buttons->Add(m_cancelButton, 0, wxLEFT | wxRIGHT, 15);

    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(group, 4, wxEXPAND | wxALL, 4);
    outer->Add(buttons, 0, wxEXPAND | wxALL, 8);
    SetSizer(outer);
    // Labels of a catalog that need more room than the dialog's (a longer translation) widen it
    // as far as they need, so that no choice is cut.
    const wxSize client = GetClientSize();
    const wxSize needed = outer->GetMinSize();
    // Example: a 350 x 220 client and a 380 x 200 minimum give 380 x 220. The dialog is only ever
    // widened or heightened here, never shrunk.
    if (needed.x > client.x || needed.y > client.y)
        SetClientSize(wxSize(std::max(client.x, needed.x), std::max(client.y, needed.y)));
    Layout();
}

void OrientDialog::ShowPreview(const wxString& path)
{
    wxLogNull quiet;
    wxBitmap bitmap;
    // The load result is not checked, and a failed load raises no log message.
    bitmap.LoadFile(path, wxBITMAP_TYPE_BMP);
    m_preview->SetBitmap(bitmap);
}

void OrientDialog::Select(int count, const wxString& preview)
{
    m_pointCount = count;
    ShowPreview(preview);
}

void OrientDialog::OnSelect4(wxCommandEvent&) { Select(4, kPreview4); }
void OrientDialog::OnSelect9(wxCommandEvent&) { Select(9, kPreview9); }
void OrientDialog::OnSelect12(wxCommandEvent&) { Select(12, kPreview12); }
void OrientDialog::OnSelect20(wxCommandEvent&) { Select(20, kPreview20); }

void OrientDialog::Quit()
{
    if (m_about) {
        // A modal box over the dialog ends first; OnAbout finishes the job when it returns.
        m_quitAfterAbout = true;
        // This makes the About box's ShowModal return; OnAbout then clears m_about and calls Quit
        // again.
        m_about->EndModal(wxID_CANCEL);
        return;
    }
    // A call made after destruction has begun does nothing.
    if (m_quitting) return;
    m_quitting = true;
    Destroy();
}

void OrientDialog::OnClose(wxCloseEvent&)
{
    Quit();
}

void OrientDialog::OnCancel(wxCommandEvent&)
{
    Quit();
}

void OrientDialog::OnOK(wxCommandEvent&)
{
    // The service stores the calibration in the configuration file: when it cannot be written the
    // user hears it now, and no capture starts whose result would be lost.
    std::string why;
    // On failure, why receives the reason text that the message shows.
    if (!CConfigXML::CheckWritable(QV_CONFIG_FILE, &why)) {
        QVMessageBox(wxString::Format(_(L"无法保存校准结果：配置文件 %s 不可写入（%s）。"), QVConfigFilePath(),
                                      wxString::FromUTF8(why.c_str())));
        return;
    }
    // Hidden, not destroyed: the dialog stays alive as the parent of the capture window.
    Hide();
    // The service is told the point count before the capture window opens.
    wxGetApp().SendAdvise(true, m_pointCount);
    OrientWin* win = new OrientWin(this, m_pointCount, wxID_ANY, wxEmptyString);
    win->Centre();
    // As the top window it is found by OrientApp::OnServiceNotice, which advances it on each
    // "fin".
    wxGetApp().SetTopWindow(win);
    win->ShowFullScreen(true, wxFULLSCREEN_NOMENUBAR | wxFULLSCREEN_NOBORDER | wxFULLSCREEN_NOCAPTION);
    win->Show();
}

void OrientDialog::OnAbout(wxCommandEvent&)
{
    // Lives on the stack for the modal loop only; m_about points at it only while ShowModal runs.
    AboutDialog about(this, wxID_ANY, wxT("about"), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX);
    QVCentreOnScreen(&about);
    m_about = &about;
    about.ShowModal();
    m_about = nullptr;
    // Quit sets this flag during the loop; the deferred quit runs now that the box is gone.
    if (m_quitAfterAbout) {
        m_quitAfterAbout = false;
        Quit();
    }
}

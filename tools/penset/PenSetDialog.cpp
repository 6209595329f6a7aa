#include "PenSetDialog.h"

#include <wx/app.h>
#include <wx/bmpcbox.h>
#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <cstdio>

#include "ConfigXML.h"
#include "PenSetApp.h"
#include "QVToolCommon.h"

// clang-format off
wxBEGIN_EVENT_TABLE(MyDialog, wxDialog)
    EVT_CLOSE(MyDialog::OnClose)
    EVT_BUTTON(wxID_OK, MyDialog::OnOK)
    EVT_BUTTON(wxID_CANCEL, MyDialog::OnCancel)
    EVT_RADIOBUTTON(ID_RADIO_DEFAULT, MyDialog::OnDefaultSelected)
    EVT_RADIOBUTTON(ID_RADIO_CUSTOM, MyDialog::OnCustomSelected)
    EVT_COMBOBOX(ID_COMBO_FRONT, MyDialog::OnFrontSelected)
    EVT_COMBOBOX(ID_COMBO_BACK, MyDialog::OnBackSelected)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

constexpr long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX;

// A read-only bitmap combo box has no text entry, yet the toolkit's GTK port hands every key
// pressed on it to the entry's input method, which fills the log with GTK-CRITICALs. Without an
// entry there is nothing to compose: keys go straight to the box.
class ReadOnlyBitmapComboBox : public wxBitmapComboBox {
public:
    ReadOnlyBitmapComboBox(wxWindow* parent, wxWindowID id)
        : wxBitmapComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY,
                           wxDefaultValidator, wxT("bitmapComboBox"))
    {
    }

#ifdef __WXGTK__
protected:
    int GTKIMFilterKeypress(GdkEventKey* event) const override { return wxWindow::GTKIMFilterKeypress(event); }
#endif
};

const wchar_t* const kPictures[kPenActions] = {
    L"Res/penset_res/New page.bmp",     L"Res/penset_res/Save.bmp",         L"Res/penset_res/Pre page.bmp",
    L"Res/penset_res/Next page.bmp",    L"Res/penset_res/Mouse.bmp",        L"Res/penset_res/Pen.bmp",
    L"Res/penset_res/Eraser.bmp",       L"Res/penset_res/User define1.bmp", L"Res/penset_res/User define2.bmp",
    L"Res/penset_res/Orient.bmp",       L"Res/penset_res/Start.BMP",
};

// The names shown, translated when they are asked for.
wxString ActionName(int action)
{
    switch (action) {
    case 0: return _(L"新建页");
    case 1: return _(L"保存页");
    case 2: return _(L"上一页");
    case 3: return _(L"下一页");
    case 4: return _(L"选择");
    case 5: return _(L"画笔");
    case 6: return _(L"板擦");
    case 7: return _(L"扩展页面");
    case 8: return _(L"放大镜");
    case 9: return _(L"拉幕");
    case 10: return _(L"聚光灯");
    default: return wxString();
    }
}

}  // namespace

const wchar_t* PenActionPicture(int action)
{
    return action >= 0 && action < kPenActions ? kPictures[action] : L"";
}

MyDialog::MyDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                   long)
    : wxDialog(parent, id, title, pos, size, kDialogStyle, wxT("dialog")), m_frontAction(0), m_backAction(0),
      m_isDefault(0), m_client(nullptr), m_confirming(false), m_serviceGone(false), m_quitting(false)
{
    {
        wxLogNull quiet;
        wxBitmap picture;
        if (picture.LoadFile(wxT("Res/GAPanSet.png"), wxBITMAP_TYPE_PNG) && picture.IsOk()) {
            wxIcon icon;
            icon.CopyFromBitmap(picture);
            SetIcon(icon);
        }
    }
    SetTitle(_(L"电子笔按键设置"));
    m_outerBox = new wxStaticBox(this, wxID_ANY, _(L"电子笔按键设置"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxT("groupBox"));
    m_innerBox = new wxStaticBox(this, wxID_ANY, _(L"按键设置"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxT("groupBox"));
    m_defaultRadio = new wxRadioButton(this, ID_RADIO_DEFAULT, _(L"默认选项"), wxDefaultPosition, wxDefaultSize, 0,
                                       wxDefaultValidator, wxT("radioButton"));
    m_customRadio = new wxRadioButton(this, ID_RADIO_CUSTOM, _(L"自定义选项"), wxDefaultPosition, wxDefaultSize, 0,
                                      wxDefaultValidator, wxT("radioButton"));
    LoadActionItems();
    m_frontLabel = new wxStaticText(this, wxID_ANY, _(L"前键单击"), wxDefaultPosition, wxDefaultSize,
                                    wxALIGN_CENTRE_HORIZONTAL, wxT("staticText"));
    m_frontCombo = MakeCombo(ID_COMBO_FRONT);
    m_backLabel = new wxStaticText(this, wxID_ANY, _(L"后键单击"), wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL, wxT("staticText"));
    m_backCombo = MakeCombo(ID_COMBO_BACK);
    m_okButton = new wxButton(this, wxID_OK, _(L"确定"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              wxT("button"));
    m_cancelButton = new wxButton(this, wxID_CANCEL, _(L"取消"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, wxT("button"));
    LoadSettings();
    DoLayout();
}

MyDialog::~MyDialog()
{
    // Closes the connection.
    delete m_client;
    m_client = nullptr;
}

bool MyDialog::ConnectToServer()
{
    return QVConnectToServer(m_client, &wxGetApp(), wxT("PENSET"), true);
}

wxBitmapComboBox* MyDialog::MakeCombo(wxWindowID id)
{
    wxBitmapComboBox* combo = new ReadOnlyBitmapComboBox(this, id);
    for (int action = 0; action < kPenActionsOffered; ++action)
        combo->Append(m_actionNames[action], m_actionBitmaps[action]);
    return combo;
}

void MyDialog::LoadActionItems()
{
    wxLogNull quiet;
    for (int action = 0; action < kPenActions; ++action) {
        m_actionNames[action] = ActionName(action);
        wxBitmap picture;
        if (picture.LoadFile(kPictures[action], wxBITMAP_TYPE_BMP) && picture.IsOk()) m_actionBitmaps[action] = picture;
    }
}

void MyDialog::LoadSettings()
{
    m_okButton->SetFocus();
    const char* section = wxGetApp().GetRunType();
    {
        CConfigXML config;
        config.Open(QV_CONFIG_FILE);
        std::printf("%s\n", section);
        config.QueryInt(section, "GAPANSET", "Is_Default", &m_isDefault, 0);
        config.QueryInt(section, "GAPANSET", "FRONT", &m_frontAction, 0);
        config.QueryInt(section, "GAPANSET", "BACK", &m_backAction, 0);
        config.Close();
    }
    // An index the boxes do not offer shows an empty box; OK writes it back unless an action is
    // picked.
    auto select = [](wxBitmapComboBox* combo, int action) {
        combo->SetSelection(action >= 0 && action < kPenActionsOffered ? action : wxNOT_FOUND);
    };
    select(m_frontCombo, m_frontAction);
    select(m_backCombo, m_backAction);
    if (m_isDefault != 0) {
        m_defaultRadio->SetValue(true);
        EnableCombos(false);
    } else {
        m_customRadio->SetValue(true);
        EnableCombos(true);
    }
    // 401 x 420 inside the window manager's frame. The frame is known only once the dialog is
    // shown; set as a whole size, the toolkit would hold the window back until then and hand it
    // to the window manager at a size of 2 x 1, to be placed for that size (a window manager that
    // centres dialogs puts its corner in the middle of the screen). Handed over at its real size,
    // it is placed whole.
    SetClientSize(wxSize(401, 420));
    m_defaultRadio->SetMinSize(wxSize(-1, 30));
    m_customRadio->SetMinSize(wxSize(-1, 30));
    m_frontCombo->SetMinSize(wxSize(189, 40));
    m_backCombo->SetMinSize(wxSize(189, 40));
    m_frontLabel->SetMinSize(wxSize(80, 40));
    m_backLabel->SetMinSize(wxSize(80, 40));
}

void MyDialog::DoLayout()
{
    wxBoxSizer* radios = new wxBoxSizer(wxVERTICAL);
    radios->Add(m_defaultRadio, 0, wxTOP | wxBOTTOM, 15);
    radios->Add(m_customRadio, 0, wxBOTTOM, 20);

    auto row = [](wxWindow* label, wxWindow* combo) {
        wxBoxSizer* r = new wxBoxSizer(wxHORIZONTAL);
        r->Add(label, 1, wxLEFT | wxRIGHT | wxTOP, 10);
        r->Add(combo, 0, wxLEFT, 10);
        return r;
    };
    wxStaticBoxSizer* inner = new wxStaticBoxSizer(m_innerBox, wxVERTICAL);
    inner->Add(row(m_frontLabel, m_frontCombo), 0, wxEXPAND | wxTOP | wxBOTTOM, 15);
    inner->Add(row(m_backLabel, m_backCombo), 0, wxEXPAND | wxTOP | wxBOTTOM, 15);

    wxStaticBoxSizer* group = new wxStaticBoxSizer(m_outerBox, wxVERTICAL);
    group->Add(radios, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    group->Add(inner, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(m_okButton, 0, wxLEFT, 200);
    buttons->Add(m_cancelButton, 0, wxLEFT, 5);

    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(group, 2, wxEXPAND | wxALL, 10);
    // The row keeps the buttons' own height (kept to its shape, it would be squashed in the
    // fixed-size dialog).
    outer->Add(buttons, 0, wxALL, 10);
    // Not fitted: the dialog keeps its size.
    SetSizer(outer);
    Layout();
}

void MyDialog::EnableCombos(bool enable)
{
    m_frontCombo->Enable(enable);
    m_backCombo->Enable(enable);
}

void MyDialog::Quit()
{
    if (m_quitting) return;
    m_quitting = true;
    Destroy();
    // The dialog is deleted at idle time. A request to the service just before (OK) waits for the
    // answer in a loop of its own, which can use up the pending idle call; ask for another.
    wxWakeUpIdle();
}

void MyDialog::OnDefaultSelected(wxCommandEvent&)
{
    EnableCombos(false);
    m_isDefault = 1;
}

void MyDialog::OnCustomSelected(wxCommandEvent&)
{
    EnableCombos(true);
    m_isDefault = 0;
}

void MyDialog::OnFrontSelected(wxCommandEvent&)
{
    m_frontAction = m_frontCombo->GetSelection();
}

void MyDialog::OnBackSelected(wxCommandEvent&)
{
    m_backAction = m_backCombo->GetSelection();
}

void MyDialog::OnOK(wxCommandEvent&)
{
    if (m_quitting) return;
    m_confirming = true;
    wxMessageDialog box(this, _(L"保存并退出？"), wxT("Message box"), wxYES_NO);
    const int answer = box.ShowModal();
    bool saved = false;
    if (answer == wxID_YES) {
        const char* section = wxGetApp().GetRunType();
        saved = QVStoreSettings([&](CConfigXML& config) {
            // Without the board type's GAPANSET element nothing is set, and the file is left as
            // it is.
            int set = config.SetInt(section, "GAPANSET", "Is_Default", m_isDefault);
            set |= config.SetInt(section, "GAPANSET", "FRONT", m_frontAction);
            set |= config.SetInt(section, "GAPANSET", "BACK", m_backAction);
            return set;
        });
        // Settings that cannot be written are told, and the dialog keeps them for another try.
        if (!saved) QVSettingsNotSavedBox();
    }
    m_confirming = false;
    if (saved) {
        // Once the service is gone the values wait for the board type's next start.
        if (!m_serviceGone && m_client) m_client->StartAdvise(wxT("PENSET"));
        Quit();
    } else if (m_serviceGone) {
        Quit();
    }
}

void MyDialog::OnCancel(wxCommandEvent&)
{
    Quit();
}

void MyDialog::OnClose(wxCloseEvent&)
{
    Quit();
}

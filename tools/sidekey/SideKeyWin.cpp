/*
 * Builds the pairing screen from three parts: free helpers for picture stems and icon geometry, a
 * panel that draws and advances the key icons, and a frame that holds the panel. The panel takes
 * its key count from the application, places the icons from the screen size, and loads three
 * pictures (waiting, current, done) for each of the 14 stems, so keys i and 14 + i look alike. It
 * starts with key 0 highlighted and the others waiting. Each ChangeImage call, made by the
 * application on a captured key, marks the current key done and highlights the next one.
 */
#include "SideKeyWin.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cstring>

#include "MainDialog.h"
#include "SideKeyApp.h"

namespace {

const char* const kStems[kSideKeyNames] = {"NewPage",  "Save",     "PrePage", "NextPage",    "Mouse",
                                           "BlackPen", "RedPen",   "BluePen", "GreenPen",    "Eraser",
                                           "UserDefine2", "UserDefine1", "Orient", "Start"};

// A picture of a key; empty when the file is missing or does not load.
wxBitmap LoadKeyPicture(int key, int state)
{
    wxLogNull quiet;
    wxBitmap bitmap;
    const wxString path = wxString::Format(wxT("Res/sidekey_res/%s%d.bmp"), kStems[key], state);
    if (!bitmap.LoadFile(path, wxBITMAP_TYPE_BMP) || !bitmap.IsOk()) return wxBitmap();
    return bitmap;
}

}  // namespace

const char* SideKeyStem(int key)
{
    // A key outside the table gives an empty stem instead of a read past its end.
    return key >= 0 && key < kSideKeyNames ? kStems[key] : "";
}

void SideKeyIconPositions(int width, int height, double (*points)[2])
{
    const double top = 0.1 * height;
    // Thirteen steps cover fourteen rows: on a 1080-pixel screen top is 108 and step about 66.5,
    // so row 0 sits at 90 and row 13 at about 954.
    const double step = (0.8 * height) / 13;
    for (int i = 0; i < kSideKeyNames; ++i) {
        points[i][0] = 0.3 * width;
        points[i][1] = top + i * step - 18;
        // Fills rows 14..27, so points must hold 28 entries, as m_positions does.
        points[kSideKeyNames + i][0] = 0.7 * width - 36;
        points[kSideKeyNames + i][1] = top + i * step - 18;
    }
}

wxPoint SideKeyIconCorner(const double* point)
{
    return wxPoint(static_cast<int>(point[0] - 15), static_cast<int>(point[1] - 15));
}

// ---------------------------------------------------------------------------------------------

// clang-format off
wxBEGIN_EVENT_TABLE(SideKeyPanel, wxPanel)
    EVT_KEY_DOWN(SideKeyPanel::OnKeyDown)
wxEND_EVENT_TABLE()
// clang-format on

SideKeyPanel::SideKeyPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size, wxNO_BORDER | wxWANTS_CHARS, wxT("panel"))
{
    std::memset(m_positions, 0, sizeof m_positions);
    m_current = 0;
    m_keyCount = wxGetApp().GetKeyCount();
    // A count outside 1..28 falls back to 28, which keeps every index into the 28-slot arrays in
    // range.
    if (m_keyCount < 1 || m_keyCount > kSideKeySlots) m_keyCount = kSideKeySlots;
    for (wxStaticBitmap*& icon : m_icons) icon = nullptr;
    m_hint = new wxStaticText(this, wxID_ANY, _(L"按ESC退出"), wxPoint(20, 20), wxSize(500, 150));
    new wxStaticText(this, wxID_ANY,
                     _(L"提示：根据界面中两排快捷图标，依次点击白板上相应快捷按钮，进行按键匹配操作。"),
                     wxPoint(60, 110), wxSize(160, 150));
    ComputeIconPositions();
    LoadIconBitmaps();
    // The pictures must be loaded first, since PutIcon copies them into the new controls.
    PutIcon(0, m_bmpCurrent[0]);
    for (int key = 1; key < m_keyCount; ++key) PutIcon(key, m_bmpWaiting[key]);
}

SideKeyPanel::~SideKeyPanel()
{
    for (int key = 0; key < m_keyCount; ++key) {
        delete m_icons[key];
        m_icons[key] = nullptr;
    }
}

void SideKeyPanel::ComputeIconPositions()
{
    SideKeyIconPositions(wxSystemSettings::GetMetric(wxSYS_SCREEN_X), wxSystemSettings::GetMetric(wxSYS_SCREEN_Y),
                         m_positions);
}

void SideKeyPanel::LoadIconBitmaps()
{
    for (int i = 0; i < kSideKeyNames; ++i) {
        m_bmpWaiting[i] = m_bmpWaiting[kSideKeyNames + i] = LoadKeyPicture(i, Waiting);
        m_bmpCurrent[i] = m_bmpCurrent[kSideKeyNames + i] = LoadKeyPicture(i, Current);
        m_bmpDone[i] = m_bmpDone[kSideKeyNames + i] = LoadKeyPicture(i, Done);
    }
}

void SideKeyPanel::PutIcon(int key, const wxBitmap& picture)
{
    if (key < 0 || key >= m_keyCount) return;
    delete m_icons[key];
    // Each call builds a new 35 by 35 control at the corner derived from the key's centre.
    m_icons[key] = new wxStaticBitmap(this, wxID_ANY, picture, SideKeyIconCorner(m_positions[key]), wxSize(35, 35));
}

void SideKeyPanel::ChangeImage()
{
    const int i = m_current;
    // With 14 keys the fourteenth captured key arrives at index 13 and ends the tool instead of
    // moving on.
    if (i + 1 >= m_keyCount) {
        // The last key: the tool ends; the key is never shown done.
        wxWindow* frame = GetParent();
        // The panel's parent is the pairing frame, whose parent is the dialog that opened it.
        MainDialog* dialog = frame ? dynamic_cast<MainDialog*>(frame->GetParent()) : nullptr;
        if (dialog) dialog->Quit();
        return;
    }
    PutIcon(i, m_bmpDone[i]);
    PutIcon(i + 1, m_bmpCurrent[i + 1]);
    m_current = i + 1;
}

void SideKeyPanel::OnKeyDown(wxKeyEvent& event)
{
    // Escape is the dialog's idle poll; no key does anything here.
    event.Skip();
}

// ---------------------------------------------------------------------------------------------

SideKeyWin::SideKeyWin(wxWindow* parent, wxWindowID, const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(parent, wxID_ANY, title, pos, size, wxSTAY_ON_TOP | wxRESIZE_BORDER)
{
    m_panel = new SideKeyPanel(this, wxID_ANY);
    FitScreen();
    m_panel->SetFocus();
}

SideKeyWin::~SideKeyWin() = default;

void SideKeyWin::FitScreen()
{
    // Uses the same screen metrics as the icon positions, so the icons fall inside the frame.
    SetSize(wxSystemSettings::GetMetric(wxSYS_SCREEN_X), wxSystemSettings::GetMetric(wxSYS_SCREEN_Y));
}

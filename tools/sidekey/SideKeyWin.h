// The full-screen pairing window: one icon per soft key in two columns; the key to touch now is
// highlighted, each key the service has captured is shown done.
#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/panel.h>

class wxStaticText;
class wxStaticBitmap;

constexpr int kSideKeySlots = 28;
constexpr int kSideKeyNames = 14;

// The picture stem of key i (0..13); keys i and 14 + i share it.
const char* SideKeyStem(int key);
// The centres of the 28 key icons on a width x height screen: keys 0..13 in the left column at
// 30 % of the width, keys 14..27 in the right one at 70 % less 36 pixels; the 14 rows run from
// 10 % of the height less 18 pixels in steps of 80 % / 13.
void SideKeyIconPositions(int width, int height, double (*points)[2]);
// The top-left corner of an icon around its centre point: 15 pixels up and left, cut to whole
// pixels.
wxPoint SideKeyIconCorner(const double* point);

class SideKeyPanel : public wxPanel {
public:
    enum IconState { Waiting = 1, Current = 2, Done = 3 };

    SideKeyPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize);
    ~SideKeyPanel() override;

    void ComputeIconPositions();
    void LoadIconBitmaps();
    // One key captured: it is shown done and the next one highlighted; the last one ends the tool.
    void ChangeImage();
    void OnKeyDown(wxKeyEvent& event);

    int GetCurrent() const { return m_current; }
    int GetKeyCount() const { return m_keyCount; }
    const double* GetPosition(int key) const { return m_positions[key]; }
    wxStaticBitmap* GetIcon(int key) const { return m_icons[key]; }

private:
    // Replaces the picture control of key by one showing picture.
    void PutIcon(int key, const wxBitmap& picture);

    double m_positions[kSideKeySlots][2];
    int m_current;
    int m_keyCount;
    wxStaticText* m_hint;
    wxStaticBitmap* m_icons[kSideKeySlots];
    wxBitmap m_bmpWaiting[kSideKeySlots];
    wxBitmap m_bmpCurrent[kSideKeySlots];
    wxBitmap m_bmpDone[kSideKeySlots];

    wxDECLARE_EVENT_TABLE();
};

class SideKeyWin : public wxFrame {
public:
    SideKeyWin(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize);
    ~SideKeyWin() override;

    void FitScreen();
    SideKeyPanel* GetPanel() const { return m_panel; }

private:
    SideKeyPanel* m_panel;
};

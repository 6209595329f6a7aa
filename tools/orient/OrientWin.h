// The full-screen target window of a calibration: the current target red, waiting ones grey,
// finished ones green.
#pragma once

#include <wx/frame.h>
#include <wx/panel.h>

class wxStaticText;
class wxStaticBitmap;

constexpr int kMaxTargets = 20;

// Columns and rows of the target grid for count targets (3 x 3 for a count not offered).
void OrientGridShape(int count, int& columns, int& rows);
// Centres of the targets on a width x height screen, column by column from the top-left corner:
// x = 4 % of the width + c x 92 % / (columns - 1), y likewise; returns the number of targets.
int OrientGridTargets(int count, double width, double height, double (*targets)[2]);

class OrientPanel : public wxPanel {
public:
    OrientPanel(wxWindow* parent, int count, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);
    ~OrientPanel() override;

    void ComputeTargets();
    // One target finished: it turns green and the next turns red; the last one ends the tool.
    void ChangeImage();
    void OnKeyDown(wxKeyEvent& event);

    int GetCurrent() const { return m_current; }
    const double* GetTarget(int k) const { return m_targets[k]; }
    wxStaticBitmap* GetMark(int k) const { return m_marks[k]; }

private:
    void PutMark(int k, const wxString& picture);
    void QuitTool();

    double m_targets[kMaxTargets][2];
    int m_pointCount;
    int m_current;
    wxStaticText* m_hint;
    wxStaticBitmap* m_marks[kMaxTargets];

    wxDECLARE_EVENT_TABLE();
};

class OrientWin : public wxFrame {
public:
    OrientWin(wxWindow* parent, int count, wxWindowID id, const wxString& title,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~OrientWin() override;

    void FitScreen();
    OrientPanel* GetPanel() const { return m_panel; }

private:
    int m_pointCount;
    OrientPanel* m_panel;

    wxDECLARE_CLASS(OrientWin);
};

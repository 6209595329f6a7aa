// The touch-recognition tool's settings page: the recognition switch, the size range of each
// class, the two-thumb slider, and a test area that shows how each live touch counts.
#pragma once

#include <wx/panel.h>

#include "DoubleSlider.h"
#include "SliderRules.h"

class wxButton;
class wxCheckBox;
class wxStaticBox;
class wxStaticText;

enum {
    ID_BUTTON_CLEAR = 6005,
    ID_CHECK_GESTURE = 6006,
    ID_PANEL_T = 8001,
};

using TouchClass = driverset::TouchClass;

// The picture of a class's cursor, relative to the working folder.
const wchar_t* TouchCursorFile(TouchClass touchClass);
// A class's name as shown, translated.
wxString TouchClassName(TouchClass touchClass);

// The white area in which the class shows as the cursor, and in which the user draws: red in the
// pen class, white in the eraser class. Nothing drawn is kept.
class PaintArea : public wxPanel {
public:
    PaintArea(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize);
    ~PaintArea() override;

    // The cursor of the class shown; the picture is read again each time, and a picture that
    // cannot be read leaves the cursor as it is.
    void UpdateCursor();
    // Wipes the area to its white background.
    void Clear();

    TouchClass GetTouchClass() const { return m_touchClass; }
    void SetTouchClass(TouchClass touchClass) { m_touchClass = touchClass; }
    bool IsDrawing() const { return m_drawing; }
    wxPoint GetLastPoint() const { return wxPoint(m_lastX, m_lastY); }

    void OnMotion(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);

private:
    bool m_drawing;
    TouchClass m_touchClass;
    int m_lastX, m_lastY;

    wxDECLARE_EVENT_TABLE();
};

class TabPanel : public wxPanel, public SliderPage {
public:
    TabPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize);
    ~TabPanel() override;

    // SliderPage
    const char* SettingsSection() const override;
    void UpdateRangeLabels(int lower, int upper) override;

    // A live size: shown as its class while the pointer is inside the test area.
    void ClassifyValue(int value);
    // The test area's thresholds become the slider's.
    void Apply();
    // The slider goes back to the stored defaults; the applied thresholds stay.
    void RestoreDefaults();
    // The slider's values, then the switch, into the board type's DriverSet element; false when
    // the file could not be written.
    bool SaveSettings();
    void ShowTouchClass(TouchClass touchClass);

    bool IsGestureEnabled() const { return m_gestureEnabled; }
    int GetCurValue1() const { return m_curValue1; }
    int GetCurValue2() const { return m_curValue2; }
    int GetAppliedValue1() const { return m_appliedValue1; }
    int GetAppliedValue2() const { return m_appliedValue2; }
    DoubleSlider* GetSlider() const { return m_slider; }
    PaintArea* GetPaintArea() const { return m_paintArea; }
    wxCheckBox* GetGestureCheck() const { return m_gestureCheck; }
    wxStaticText* GetEraserRange() const { return m_eraserRange; }
    wxStaticText* GetMouseRange() const { return m_mouseRange; }
    wxStaticText* GetPenRange() const { return m_penRange; }
    wxStaticText* GetResult() const { return m_result; }
    wxButton* GetClearButton() const { return m_clearButton; }

    void OnEnableToggled(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);

private:
    void InitControls();
    void DoLayout();

    int m_id;
    bool m_gestureEnabled;
    int m_curValue1, m_curValue2;
    int m_appliedValue1, m_appliedValue2;
    DoubleSlider* m_slider;
    wxButton* m_clearButton;
    wxCheckBox* m_gestureCheck;
    wxStaticText* m_eraserRange;
    wxStaticText* m_mouseRange;
    wxStaticText* m_penRange;
    wxStaticText* m_areaCaption;
    PaintArea* m_paintArea;
    wxStaticText* m_result;
    wxStaticBox* m_groupBox;

    wxDECLARE_EVENT_TABLE();
};

// The two-thumb slider of the touch-recognition tool: the lower threshold (eraser below it) and
// the upper one (pen from it on) on a 0..160 scale, read from and written to the board type's
// DriverSet element.
#pragma once

#include <wx/panel.h>
#include <wx/statbmp.h>

#include "SliderRules.h"

class wxStaticText;

enum {
    ID_SLIDER_T = 8003,
    ID_THUMB_LEFT = 9001,
    ID_THUMB_RIGHT = 9002,
};

// What the slider needs of the page it sits on (its parent): the section it reads and writes,
// and where its values go after every change.
class SliderPage {
public:
    virtual ~SliderPage() = default;
    // The configuration section of the board type in use.
    virtual const char* SettingsSection() const = 0;
    virtual void UpdateRangeLabels(int lower, int upper) = 0;
};

class DoubleSlider;

// One thumb: a 10 x 20 picture that drags itself along its slider.
class MyStaticBitmap : public wxStaticBitmap {
public:
    MyStaticBitmap(DoubleSlider* parent, wxWindowID id, const wxBitmap& bitmap, const wxPoint& pos,
                   const wxSize& size, long style, const wxString& name);
    ~MyStaticBitmap() override;

    bool AcceptsFocus() const override { return true; }

    bool IsDragging() const { return m_dragging; }
    void StopDragging() { m_dragging = false; }
    int GetGrabX() const { return m_grabX; }

    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);

private:
    DoubleSlider* Slider() const;

    bool m_dragging;
    int m_grabX;

    wxDECLARE_EVENT_TABLE();
};

class DoubleSlider : public wxPanel {
public:
    // Size comes before position. The parent must be a SliderPage for the values to be reported.
    DoubleSlider(wxWindow* parent, wxWindowID id, const wxSize& size, const wxPoint& pos = wxDefaultPosition);
    ~DoubleSlider() override;

    // Writes both values into the board type's DriverSet element (nothing without one); false
    // when the file could not be written.
    bool SaveValues();
    // Back to the stored default pair.
    void RestoreDefaults();
    // A motion of a thumb being dragged, at (x, y) of that thumb's pixels.
    void DragThumb(int x, int y);
    // Keeps the mouse label between the thumbs, unless it would reach into the end labels.
    void CenterMiddleLabel();
    // Both thumbs stop dragging.
    void EndDrag();
    // Whether the pointer is strictly inside the slider now.
    bool PointerInside() const;

    int GetValue1() const { return m_value1; }
    int GetValue2() const { return m_value2; }
    int GetDefault1() const { return m_default1; }
    int GetDefault2() const { return m_default2; }
    int GetThumb1X() const { return m_thumb1X; }
    int GetThumb2X() const { return m_thumb2X; }
    int GetThumbY() const { return m_thumbY; }
    MyStaticBitmap* GetThumb1() const { return m_thumb1; }
    MyStaticBitmap* GetThumb2() const { return m_thumb2; }
    wxStaticText* GetMouseLabel() const { return m_mouseLabel; }
    const driverset::SliderGeometry& Geometry() const { return m_geometry; }

    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);

private:
    // The thumb being dragged (the left one first), or null.
    MyStaticBitmap* DraggedThumb() const;
    // Moves the dragged thumb to a candidate x by the drag rules.
    void DragTo(int candidateX);
    void PlaceThumbs();
    void Report();
    MyStaticBitmap* MakeThumb(wxWindowID id, const wxString& picture, int x, const wxString& name, bool sayLoaded);

    int m_thumb1X, m_thumb2X;
    int m_thumbY;
    int m_width, m_height;
    int m_value1, m_value2;
    int m_default1, m_default2;
    int m_trackLeft, m_trackRight, m_trackLength;
    MyStaticBitmap* m_thumb1;
    MyStaticBitmap* m_thumb2;
    wxStaticText* m_mouseLabel;
    int m_mouseLabelWidth, m_eraserLabelWidth, m_penLabelWidth;
    int m_id;
    driverset::SliderGeometry m_geometry;

    wxDECLARE_EVENT_TABLE();
};

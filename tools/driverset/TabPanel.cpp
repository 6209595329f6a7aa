/*
 * Builds the settings page and its drawing test area. The constructor reads the stored thresholds
 * and switch from the DriverSet element of the section named by the app's run type. Those become
 * the applied thresholds that ClassifyValue uses, while the DoubleSlider reports the current pair
 * through UpdateRangeLabels. Apply copies the current pair into the applied one without writing
 * anything, and SaveSettings has the slider write its values before the switch is written. A
 * classified size changes the PaintArea's class, cursor and result label, but only while the
 * pointer is inside that area; the class then decides what dragging draws.
 */
#include "TabPanel.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/cursor.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "ConfigXML.h"
#include "DriverSetApp.h"

// clang-format off
wxBEGIN_EVENT_TABLE(PaintArea, wxPanel)
    EVT_MOTION(PaintArea::OnMotion)
    EVT_LEFT_DOWN(PaintArea::OnLeftDown)
    EVT_LEFT_UP(PaintArea::OnLeftUp)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(TabPanel, wxPanel)
    EVT_BUTTON(ID_BUTTON_CLEAR, TabPanel::OnClear)
    EVT_CHECKBOX(ID_CHECK_GESTURE, TabPanel::OnEnableToggled)
wxEND_EVENT_TABLE()
// clang-format on

const wchar_t* TouchCursorFile(TouchClass touchClass)
{
    // Any value other than pen and eraser, including one outside the enum, gets the mouse picture.
    switch (touchClass) {
    case driverset::TOUCH_PEN: return L"Res/driverset_res/Pen.xpm";
    case driverset::TOUCH_ERASER: return L"Res/driverset_res/Eraser.xpm";
    case driverset::TOUCH_MOUSE:
    default: return L"Res/driverset_res/Mouse.xpm";
    }
}

wxString TouchClassName(TouchClass touchClass)
{
    // As with the cursor file, any value other than pen and eraser is named as the mouse class.
    switch (touchClass) {
    case driverset::TOUCH_PEN: return _(L"画笔");
    case driverset::TOUCH_ERASER: return _(L"笔擦");
    case driverset::TOUCH_MOUSE:
    default: return _(L"鼠标");
    }
}

// ---------------------------------------------------------------------------------------------

PaintArea::PaintArea(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size, wxSUNKEN_BORDER | wxWANTS_CHARS), m_drawing(false),
      m_touchClass(driverset::TOUCH_MOUSE), m_lastX(0), m_lastY(0)
{
    // White matches Clear and the eraser's white pen, so eraser strokes blend into the background.
    SetBackgroundColour(wxColour(255, 255, 255));
    // Starts with the mouse cursor, which matches the initial m_touchClass.
    UpdateCursor();
}

PaintArea::~PaintArea() = default;

void PaintArea::UpdateCursor()
{
    wxImage picture;
    {
        // Read for every live size: a missing picture must not open a box each time.
        wxLogNull quiet;
        if (!picture.LoadFile(TouchCursorFile(m_touchClass), wxBITMAP_TYPE_XPM) || !picture.IsOk()) return;
    }
    // The hot spot is the picture's top-left corner, where the tip is drawn.
    SetCursor(wxCursor(picture));
}

void PaintArea::Clear()
{
    // Paints straight onto the window through a client DC; no stored image exists to clear.
    wxClientDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
}

void PaintArea::OnLeftDown(wxMouseEvent& event)
{
    // The press point becomes the start of the first line segment.
    m_drawing = true;
    m_lastX = event.GetX();
    m_lastY = event.GetY();
}

void PaintArea::OnLeftUp(wxMouseEvent&)
{
    m_drawing = false;
}

void PaintArea::OnMotion(wxMouseEvent& event)
{
    // Draws only while the left button is held after a press inside this area.
    if (!event.Dragging() || !m_drawing) return;
    // The mouse class shows only a cursor and leaves the area untouched.
    if (m_touchClass == driverset::TOUCH_MOUSE) return;
    wxClientDC dc(this);
    if (m_touchClass == driverset::TOUCH_PEN)
        dc.SetPen(wxPen(*wxRED, 2, wxPENSTYLE_SOLID));
    else
        dc.SetPen(wxPen(*wxWHITE, 5, wxPENSTYLE_SOLID));
    // Each segment starts at the previous point, which then moves on, so a drag draws one
    // connected line.
    dc.DrawLine(m_lastX, m_lastY, event.GetX(), event.GetY());
    m_lastX = event.GetX();
    m_lastY = event.GetY();
}

// ---------------------------------------------------------------------------------------------

TabPanel::TabPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size, 0), m_id(id), m_gestureEnabled(false), m_curValue1(0), m_curValue2(0),
      m_appliedValue1(0), m_appliedValue2(0), m_slider(nullptr)
{
    // Stays 0 when the file or the key gives nothing, so the switch then starts off.
    int gesture = 0;
    {
        CConfigXML config;
        config.Open(QV_CONFIG_FILE);
        const char* section = SettingsSection();
        // The applied thresholds come from the file, defaulting to 0. They, not the slider's
        // current pair, drive the test area until Apply.
        config.QueryInt(section, "DriverSet", "VALUE1_T", &m_appliedValue1, 0);
        config.QueryInt(section, "DriverSet", "VALUE2_T", &m_appliedValue2, 0);
        config.QueryInt(section, "DriverSet", "GESTURE_T", &gesture, 0);
        config.Close();
    }
    m_gestureEnabled = gesture != 0;

    m_groupBox = new wxStaticBox(this, wxID_ANY, _(L"手势识别设置"));
    m_gestureCheck = new wxCheckBox(this, ID_CHECK_GESTURE, _(L"启用压感电子白板触摸识别功能"));
    m_eraserRange = new wxStaticText(this, wxID_ANY, wxT("label_1"));
    m_mouseRange = new wxStaticText(this, wxID_ANY, wxT("label_2"));
    m_penRange = new wxStaticText(this, wxID_ANY, wxT("label_3"));
    m_areaCaption = new wxStaticText(this, wxID_ANY, _(L"触摸调试区:"));
    m_result = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_paintArea = new PaintArea(this, wxID_ANY, wxDefaultPosition, wxSize(200, 250));
    m_clearButton = new wxButton(this, ID_BUTTON_CLEAR, _(L"清空"));
    // Reports its values through UpdateRangeLabels while it is built.
    m_slider = new DoubleSlider(this, ID_SLIDER_T, wxSize(400, 80));
    // The slider is usable only while the switch is on; OnEnableToggled keeps the two in step.
    m_slider->Enable(m_gestureEnabled);

    InitControls();
    DoLayout();
}

TabPanel::~TabPanel() = default;

const char* TabPanel::SettingsSection() const
{
    return wxGetApp().GetRunType();
}

void TabPanel::InitControls()
{
    m_gestureCheck->SetValue(m_gestureEnabled);
    // The test area takes keyboard focus. Its 150 x 170 minimum lets the sizer shrink it below the
    // 200 x 250 it was created with.
    m_paintArea->SetFocus();
    m_paintArea->SetMinSize(wxSize(150, 170));
}

void TabPanel::DoLayout()
{
    wxBoxSizer* ranges = new wxBoxSizer(wxVERTICAL);
    ranges->Add(m_eraserRange, 0, wxTOP, 40);
    ranges->Add(m_mouseRange, 0, wxTOP | wxBOTTOM, 30);
    ranges->Add(m_penRange, 0, wxBOTTOM, 40);

    wxBoxSizer* caption = new wxBoxSizer(wxHORIZONTAL);
    caption->Add(m_areaCaption, 0);
    caption->Add(m_result, 0, wxLEFT, 25);

    wxBoxSizer* area = new wxBoxSizer(wxVERTICAL);
    area->Add(caption, 0);
    area->Add(m_paintArea, 0, wxEXPAND | wxTOP | wxBOTTOM, 5);
    area->Add(m_clearButton, 0, wxALIGN_RIGHT);

    wxBoxSizer* upper = new wxBoxSizer(wxHORIZONTAL);
    upper->Add(ranges, 1, wxEXPAND | wxLEFT, 10);
    upper->Add(area, 1, wxEXPAND | wxRIGHT, 10);

    // The slider fills its row (centring it there as well would have no effect).
    wxBoxSizer* sliderRow = new wxBoxSizer(wxHORIZONTAL);
    sliderRow->Add(m_slider, 1, wxEXPAND);

    wxStaticBoxSizer* group = new wxStaticBoxSizer(m_groupBox, wxVERTICAL);
    group->Add(upper, 1, wxEXPAND | wxBOTTOM, 15);
    group->Add(sliderRow, 0, wxEXPAND);

    wxBoxSizer* page = new wxBoxSizer(wxVERTICAL);
    page->Add(m_gestureCheck, 0, wxALL, 5);
    page->Add(group, 1, wxEXPAND | wxALL, 5);
    // Sets the page's sizer and sizes the panel to its minimum, which SetDialog then fits itself
    // around.
    SetSizerAndFit(page);
}

void TabPanel::UpdateRangeLabels(int lower, int upper)
{
    // With lower 40 and upper 100, the three labels end in ": 0--40", ": 40--100" and ":
    // 100--160".
    m_eraserRange->SetLabel(_(L"笔擦") + wxString::FromUTF8(driverset::RangeText(0, lower)));
    m_mouseRange->SetLabel(_(L"鼠标") + wxString::FromUTF8(driverset::RangeText(lower, upper)));
    m_penRange->SetLabel(_(L"画笔") + wxString::FromUTF8(driverset::RangeText(upper, driverset::kScaleMax)));
    // Keeps the pair that Apply copies, so it always matches what the labels show.
    m_curValue1 = lower;
    m_curValue2 = upper;
}

void TabPanel::ClassifyValue(int value)
{
    TouchClass touchClass;
    // A negative size changes nothing. The switch is not checked here, so sizes are classified
    // even while recognition is off.
    if (driverset::ClassifySize(value, m_appliedValue1, m_appliedValue2, &touchClass)) ShowTouchClass(touchClass);
}

void TabPanel::ShowTouchClass(TouchClass touchClass)
{
    // The pointer's offset from the test area's screen position. Outside the area, or on its first
    // row or column, nothing changes.
    const wxPoint at = wxGetMousePosition() - m_paintArea->GetScreenPosition();
    const wxSize size = m_paintArea->GetSize();
    if (!driverset::StrictlyInside(at.x, at.y, size.x, size.y)) return;
    m_paintArea->SetTouchClass(touchClass);
    m_paintArea->UpdateCursor();
    m_result->SetLabel(TouchClassName(touchClass));
}

void TabPanel::Apply()
{
    // Changes only memory; the file is untouched until SaveSettings.
    m_appliedValue1 = m_curValue1;
    m_appliedValue2 = m_curValue2;
}

void TabPanel::RestoreDefaults()
{
    m_slider->RestoreDefaults();
}

bool TabPanel::SaveSettings()
{
    // The slider writes first, and when that fails the switch is not written.
    if (!m_slider->SaveValues()) return false;
    // Returns whatever QVStoreSettings returns; the write it is handed stores GESTURE_T as 1 or 0.
    return QVStoreSettings([&](CConfigXML& config) {
        return config.SetInt(SettingsSection(), "DriverSet", "GESTURE_T", m_gestureEnabled ? 1 : 0);
    });
}

void TabPanel::OnEnableToggled(wxCommandEvent&)
{
    m_gestureEnabled = m_gestureCheck->GetValue();
    m_slider->Enable(m_gestureEnabled);
}

void TabPanel::OnClear(wxCommandEvent&)
{
    // Only wipes the pixels; the current class and the drawing state stay as they are.
    m_paintArea->Clear();
}

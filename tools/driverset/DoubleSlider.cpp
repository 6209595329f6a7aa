/*
 * Draws a horizontal track with ticks and scale numbers, and lets two picture thumbs be dragged
 * along it to set a lower and an upper value. A press on a thumb marks it as dragging and
 * remembers where in the thumb it was grabbed. Motion over the thumb or over the panel then
 * becomes a candidate left edge, which DragTo passes through the driverset drag rules to get the
 * thumb's new x and value. After every move the mouse label is centred again between the thumbs
 * and the pair goes to the parent page. A release on either window, or the pointer leaving the
 * panel, ends the drag; only the ID_SLIDER_T slider reads and writes the configuration.
 */
#include "DoubleSlider.h"

#include <wx/dcclient.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stattext.h>

#include <cstdio>

#include "ConfigXML.h"
#include "QVToolCommon.h"

using driverset::kThumbHeight;
using driverset::kThumbWidth;

// clang-format off
wxBEGIN_EVENT_TABLE(MyStaticBitmap, wxStaticBitmap)
    EVT_LEFT_DOWN(MyStaticBitmap::OnLeftDown)
    EVT_MOTION(MyStaticBitmap::OnMotion)
    EVT_LEFT_UP(MyStaticBitmap::OnLeftUp)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(DoubleSlider, wxPanel)
    EVT_PAINT(DoubleSlider::OnPaint)
    EVT_MOTION(DoubleSlider::OnMotion)
    EVT_LEFT_UP(DoubleSlider::OnLeftUp)
    EVT_LEAVE_WINDOW(DoubleSlider::OnLeaveWindow)
wxEND_EVENT_TABLE()
// clang-format on

MyStaticBitmap::MyStaticBitmap(DoubleSlider* parent, wxWindowID id, const wxBitmap& bitmap, const wxPoint& pos,
                               const wxSize& size, long style, const wxString& name)
    : wxStaticBitmap(parent, id, bitmap, pos, size, style, name), m_dragging(false), m_grabX(0)
{
}

MyStaticBitmap::~MyStaticBitmap() = default;

DoubleSlider* MyStaticBitmap::Slider() const
{
    return static_cast<DoubleSlider*>(GetParent());
}

void MyStaticBitmap::OnLeftDown(wxMouseEvent& event)
{
    m_dragging = true;
    // Kept in the thumb's own pixels, so the thumb's left edge stays this far behind the pointer
    // while it is dragged.
    m_grabX = event.GetX();
}

void MyStaticBitmap::OnMotion(wxMouseEvent& event)
{
    // Motion over the thumb itself arrives here in thumb pixels; motion elsewhere over the panel
    // goes to DoubleSlider::OnMotion instead.
    if (m_dragging) Slider()->DragThumb(event.GetX(), event.GetY());
}

void MyStaticBitmap::OnLeftUp(wxMouseEvent&)
{
    // Releasing ends the drag of both thumbs, whichever one was held.
    Slider()->EndDrag();
}

// ---------------------------------------------------------------------------------------------

DoubleSlider::DoubleSlider(wxWindow* parent, wxWindowID id, const wxSize& size, const wxPoint& pos)
    : wxPanel(parent, id, pos, size, wxWANTS_CHARS), m_thumb1X(0), m_thumb2X(0), m_thumbY(0), m_width(0),
      m_height(0), m_value1(0), m_value2(0), m_default1(0), m_default2(0), m_trackLeft(0), m_trackRight(0),
      m_trackLength(1), m_thumb1(nullptr), m_thumb2(nullptr), m_mouseLabel(nullptr), m_mouseLabelWidth(0),
      m_eraserLabelWidth(0), m_penLabelWidth(0), m_id(id)
{
    GetSize(&m_width, &m_height);
    // Only the ID_SLIDER_T slider reads stored values; any other slider keeps zero for both values
    // and both defaults.
    if (m_id == ID_SLIDER_T) {
        SliderPage* page = dynamic_cast<SliderPage*>(parent);
        const char* section = page ? page->SettingsSection() : "";
        CConfigXML config;
        config.Open(QV_CONFIG_FILE);
        // Taken as they are: a value off the scale places its thumb off the track.
        config.QueryInt(section, "DriverSet", "VALUE1_T", &m_value1, 0);
        config.QueryInt(section, "DriverSet", "VALUE2_T", &m_value2, 0);
        config.QueryInt(section, "DriverSet", "OLD_VALUE1_T", &m_default1, 0);
        config.QueryInt(section, "DriverSet", "OLD_VALUE2_T", &m_default2, 0);
        config.Close();
    }
    // The geometry is worked out once, from the size read above; no handler here recomputes it
    // later.
    m_geometry = driverset::MakeGeometry(m_width, m_height);
    m_trackLeft = m_geometry.trackLeft;
    m_trackLength = m_geometry.trackLength;
    m_trackRight = m_geometry.trackRight;
    m_thumbY = m_geometry.thumbY;

    // The scale's numbers under the track.
    const int numbersY = m_height / 2 + 20;
    new wxStaticText(this, wxID_ANY, wxT("0"), wxPoint(m_trackLeft - 5, numbersY), wxSize(30, 20));
    new wxStaticText(this, wxID_ANY, wxString::Format(wxT("%d"), driverset::kScaleMax / 2),
                     wxPoint(m_width / 2 - 8, numbersY), wxSize(30, 20));
    new wxStaticText(this, wxID_ANY, wxString::Format(wxT("%d"), driverset::kScaleMax), wxPoint(m_trackRight, numbersY),
                     wxSize(30, 20));

    // The class names above it, the end ones centred on the ends of the scale.
    const int namesY = m_height / 2 - 40;
    // Each end label is measured after it is created so that it can be centred on its end of the
    // track; the widths are kept for CenterMiddleLabel.
    wxStaticText* eraser = new wxStaticText(this, wxID_ANY, _(L"笔擦"));
    m_eraserLabelWidth = eraser->GetSize().x;
    eraser->Move(m_trackLeft - m_eraserLabelWidth / 2, namesY);
    wxStaticText* pen = new wxStaticText(this, wxID_ANY, _(L"画笔"));
    m_penLabelWidth = pen->GetSize().x;
    pen->Move(m_trackRight - m_penLabelWidth / 2, namesY);

    // Runs before the thumbs exist, so it only computes their x positions, which MakeThumb uses
    // next; Report gives the page the starting pair.
    PlaceThumbs();
    Report();

    m_mouseLabel = new wxStaticText(this, wxID_ANY, _(L"鼠标"));
    m_mouseLabelWidth = m_mouseLabel->GetSize().x;
    // Centred on the midpoint of the thumbs without the overlap check of CenterMiddleLabel; its y
    // equals namesY, which CenterMiddleLabel repeats as m_height / 2 - 40.
    m_mouseLabel->Move((m_thumb1X + m_thumb2X) / 2 - m_mouseLabelWidth / 2, namesY);

    // Only the left thumb prints whether its picture loaded.
    m_thumb1 = MakeThumb(ID_THUMB_LEFT, wxT("Res/driverset_res/Sb1.bmp"), m_thumb1X, wxT("sb1"), true);
    m_thumb2 = MakeThumb(ID_THUMB_RIGHT, wxT("Res/driverset_res/Sb2.bmp"), m_thumb2X, wxT("sb2"), false);
}

DoubleSlider::~DoubleSlider() = default;

MyStaticBitmap* DoubleSlider::MakeThumb(wxWindowID id, const wxString& picture, int x, const wxString& name,
                                        bool sayLoaded)
{
    wxBitmap bitmap;
    {
        // Suppresses the toolkit's log messages during the load, so a failed load is seen only
        // through IsOk.
        wxLogNull quiet;
        bitmap.LoadFile(picture, wxBITMAP_TYPE_BMP);
    }
    if (sayLoaded) {
        std::printf(bitmap.IsOk() ? "ok\n" : "It seems not ok.\n");
        std::fflush(stdout);
    }
    // White is the background of the picture.
    if (bitmap.IsOk()) bitmap.SetMask(new wxMask(bitmap, *wxWHITE));
    // A thumb is made even when its picture failed to load.
    return new MyStaticBitmap(this, id, bitmap, wxPoint(x, m_thumbY), wxSize(kThumbWidth, kThumbHeight), 0, name);
}

void DoubleSlider::PlaceThumbs()
{
    m_thumb1X = driverset::LeftThumbX(m_value1, m_geometry);
    m_thumb2X = driverset::RightThumbX(m_value2, m_geometry);
    if (m_thumb1) m_thumb1->Move(m_thumb1X, m_thumbY);
    if (m_thumb2) m_thumb2->Move(m_thumb2X, m_thumbY);
}

void DoubleSlider::Report()
{
    if (SliderPage* page = dynamic_cast<SliderPage*>(GetParent())) page->UpdateRangeLabels(m_value1, m_value2);
}

bool DoubleSlider::SaveValues()
{
    // Sliders other than ID_SLIDER_T have nothing to store and report success.
    if (m_id != ID_SLIDER_T) return true;
    SliderPage* page = dynamic_cast<SliderPage*>(GetParent());
    const char* section = page ? page->SettingsSection() : "";
    return QVStoreSettings([&](CConfigXML& config) {
        // Without the board type's DriverSet element nothing is set, and the file is left as it is.
        int set = config.SetInt(section, "DriverSet", "VALUE1_T", m_value1);
        // Uses |= rather than || so the second value is set even when the first call reports a
        // change; the result is nonzero when either value was set.
        set |= config.SetInt(section, "DriverSet", "VALUE2_T", m_value2);
        return set;
    });
}

void DoubleSlider::RestoreDefaults()
{
    // Only the shown pair changes; nothing is written until SaveValues.
    m_value1 = m_default1;
    m_value2 = m_default2;
    PlaceThumbs();
    CenterMiddleLabel();
    Report();
}

MyStaticBitmap* DoubleSlider::DraggedThumb() const
{
    if (m_thumb1 && m_thumb1->IsDragging()) return m_thumb1;
    if (m_thumb2 && m_thumb2->IsDragging()) return m_thumb2;
    return nullptr;
}

void DoubleSlider::DragThumb(int x, int)
{
    MyStaticBitmap* thumb = DraggedThumb();
    if (!thumb) return;
    // Turns the pointer's x in thumb pixels into a new left edge in slider pixels: with the thumb
    // at 100, grabbed at 4 and the pointer now at 9, the candidate is 100 + 9 - 4 = 105, a move of
    // 5.
    const int thumbX = thumb == m_thumb1 ? m_thumb1X : m_thumb2X;
    DragTo(x + thumbX - thumb->GetGrabX());
}

void DoubleSlider::DragTo(int candidateX)
{
    MyStaticBitmap* thumb = DraggedThumb();
    if (!thumb) return;
    // The rules get the other thumb's current x along with the candidate, and return the value
    // together with the position so the two stay in step.
    if (thumb == m_thumb1) {
        const driverset::Drag d = driverset::DragLeftThumb(candidateX, m_thumb2X, m_geometry);
        m_thumb1X = d.x;
        m_value1 = d.value;
        m_thumb1->Move(m_thumb1X, m_thumbY);
    } else {
        const driverset::Drag d = driverset::DragRightThumb(candidateX, m_thumb1X, m_geometry);
        m_thumb2X = d.x;
        m_value2 = d.value;
        m_thumb2->Move(m_thumb2X, m_thumbY);
    }
    CenterMiddleLabel();
    Report();
}

void DoubleSlider::CenterMiddleLabel()
{
    if (!m_mouseLabel) return;
    const driverset::LabelWidths widths{m_eraserLabelWidth, m_mouseLabelWidth, m_penLabelWidth};
    int x = 0;
    // When MiddleLabelX returns false, the label stays where it was.
    if (driverset::MiddleLabelX(m_thumb1X, m_thumb2X, widths, m_geometry, &x)) m_mouseLabel->Move(x, m_height / 2 - 40);
}

void DoubleSlider::EndDrag()
{
    if (m_thumb1) m_thumb1->StopDragging();
    if (m_thumb2) m_thumb2->StopDragging();
}

bool DoubleSlider::PointerInside() const
{
    // The pointer in the panel's own pixels: its screen position less the panel's.
    const wxPoint at = wxGetMousePosition() - GetScreenPosition();
    return driverset::StrictlyInside(at.x, at.y, m_width, m_height);
}

void DoubleSlider::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
    const int mid = m_height / 2;
    // The line runs 10 pixels past each end of the track; each tick spans from 8 to 15 pixels
    // above it.
    dc.DrawLine(m_trackLeft - 10, mid, m_trackRight + 10, mid);
    for (int x : driverset::TickXs(m_geometry)) dc.DrawLine(x, mid - 8, x, mid - 15);
}

void DoubleSlider::OnMotion(wxMouseEvent& event)
{
    MyStaticBitmap* thumb = DraggedThumb();
    // Here the event is already in slider pixels, so only the grab offset is taken off: a pointer
    // at 120 and a grab at 4 give 116.
    if (thumb) DragTo(event.GetX() - thumb->GetGrabX());
}

void DoubleSlider::OnLeftUp(wxMouseEvent&)
{
    EndDrag();
}

void DoubleSlider::OnLeaveWindow(wxMouseEvent&)
{
    // Moving onto a thumb keeps the drag; leaving the slider ends it.
    if (!PointerInside()) EndDrag();
}

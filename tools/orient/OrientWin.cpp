/*
 * Shows the calibration targets full screen. A frame sized to the screen holds a panel that puts a
 * 30 x 30 mark on each target centre: the first red and, for an offered count, the rest grey. The
 * centres come from the same screen metrics through OrientGridTargets, so the grid and the frame
 * share one size. Each ChangeImage call turns the current mark green and the next red. After the
 * last target, or on Escape, the panel reaches the dialog two parents up and asks it to quit.
 */
#include "OrientWin.h"

#include <wx/bitmap.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cstdio>
#include <cstring>

#include "OrientDialog.h"

namespace {

const wchar_t kRedMark[] = L"Res/orient_res/Red.bmp";
const wchar_t kGreyMark[] = L"Res/orient_res/Grey.bmp";
const wchar_t kGreenMark[] = L"Res/orient_res/Green.bmp";

wxBitmap LoadMark(const wxString& path)
{
    // Load failures stay silent; a missing file gives an invalid bitmap, which is returned without
    // a mask.
    wxLogNull quiet;
    wxBitmap bitmap;
    // White pixels become transparent, so only the coloured mark covers the screen.
    if (bitmap.LoadFile(path, wxBITMAP_TYPE_BMP) && bitmap.IsOk()) bitmap.SetMask(new wxMask(bitmap, *wxWHITE));
    return bitmap;
}

bool IsOfferedCount(int count)
{
    return count == 4 || count == 9 || count == 12 || count == 20;
}

}  // namespace

void OrientGridShape(int count, int& columns, int& rows)
{
    switch (count) {
    case 4: columns = 2; rows = 2; break;
    case 12: columns = 4; rows = 3; break;
    case 20: columns = 5; rows = 4; break;
    default: columns = 3; rows = 3; break;
    }
}

// For example, count 9 on 1920 x 1080 gives 3 x 3 with stepX = 883.2, so x = 76.8, 960, 1843.2.
// The index k = c x rows + r walks each column from top to bottom.
int OrientGridTargets(int count, double width, double height, double (*targets)[2])
{
    int columns = 0, rows = 0;
    OrientGridShape(count, columns, rows);
    const double stepX = 0.92 * width / (columns - 1);
    const double stepY = 0.92 * height / (rows - 1);
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            const int k = c * rows + r;
            targets[k][0] = 0.04 * width + c * stepX;
            targets[k][1] = 0.04 * height + r * stepY;
        }
    }
    return columns * rows;
}

// ---------------------------------------------------------------------------------------------

// clang-format off
wxBEGIN_EVENT_TABLE(OrientPanel, wxPanel)
    EVT_KEY_DOWN(OrientPanel::OnKeyDown)
wxEND_EVENT_TABLE()
// clang-format on

OrientPanel::OrientPanel(wxWindow* parent, int count, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size, wxNO_BORDER | wxWANTS_CHARS, wxT("panel"))
{
    std::memset(m_targets, 0, sizeof m_targets);
    m_pointCount = count;
    m_current = 0;
    std::printf("%d,  %d\n", m_current, m_pointCount);
    m_hint = new wxStaticText(this, wxID_ANY, _(L"按ESC退出"), wxPoint(2, 2), wxSize(500, 150), 0,
                              wxT("staticText"));
    // The targets must be known before any mark is placed, since PutMark centres each mark on its
    // target.
    ComputeTargets();
    // PutMark destroys any non-null mark first, so every slot must start out null.
    for (wxStaticBitmap*& mark : m_marks) mark = nullptr;
    PutMark(0, kRedMark);
    // For any other count only the red first mark is shown.
    if (IsOfferedCount(m_pointCount))
        for (int k = 1; k < m_pointCount; ++k) PutMark(k, kGreyMark);
}

OrientPanel::~OrientPanel()
{
    std::printf("panel1\n");
    std::printf("panel2\n");
}

void OrientPanel::ComputeTargets()
{
    const int width = wxSystemSettings::GetMetric(wxSYS_SCREEN_X);
    const int height = wxSystemSettings::GetMetric(wxSYS_SCREEN_Y);
    std::memset(m_targets, 0, sizeof m_targets);
    OrientGridTargets(m_pointCount, width, height, m_targets);
}

void OrientPanel::PutMark(int k, const wxString& picture)
{
    // Indexes outside the fixed arrays are ignored.
    if (k < 0 || k >= kMaxTargets) return;
    // A replaced mark is destroyed, so only one control sits on each target.
    if (m_marks[k]) m_marks[k]->Destroy();
    // Whole pixels, truncated toward zero.
    const wxPoint topLeft(static_cast<int>(m_targets[k][0] - 15), static_cast<int>(m_targets[k][1] - 15));
    m_marks[k] = new wxStaticBitmap(this, wxID_ANY, LoadMark(picture), topLeft, wxSize(30, 30), 0,
                                    wxT("staticBitmap"));
}

void OrientPanel::QuitTool()
{
    wxWindow* frame = GetParent();
    // The panel's parent is the frame, and the frame's parent must be the OrientDialog; with any
    // other chain nothing happens.
    OrientDialog* dialog = frame ? dynamic_cast<OrientDialog*>(frame->GetParent()) : nullptr;
    if (dialog) dialog->Quit();
}

void OrientPanel::ChangeImage()
{
    std::printf("in OrientPanel ChangeImage\n");
    std::printf("%d,  %d\n", m_current, m_pointCount);
    // With count 4 and current 3 there is no next target, so the tool ends without turning the
    // last mark green.
    if (m_current + 1 >= m_pointCount) {
        QuitTool();
        return;
    }
    PutMark(m_current, kGreenMark);
    PutMark(m_current + 1, kRedMark);
    ++m_current;
}

void OrientPanel::OnKeyDown(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE) {
        QuitTool();
        return;
    }
    // Other keys go on to the default handling.
    event.Skip();
}

// ---------------------------------------------------------------------------------------------

wxIMPLEMENT_CLASS(OrientWin, wxFrame);

OrientWin::OrientWin(wxWindow* parent, int count, wxWindowID, const wxString& title, const wxPoint& pos,
                     const wxSize& size)
    : wxFrame(parent, wxID_ANY, title, pos, size, wxSTAY_ON_TOP | wxRESIZE_BORDER, wxT("frame"))
{
    m_pointCount = count;
    m_panel = new OrientPanel(this, count, wxID_ANY);
    FitScreen();
    // The panel takes the keyboard so that OnKeyDown sees Escape.
    m_panel->SetFocus();
    ShowFullScreen(true, wxFULLSCREEN_ALL);
}

OrientWin::~OrientWin() = default;

void OrientWin::FitScreen()
{
    // These are the same metrics that ComputeTargets uses, so the marks line up with the screen.
    SetSize(wxSystemSettings::GetMetric(wxSYS_SCREEN_X), wxSystemSettings::GetMetric(wxSYS_SCREEN_Y));
}

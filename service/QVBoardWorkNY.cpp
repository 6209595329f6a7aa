#include "QVBoardWorkNY.h"

#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "Conversion.h"
#include "MouseCtrlBase.h"
#include "OrientProcess.h"
#include "SidekeyProcess.h"
#include "WorkHost.h"

namespace {

// Records of one touch come at the camera's frame rate; between them the ring is empty.
constexpr int kEmptyRingPauseUs = 100;
// The point lists of a record: at most two points and the tracks that ended.
constexpr size_t kPointsReserve = 8;

}  // namespace

constexpr int CQVBoardWorkNY::kFullFrame[4];

CameraPointRecord DecodeCameraRecord(const uint8_t* bytes)
{
    CameraPointRecord r;
    std::memcpy(&r, bytes, sizeof r);
    return r;
}

int CameraRecordButton(const CameraPointRecord& r)
{
    if (r.state1 == CAMERA_POINT_FRONT || r.state2 == CAMERA_POINT_FRONT) return CAMERA_POINT_FRONT;
    if (r.state1 == CAMERA_POINT_BACK || r.state2 == CAMERA_POINT_BACK) return CAMERA_POINT_BACK;
    return CAMERA_POINT_NONE;
}

CQVBoardWorkBase* CreateWorkNY(const BoardFamily& row)
{
    return new CQVBoardWorkNY(row);
}

CQVBoardWorkNY::CQVBoardWorkNY(const BoardFamily& row)
    : CQVBoardWorkBase(row), m_trackId1(-1), m_trackId2(-1)
{
    std::memset(&m_record, 0, sizeof m_record);
    m_points.reserve(kPointsReserve);
}

CQVBoardWorkNY::~CQVBoardWorkNY()
{
    std::printf("$########in CQVBoardWorkNY::~CQVBoardWorkNY()\n");
}

// ---- Work rectangle --------------------------------------------------------------------------

void CQVBoardWorkNY::WatchEffectiveArea()
{
    if (!m_pDev || !m_pConversion) return;
    int area[4];
    m_pConversion->GetEffectiveArea(area);
    m_pDev->SetWorkRect(area[0], area[1], area[2], area[3]);
}

void CQVBoardWorkNY::WatchFullFrame()
{
    if (m_pDev) m_pDev->SetWorkRect(kFullFrame[0], kFullFrame[1], kFullFrame[2], kFullFrame[3]);
}

// ---- Read loop -------------------------------------------------------------------------------

wxThread::ExitCode CQVBoardWorkNY::Entry()
{
    if (!ShouldStop()) {
        WatchEffectiveArea();
        if (m_pSidekey) m_pSidekey->ComputePointSize();
    }
    // The framework's loop, as the board's row has it: no start command, no failure count and no
    // pauses (the camera's read waits for the next record); a camera that closed itself is
    // announced gone, its pen let go, and announced again once its frames come back.
    return CQVBoardWorkBase::Entry();
}

void CQVBoardWorkNY::ProcessReport(bool)
{
    m_record = DecodeCameraRecord(m_pData);
    const int mode = m_mode;
    if (mode == MODE_ORIENT || mode == MODE_SIDEKEY) {
        CaptureOrientPoint();
        return;
    }
    if (mode != MODE_NORMAL) return;

    switch (CameraRecordButton(m_record)) {
    case CAMERA_POINT_FRONT:
        OnFrontKey();
        std::printf("前键....\n");
        return;
    case CAMERA_POINT_BACK:
        OnBackKey();
        std::printf("后键....\n");
        return;
    default:
        break;
    }

    // A stroke that a change of mode gave to the other pointer was let go of (LetGoOfStroke); the
    // strokes it left on their pointers keep them. Pointer 2 is driven in dual mode only.
    const bool dual = ReportMode().dual;
    const bool split = ReportMode().split;
    if (!dual) m_trackId2 = -1;

    m_points.clear();
    const int32_t points[2][3] = {{m_record.x1, m_record.y1, m_record.state1},
                                  {m_record.x2, m_record.y2, m_record.state2}};
    bool onKey = false;
    for (const auto& p : points) {
        if (p[2] != CAMERA_POINT_DOWN) continue;
        const double pt[2] = {static_cast<double>(p[0]), static_cast<double>(p[1])};
        int screen[2] = {0, 0};
        // A point outside the calibrated area is no point for the tracker.
        if (m_pConversion->ConvertChecked(pt, screen)) m_points.emplace_back(screen[0], screen[1], 1, 0, 0);
        // A soft side key takes the whole record (the first key touched fires).
        if (!onKey && HitSideKey(screen[0], screen[1], 0)) onKey = true;
    }
    m_tracker.Update(m_points);
    LetGoOfLostTracks();
    if (onKey) {
        // No pointer moves, but the tracker has seen which pens are still there: a stroke whose pen
        // is gone ends here, or a pen touching again near it would go on with it.
        LetGoOfEndedTracks();
        return;
    }

    if (!dual)
        DispatchSingle();
    else if (split)
        DispatchSplit();
    else
        DispatchDual();
}

// ---- Dispatch --------------------------------------------------------------------------------

void CQVBoardWorkNY::TakeForPointer1(const TrackPoint& p)
{
    m_screenX = static_cast<int>(p.SmoothedX());
    m_screenY = static_cast<int>(p.SmoothedY());
}

void CQVBoardWorkNY::TakeForPointer2(const TrackPoint& p)
{
    m_screen2X = static_cast<int>(p.SmoothedX());
    m_screen2Y = static_cast<int>(p.SmoothedY());
}

void CQVBoardWorkNY::DispatchSingle()
{
    const size_t n = m_points.size();
    if (n == 0) {
        LetGo(1);
        return;
    }
    // A pressed stroke follows the track that pressed it, whichever entry the camera lists first,
    // and lets go where that track ends; only then may another track take the pointer, with a
    // press of its own. (A bound track is listed: LetGoOfLostTracks.)
    bool ended = false;
    if (m_trackId1 != -1) {
        for (const TrackPoint& p : m_points) {
            if (p.id != m_trackId1) continue;
            if (p.state == 1) {
                Drive(1, p);
                return;
            }
            LetGo(1);
            ended = true;
            break;
        }
    }
    // Two pens and an ended track: no telling which one a free pointer would follow, so it waits
    // for the next record.
    if (n > 2) return;
    for (const TrackPoint& p : m_points) {
        if (p.state != 1) continue;
        Drive(1, p);
        m_trackId1 = p.id;
        return;
    }
    if (!ended) LetGo(1);
}

void CQVBoardWorkNY::Drive(int pointer, const TrackPoint& p)
{
    if (pointer == 1)
        TakeForPointer1(p);
    else
        TakeForPointer2(p);
    if (p.state == 1) {
        if (pointer == 1)
            OnPenDown();
        else
            OnPen2Down();
    } else if (p.state == 0) {
        LetGo(pointer);
    }
}

void CQVBoardWorkNY::LetGo(int pointer)
{
    if (pointer == 1) {
        OnPenUp();
        m_trackId1 = -1;
    } else {
        OnPen2Up();
        m_trackId2 = -1;
    }
}

int CQVBoardWorkNY::PointerOfTrack(int id) const
{
    if (id == m_trackId1) return 1;
    if (id == m_trackId2) return 2;
    return 0;
}

void CQVBoardWorkNY::LetGoOfLostTracks()
{
    // The tracker lists every current track and those that ended with this record: a bound track
    // missing from the list ended while no dispatcher looked at it.
    for (int pointer = 1; pointer <= 2; ++pointer) {
        const int id = pointer == 1 ? m_trackId1 : m_trackId2;
        if (id == -1) continue;
        bool listed = false;
        for (const TrackPoint& p : m_points) listed = listed || p.id == id;
        if (!listed) LetGo(pointer);
    }
}

void CQVBoardWorkNY::LetGoOfEndedTracks()
{
    for (const TrackPoint& p : m_points) {
        const int pointer = PointerOfTrack(p.id);
        if (p.state == 0 && pointer != 0) Drive(pointer, p);
    }
}

void CQVBoardWorkNY::LetGoOfStroke(int pointer)
{
    CQVBoardWorkBase::LetGoOfStroke(pointer);
    // The pen goes on as a new stroke of the pointer the new mode gives it.
    if (pointer == 1)
        m_trackId1 = -1;
    else
        m_trackId2 = -1;
}

void CQVBoardWorkNY::DispatchDual()
{
    LetGoOfEndedTracks();
    // A pen keeps the pointer it pressed; a new one takes a free pointer, the desktop pointer first.
    for (const TrackPoint& p : m_points) {
        if (p.state != 1) continue;
        int pointer = PointerOfTrack(p.id);
        if (pointer == 0) {
            if (m_trackId1 == -1)
                m_trackId1 = p.id;
            else if (m_trackId2 == -1)
                m_trackId2 = p.id;
            else
                continue;
            pointer = PointerOfTrack(p.id);
        }
        Drive(pointer, p);
    }
}

void CQVBoardWorkNY::DispatchSplit()
{
    const SplitLine line = m_dual.LineOn(m_pConversion->GetScreenWidth());
    LetGoOfEndedTracks();
    for (const TrackPoint& p : m_points) {
        if (p.state != 1) continue;
        // Left of the line is the first pointer's side, right of it the second's; in the band
        // around the line a point neither takes nor changes a pointer.
        const int own = line.SideOf(p.SmoothedX());
        if (own == 0) continue;
        // A track that crossed the line lets go of the pointer of the side it left.
        const int held = PointerOfTrack(p.id);
        if (held != 0 && held != own) LetGo(held);
        int& ownId = own == 1 ? m_trackId1 : m_trackId2;
        if (ownId == -1) ownId = p.id;
        if (ownId == p.id) Drive(own, p);
    }
}

void CQVBoardWorkNY::OnPenDown()
{
    PointerAction(MOUSE_PRESS);
}

void CQVBoardWorkNY::OnPenUp()
{
    ReleaseTouch();
}

void CQVBoardWorkNY::OnPen2Down()
{
    PressPointer2(m_screen2X, m_screen2Y);
}

void CQVBoardWorkNY::OnPen2Up()
{
    ReleasePointer2(m_screen2X, m_screen2Y);
}

// ---- Capture ---------------------------------------------------------------------------------

void CQVBoardWorkNY::CaptureOrientPoint()
{
    // The capture takes the whole record: the strokes that held pointers end here (the camera
    // sends nothing once every pen is gone), and so do the tracks, so that no stroke after the
    // capture goes on from a point before it.
    LetGoForCapture(true);
    m_points.clear();
    m_tracker.Update(m_points);
    int x, y;
    if (m_record.state1 == CAMERA_POINT_DOWN) {
        std::printf("1\n");
        x = m_record.x1;
        y = m_record.y1;
    } else if (m_record.state2 == CAMERA_POINT_DOWN) {
        std::printf("2\n");
        x = m_record.x2;
        y = m_record.y2;
    } else {
        std::printf("0\n");
        m_pOrient->ResetTouch();
        return;
    }
    m_devX = x;
    m_devY = y;
    // Calibration points are camera points; side-key positions are screen points, as the read
    // loop tests them (what the converter left for a point it refuses).
    if (m_mode == MODE_SIDEKEY) {
        const double pt[2] = {static_cast<double>(x), static_cast<double>(y)};
        int screen[2] = {0, 0};
        m_pConversion->ConvertChecked(pt, screen);
        x = screen[0];
        y = screen[1];
    }
    // The last target moves the pointer there and reloads what the capture saved (the row has
    // no pauses).
    CaptureSample(x, y);
}

void CQVBoardWorkNY::OnCaptureReloaded(int)
{
    WatchEffectiveArea();
    DrainPenDown();
}

void CQVBoardWorkNY::DrainPenDown()
{
    for (;;) {
        if (ShouldStop()) return;
        std::memset(m_pData, 0, m_dataLen);
        const int got = ReadData(m_pData, m_dataLen);
        if (got < 0) return;
        if (got != m_dataLen) {
            GetClock().SleepUs(kEmptyRingPauseUs);
            continue;
        }
        const CameraPointRecord r = DecodeCameraRecord(m_pData);
        if (r.state1 != CAMERA_POINT_DOWN && r.state2 != CAMERA_POINT_DOWN) return;
    }
}

// ---- Commands --------------------------------------------------------------------------------

bool CQVBoardWorkNY::DoCommand(int cmd, int arg)
{
    switch (cmd) {
    case CMD_END_CAPTURE:
        CQVBoardWorkBase::DoCommand(cmd, arg);
        if (arg == 0) {
            WatchEffectiveArea();
            if (m_pSidekey) m_pSidekey->ComputePointSize();
        }
        return true;
    case CMD_ORIENT:
    case CMD_SIDEKEY_PLACE:
        // A capture watches the whole frame: its targets lie at the screen's edges.
        if (!CQVBoardWorkBase::DoCommand(cmd, arg)) return false;
        WatchFullFrame();
        return true;
    default:
        return CQVBoardWorkBase::DoCommand(cmd, arg);
    }
}

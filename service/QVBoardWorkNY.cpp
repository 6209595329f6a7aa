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

    // A track bound before the mode changed would keep its pointer from the next pen.
    if (BindingsExpired()) {
        m_trackId1 = -1;
        m_trackId2 = -1;
    }
    const bool dual = ReportMode().dual;
    const bool split = ReportMode().split;

    m_points.clear();
    const int32_t points[2][3] = {{m_record.x1, m_record.y1, m_record.state1},
                                  {m_record.x2, m_record.y2, m_record.state2}};
    for (const auto& p : points) {
        if (p[2] != CAMERA_POINT_DOWN) continue;
        const double pt[2] = {static_cast<double>(p[0]), static_cast<double>(p[1])};
        int screen[2] = {0, 0};
        // A point outside the calibrated area is no point for the tracker.
        if (m_pConversion->ConvertChecked(pt, screen)) m_points.emplace_back(screen[0], screen[1], 1, 0, 0);
        // A soft side key takes the whole record.
        if (HitSideKey(screen[0], screen[1], 0)) return;
    }
    m_tracker.Update(m_points);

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
    switch (m_points.size()) {
    case 0:
        OnPenUp();
        return;
    case 1:
        if (m_points[0].state == 0) {
            OnPenUp();
        } else {
            TakeForPointer1(m_points[0]);
            OnPenDown();
        }
        return;
    case 2:
        for (const TrackPoint& p : m_points) {
            if (p.state != 1) continue;
            TakeForPointer1(p);
            OnPenDown();
            return;
        }
        OnPenUp();
        return;
    default:
        // Two pens and an ended track: no telling which one the pointer follows.
        return;
    }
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

void CQVBoardWorkNY::DispatchDual()
{
    if (m_points.empty()) return;
    if (m_trackId1 == -1) {
        for (const TrackPoint& p : m_points) {
            if (p.id == m_trackId2) continue;
            m_trackId1 = p.id;
            break;
        }
    }
    // The first pointer's track drives the desktop pointer, every other one the remote pointer.
    for (const TrackPoint& p : m_points) Drive(p.id == m_trackId1 ? 1 : 2, p);
}

void CQVBoardWorkNY::DispatchSplit()
{
    const SplitLine line = m_dual.LineOn(m_pConversion->GetScreenWidth());
    for (const TrackPoint& p : m_points) {
        // Left of the line is the first pointer's side, right of it the second's; the band around
        // the line drives neither.
        const int own = line.SideOf(p.SmoothedX());
        if (own == 0) continue;
        const bool left = own == 1;
        int& ownId = left ? m_trackId1 : m_trackId2;
        // A track that crossed the line lets go of the pointer of the side it left.
        if (p.id == (left ? m_trackId2 : m_trackId1)) LetGo(3 - own);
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

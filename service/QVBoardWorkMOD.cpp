#include "QVBoardWorkMOD.h"

#include <cstdint>
#include <cstdio>

#include "MouseCtrlBase.h"
#include "OrientProcess.h"
#include "SidekeyProcess.h"
#include "WorkHost.h"

namespace {

constexpr uint8_t kFirstPen = 0xAA;
constexpr int kEraserLaunchPauseMs = 1000;

// "(x ,y)" on standard output, formatted by hand: a line for every report.
void PrintPoint(int x, int y)
{
    char line[32];
    char* p = line + sizeof line;
    auto put = [&p](int v) {
        unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
        do {
            *--p = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0) *--p = '-';
    };
    *--p = '\n';
    *--p = ')';
    put(y);
    *--p = ',';
    *--p = ' ';
    put(x);
    *--p = '(';
    std::fwrite(p, 1, static_cast<size_t>(line + sizeof line - p), stdout);
}

}  // namespace

const uint8_t kModDualOn[8] = {0xDE, 0, 0, 0, 0, 0, 0, 0xDE};
const uint8_t kModDualOff[8] = {0xDF, 0, 0, 0, 0, 0, 0, 0xDF};

CQVBoardWorkBase* CreateWorkMOD(const BoardFamily& row)
{
    return new CQVBoardWorkMOD(row);
}

int ModReportType(const uint8_t* r)
{
    const bool first = r[0] == kFirstPen;
    switch (r[2]) {
    case PRESSURE_PEN_DOWN: return first ? DATA_PEN_DOWN : DATA_PEN2_DOWN;
    case PRESSURE_PEN_UP: return first ? DATA_PEN_UP : DATA_PEN2_UP;
    case PRESSURE_SIZE: return first ? DATA_SIZE : DATA_SIZE2;
    case PRESSURE_PEN_AUTO: return first ? DATA_PEN_AUTO : DATA_PEN2_AUTO;
    default: return DATA_OTHER;
    }
}

CQVBoardWorkMOD::CQVBoardWorkMOD(const BoardFamily& row)
    : CQVBoardWorkMO(row, 2), m_bAutoPress(false), m_pen1Lifted(true), m_pen1OnKey(false), m_pen2Lifted(true),
      m_bReleaseArmed{false, false}, m_pen1X(0),
      m_pen1Y(0), m_releaseGeneration{{0}, {0}}
{
    AddPressureKeys(m_keyMap, kPressureKeys2);
}

CQVBoardWorkMOD::~CQVBoardWorkMOD()
{
    m_context.Host().CloseDualSock();
}

bool CQVBoardWorkMOD::ParseData()
{
    double x, y;
    PressureReportPoint(m_pData, &x, &y);
    m_devX = x;
    m_devY = y;
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    // Soft side keys only while no capture runs (a capture's touches may lie on stored keys). A
    // touch on a key fires it; a pen-up always reaches its pen, or its button would stay down; a
    // size or key-code report whose bytes form a key's point is dropped and fires nothing.
    if (m_mode == MODE_NORMAL) {
        const uint8_t type = m_pData[2];
        if (type == PRESSURE_PEN_DOWN || type == PRESSURE_PEN_AUTO) {
            if (HitSideKey(xi, yi, 0)) return false;
        } else if (type != PRESSURE_PEN_UP) {
            if (m_pSidekey && m_pSidekey->HitTest(xi, yi) >= 0) return false;
        }
    }
    PrintPoint(xi, yi);
    return true;
}

int CQVBoardWorkMOD::GetDataType()
{
    return ModReportType(m_pData);
}

void CQVBoardWorkMOD::ProcessReport(bool handKeys)
{
    if (BindingsExpired()) LetGoOfLiftedPensPress();
    if (!CheckData()) return;
    const uint8_t type = m_pData[2];
    const bool down = type == PRESSURE_PEN_DOWN || type == PRESSURE_PEN_AUTO;
    const bool firstPenDown = down && m_pData[0] == kFirstPen;
    if (down && !firstPenDown) m_pen2Lifted = false;
    if (firstPenDown && m_pen1Lifted) {
        // A new touch of the first pen. In dual mode the desktop pointer may still hold its last
        // stroke (that lift went to the remote pointer): it ends before the touch presses anything.
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        m_pen1Lifted = false;
        if (ReportMode().dual && m_dual.HeldBy(1) == 1) ReleaseDesktop();
    }
    // Only a soft key makes the parse fail.
    const bool parsed = ParseData();
    if (firstPenDown) m_pen1OnKey = !parsed;
    if (parsed) Dispatch(GetDataType(), handKeys);
}

void CQVBoardWorkMOD::CancelRelease(int pointer)
{
    unsigned generation;
    {
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        generation = ++m_releaseGeneration[pointer];
    }
    // Only a release armed since the last cancel needs the main thread.
    if (!m_bReleaseArmed[pointer]) return;
    m_bReleaseArmed[pointer] = false;
    m_context.Host().CancelRelease(pointer, generation);
}

void CQVBoardWorkMOD::ArmRelease(int pointer)
{
    unsigned generation;
    {
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        generation = ++m_releaseGeneration[pointer];
    }
    m_bReleaseArmed[pointer] = true;
    m_context.Host().ArmRelease(pointer, generation);
}

void CQVBoardWorkMOD::DoTimedRelease(int pointer, unsigned generation)
{
    std::lock_guard<std::mutex> lock(m_releaseMutex);
    if (!AcceptsTimerAction() || pointer < 0 || pointer > 1 || m_releaseGeneration[pointer] != generation) return;
    if (pointer == 1) {
        // The remote pointer, at the point its pen last pressed.
        ReleasePointer2(m_screen2X, m_screen2Y);
        SecondPenEnded();
        return;
    }
    // The press the flag was set for ends here.
    m_bAutoPress = false;
    if (IsDual()) {
        // The board point may be the other pen's: no move, only the release.
        ReleaseTouch();
    } else {
        DoTimerAction(TIMER_RELEASE);
    }
}

void CQVBoardWorkMOD::PenDown()
{
    // Bumped before the press: a release armed by an earlier 'b' must not follow it.
    switch (m_mode) {
    case MODE_NORMAL:
        CancelRelease(0);
        if (!HitSideKey(DevXInt(), DevYInt(), 0)) {
            m_bAutoPress = false;
            ConvertDevicePoint();
            PressDesktop();
        }
        return;
    case MODE_ORIENT:
    case MODE_SIDEKEY:
        CancelRelease(0);
        CaptureSample(DevXInt(), DevYInt());
        return;
    default: return;
    }
}

void CQVBoardWorkMOD::PenAuto()
{
    switch (m_mode) {
    case MODE_NORMAL:
        ArmRelease(0);
        m_bAutoPress = true;
        ConvertDevicePoint();
        PressDesktop();
        return;
    case MODE_ORIENT:
    case MODE_SIDEKEY:
        // Else a capture of such touches would never see one end.
        ArmRelease(0);
        CaptureSample(DevXInt(), DevYInt());
        return;
    default: return;
    }
}

void CQVBoardWorkMOD::PenUp()
{
    EndTouch();
    if (ReportMode().dual) {
        ReleaseForFirstPenLift();
        return;
    }
    // A 'b' touch is released by its timer.
    if (m_bAutoPress) return;
    ConvertDevicePoint();
    PointerAction(MOUSE_RELEASE);
    if (m_mode == MODE_NORMAL) {
        ConvertDevicePoint();
        PointerAction(MOUSE_MOVE);
    }
}

void CQVBoardWorkMOD::PressDesktop()
{
    m_pen1X = static_cast<int>(m_screenX);
    m_pen1Y = static_cast<int>(m_screenY);
    PointerAction(MOUSE_PRESS);
}

void CQVBoardWorkMOD::PressPen1()
{
    ConvertDevicePoint();
    PressDesktop();
}

void CQVBoardWorkMOD::PressPen2()
{
    ConvertDevicePoint();
    PressPointer2(m_screenX, m_screenY);
}

void CQVBoardWorkMOD::ReleaseDesktop()
{
    m_bAutoPress = false;
    PointerAction(MOUSE_RELEASE);
    m_bKeyDone = 0;
}

void CQVBoardWorkMOD::LetGoOfLiftedPensPress()
{
    std::lock_guard<std::mutex> lock(m_releaseMutex);
    const int pen = m_dual.HeldBy(1);
    if ((pen == 1 && m_pen1Lifted) || (pen == 2 && m_pen2Lifted)) ReleaseDesktop();
}

void CQVBoardWorkMOD::SecondPenEnded()
{
    if (m_pen1Lifted && m_dual.HeldBy(1) == 1) ReleaseDesktop();
}

void CQVBoardWorkMOD::ReleaseForFirstPenLift()
{
    ConvertDevicePoint();
    const int x = m_screenX, y = m_screenY;
    // What is pressed: a remote press that a link still connecting dropped is none.
    const bool held1 = m_pMouse->IsPressed(1), held2 = m_pMouse->IsPressed(2);
    // A touch that soft keys took pressed nothing: a stroke of the other pen goes on.
    if (m_pen1OnKey && !held1) return;
    auto distance = [x, y](int px, int py) {
        const int64_t dx = int64_t(x) - px, dy = int64_t(y) - py;
        return dx * dx + dy * dy;
    };
    const bool desktop = (held1 && !held2) || distance(m_pen1X, m_pen1Y) < distance(m_screen2X, m_screen2Y);
    if (desktop)
        ReleaseDesktop();
    else
        ReleasePointer2(x, y);
}

void CQVBoardWorkMOD::LetGoOfStroke(int pointer)
{
    if (pointer == 1) m_bAutoPress = false;
    CQVBoardWorkMO::LetGoOfStroke(pointer);
}

void CQVBoardWorkMOD::OnPenDown()
{
    if (!ReportMode().dual) {
        PenDown();
        return;
    }
    CancelRelease(0);
    // A press with a pen-up to come.
    m_bAutoPress = false;
    PressPen1();
}

void CQVBoardWorkMOD::OnPen2Down()
{
    if (!ReportMode().dual) {
        PenDown();
        return;
    }
    CancelRelease(1);
    PressPen2();
}

void CQVBoardWorkMOD::OnPenAutoRelease()
{
    if (!ReportMode().dual) {
        PenAuto();
        return;
    }
    ArmRelease(0);
    PressPen1();
}

void CQVBoardWorkMOD::OnPen2AutoRelease()
{
    if (!ReportMode().dual) {
        PenAuto();
        return;
    }
    ArmRelease(1);
    PressPen2();
}

void CQVBoardWorkMOD::OnPenUp()
{
    // The lift's release and its mark are one step for the second pointer's timed release, which
    // lets go of a desktop pointer left to a lifted first pen: run between them it would see the
    // pen still down (and the lift may have let go of the remote pointer only).
    std::lock_guard<std::mutex> lock(m_releaseMutex);
    PenUp();
    m_pen1Lifted = true;
}

void CQVBoardWorkMOD::OnPen2Up()
{
    m_pen2Lifted = true;
    if (!ReportMode().dual) {
        PenUp();
        return;
    }
    ConvertDevicePoint();
    ReleasePointer2(m_screenX, m_screenY);
    std::lock_guard<std::mutex> lock(m_releaseMutex);
    SecondPenEnded();
}

void CQVBoardWorkMOD::OnSizeReport()
{
    SizeReport(PressureSize16(m_pData), 0);
}

void CQVBoardWorkMOD::OnSizeReport2()
{
    SizeReport(PressureSize16(m_pData), 1);
}

void CQVBoardWorkMOD::Eraser()
{
    m_context.Host().SendToLocalSock("earh", 4);
    if (m_context.AppConnected()) return;
    m_context.Host().PostAppEvent(APP_RUN_BOARD_SOFTWARE);
    SleepUnlessStopped(kEraserLaunchPauseMs);
}

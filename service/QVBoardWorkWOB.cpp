/*
 * Decodes two-touch reports into two touch records and, in normal mode, routes them to one or two
 * pointers (single, dual, or split across a screen line). Per pointer, it tracks which touches
 * drive it now (m_driver) and which will drive it next (m_nextDriver), so a stroke ends when its
 * driver changes or its touches lift. While the size display or tool detection is on, the first
 * two samples of a stroke are held back and the tool is judged on the third. The orient and
 * side-key modes instead capture touch 1. The WOB handler adds a start command at Init.
 */
#include "QVBoardWorkWOB.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "ConfigXML.h"
#include "Conversion.h"
#include "MouseCtrlBase.h"
#include "OrientProcess.h"
#include "SidekeyProcess.h"
#include "WorkHost.h"

namespace {

// The capture's drain ends after this at the latest.
constexpr int kDrainLimitMs = 2000;
// WOB start command at Init: writes, and the pause between them.
constexpr int kStartWrites = 3;
constexpr int kStartWritePauseMs = 100;
// The largest value a three-character notice holds.
constexpr int kMaxSizeShown = 999;

const TwoTouchTraits kWobTraits = {1, 1, false, true};

// Little-endian: bytes 0x34, 0x12 give 0x1234.
int Le16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

}  // namespace

// Touch 1 starts at byte 1 and touch 2 at byte 11. Each holds a status byte, then four 16-bit
// words at offsets 2, 4, 6 and 8; byte 1 of the record is skipped.
TouchRecord TwoTouchRecord(const uint8_t* r, int touch)
{
    const uint8_t* t = r + (touch == 2 ? 11 : 1);
    return {t[0], Le16(t + 2), Le16(t + 4), Le16(t + 6), Le16(t + 8)};
}

// Takes half the summed extents over 10, adding touch 2's extents only when byte 11 (its status)
// is down. For example, extents 300+200 give 500>>1 = 250, so 25; adding a second touch with
// 100+100 gives 700>>1 = 350, so 35.
int TwoTouchPressValue(const uint8_t* r)
{
    const TouchRecord t1 = TwoTouchRecord(r, 1);
    int e = t1.extentA + t1.extentB;
    if (r[11] == TWO_TOUCH_DOWN) {
        const TouchRecord t2 = TwoTouchRecord(r, 2);
        e += t2.extentA + t2.extentB;
    }
    return (e >> 1) / 10;
}

void TwoTouchSizeText(int pressValue, char out[4])
{
    // The value is clamped to 0..999 so three digits and the terminator fit in out: 1234 gives
    // "999", and -5 gives "0".
    std::snprintf(out, 4, "%i", std::min(std::max(pressValue, 0), kMaxSizeShown));
}

int TwoTouchTool(int pressValue, int factor, int lower, int upper)
{
    // The 64-bit product cannot overflow. Values equal to a bound count as finger: factor 5 with
    // press 25 gives 125, which is a finger for bounds 100 and 200.
    const int64_t v = static_cast<int64_t>(factor) * pressValue;
    if (v < lower) return TOUCH_TOOL_PEN;
    if (v > upper) return TOUCH_TOOL_ERASER;
    return TOUCH_TOOL_FINGER;
}

// ---------------------------------------------------------------------------------------------

CQVBoardWorkTwoTouch::CQVBoardWorkTwoTouch(const BoardFamily& row, const TwoTouchTraits& traits)
    : CQVBoardWorkBase(row), m_traits(traits), m_bGesture(0), m_value1(0), m_value2(0), m_bShowPressure(false),
      m_pressCount(0), m_firstPoint{0, 0}, m_secondPoint{0, 0}, m_x1(0), m_y1(0), m_status1(0), m_x2(0),
      m_y2(0), m_status2(0), m_side1(0), m_side2(0), m_dev2X(0.0), m_dev2Y(0.0), m_driver{0, 0},
      m_nextDriver{0, 0}
{
}

bool CQVBoardWorkTwoTouch::CheckData()
{
    // Needs data at least one report long, with byte 0 equal to this board's report id.
    return m_pData && m_dataLen >= TWO_TOUCH_REPORT_LEN && m_pData[0] == m_traits.reportId;
}

// Never fails. The extents are not kept here; DetectTool reads them from m_pData.
bool CQVBoardWorkTwoTouch::ParseData()
{
    const TouchRecord t1 = TwoTouchRecord(m_pData, 1);
    const TouchRecord t2 = TwoTouchRecord(m_pData, 2);
    m_status1 = t1.status;
    m_x1 = t1.x;
    m_y1 = t1.y;
    m_status2 = t2.status;
    m_x2 = t2.x;
    m_y2 = t2.y;
    return true;
}

bool CQVBoardWorkTwoTouch::LoadDriverSet()
{
    const wxScopedCharBuffer section = m_runType.utf8_str();
    // Keys missing from the file leave 0.
    int value1 = 0, value2 = 0, gesture = 0;
    CConfigXML cfg;
    cfg.Open(QV_CONFIG_FILE);
    cfg.QueryInt(section.data(), "DriverSet", "VALUE1_T", &value1, 0);
    cfg.QueryInt(section.data(), "DriverSet", "VALUE2_T", &value2, 0);
    cfg.QueryInt(section.data(), "DriverSet", "GESTURE_T", &gesture, 0);
    cfg.Close();
    m_value1 = value1;
    m_value2 = value2;
    m_bGesture = gesture;
    std::printf("VALUE1=%d VALUE2=%d m_bGesture=%d\n", value1, value2, gesture);
    return true;
}

bool CQVBoardWorkTwoTouch::DoCommand(int cmd, int arg)
{
    switch (cmd) {
    case CMD_DRIVERSET:
        return LoadDriverSet();
    // Arg 1 turns the display on. Arg 0 turns it off only if it was on. Any other arg, or 0 while
    // already off, answers false.
    case CMD_SHOW_DATA:
        if (arg == 1) {
            m_bShowPressure = true;
            return true;
        }
        if (arg == 0 && m_bShowPressure) {
            m_bShowPressure = false;
            return true;
        }
        return false;
    default:
        return CQVBoardWorkBase::DoCommand(cmd, arg);
    }
}

void CQVBoardWorkTwoTouch::ProcessReport(bool)
{
    // handKeys is not used by the core.
    if (CheckData() && ParseData()) DispatchParsed();
}

void CQVBoardWorkTwoTouch::DispatchParsed()
{
    switch (m_mode) {
    case MODE_NORMAL:
        // When the bindings have expired, the sides are rebuilt from the pointers still held
        // before dispatch.
        if (BindingsExpired()) SidesFromHeldStrokes();
        if (!ReportMode().dual)
            DispatchSingle();
        else if (ReportMode().split)
            DispatchSplit();
        else
            DispatchDual();
        // Runs after dispatch, so a touch that lifted in this report still ends the stroke it was
        // driving.
        EndStrokesOfLiftedTouches();
        break;
    case MODE_ORIENT:
    case MODE_SIDEKEY:
        CaptureOrientPoint();
        break;
    default:
        break;
    }
}

void CQVBoardWorkTwoTouch::SetPointer1(double x, double y, int touches)
{
    m_devX = x;
    m_devY = y;
    // Only records the next driver. The switch takes effect in the down handler via
    // LetGoOfOtherDriver.
    m_nextDriver[0] = touches;
}

void CQVBoardWorkTwoTouch::SetPointer2(double x, double y, int touches)
{
    m_dev2X = x;
    m_dev2Y = y;
    m_nextDriver[1] = touches;
}

bool CQVBoardWorkTwoTouch::SameDriver(int held, int touches) const
{
    // In dual modes only an equal value counts as the same driver, so changing touches ends the
    // stroke.
    if (held == touches) return true;
    // One pointer: it follows touch 1, and the midpoint while touch 2 is down too.
    auto single = [](int t) { return t == TOUCHES_1 || t == TOUCHES_BOTH; };
    return !ReportMode().dual && single(held) && single(touches);
}

void CQVBoardWorkTwoTouch::EndStrokeOf(int pointer)
{
    if (m_dual.Held(pointer)) {
        if (pointer == 1)
            OnPenUp();
        else
            OnPen2Up();
    } else if (pointer == 1) {
        // Its held-back samples go with it.
        m_pressCount = 0;
    }
}

void CQVBoardWorkTwoTouch::LetGoOfOtherDriver(int pointer)
{
    // Must run before the press. It ends the old stroke when the driving touches changed, then
    // adopts the new ones.
    if (!SameDriver(m_driver[pointer - 1], m_nextDriver[pointer - 1])) EndStrokeOf(pointer);
    m_driver[pointer - 1] = m_nextDriver[pointer - 1];
}

void CQVBoardWorkTwoTouch::EndStrokesOfLiftedTouches()
{
    const bool up1 = m_status1 == TWO_TOUCH_UP, up2 = m_status2 == TWO_TOUCH_UP;
    if (!up1 && !up2) return;
    // A pointer counts as lifted when any touch it is driven by reports up.
    auto lifted = [up1, up2](int touches) { return ((touches & TOUCHES_1) && up1) || ((touches & TOUCHES_2) && up2); };
    if (lifted(m_driver[0])) EndStrokeOf(1);
    if (lifted(m_driver[1])) EndStrokeOf(2);
    if (up1) m_side1 = 0;
    if (up2) m_side2 = 0;
}

// A touch's side is the held pointer whose driver includes it. If both held pointers include a
// touch, pointer 2 wins because it is looked at last.
void CQVBoardWorkTwoTouch::SidesFromHeldStrokes()
{
    m_side1 = 0;
    m_side2 = 0;
    for (int pointer = 1; pointer <= 2; ++pointer) {
        if (!m_dual.Held(pointer)) continue;
        if (m_driver[pointer - 1] & TOUCHES_1) m_side1 = pointer;
        if (m_driver[pointer - 1] & TOUCHES_2) m_side2 = pointer;
    }
}

void CQVBoardWorkTwoTouch::DispatchSingle()
{
    // Touch 2 alone, or any other status pair, releases the pointer.
    if (m_status1 == TWO_TOUCH_DOWN && m_status2 == TWO_TOUCH_UP) {
        SetPointer1(m_x1, m_y1, TOUCHES_1);
        OnPenDown();
    } else if (m_status1 == TWO_TOUCH_DOWN && m_status2 == TWO_TOUCH_DOWN) {
        // The pointer follows the midpoint: (100,200) and (300,400) give (200,300).
        SetPointer1((m_x1 + m_x2) / 2, (m_y1 + m_y2) / 2, TOUCHES_BOTH);
        OnPenDown();
    } else {
        OnPenUp();
    }
}

void CQVBoardWorkTwoTouch::DispatchDual()
{
    // Each touch drives its own pointer. A status that is neither down nor up leaves that pointer
    // as it was.
    if (m_status1 == TWO_TOUCH_DOWN) {
        SetPointer1(m_x1, m_y1, TOUCHES_1);
        OnPenDown();
    } else if (m_status1 == TWO_TOUCH_UP) {
        SetPointer1(m_x1, m_y1, TOUCHES_1);
        OnPenUp();
    }
    if (m_status2 == TWO_TOUCH_DOWN) {
        SetPointer2(m_x2, m_y2, TOUCHES_2);
        OnPen2Down();
    } else if (m_status2 == TWO_TOUCH_UP) {
        SetPointer2(m_x2, m_y2, TOUCHES_2);
        OnPen2Up();
    }
}

int CQVBoardWorkTwoTouch::ScreenXOf(double x, double y)
{
    const double pt[2] = {x, y};
    return m_pConversion->Convert(pt).x;
}

void CQVBoardWorkTwoTouch::DispatchSplit()
{
    // The line is placed on the screen width, so touches are judged by converted screen x, not
    // board x.
    const SplitLine line = m_dual.LineOn(m_pConversion->GetScreenWidth());
    const bool down1 = m_status1 == TWO_TOUCH_DOWN, down2 = m_status2 == TWO_TOUCH_DOWN;
    const bool up1 = m_status1 == TWO_TOUCH_UP, up2 = m_status2 == TWO_TOUCH_UP;

    if ((down1 && up2) || (up1 && down2)) {
        // One touch alone: it drives the pointer of its side, outside the dead band.
        const bool first = down1;
        const int x = first ? m_x1 : m_x2, y = first ? m_y1 : m_y2;
        const int touches = first ? TOUCHES_1 : TOUCHES_2;
        // other is the side of the lifted touch. If that touch held the pointer this touch now
        // takes, the pointer is released so a fresh stroke starts.
        const int other = first ? m_side2 : m_side1;
        const int sx = ScreenXOf(x, y);
        if (line.Left(sx)) {
            OnPen2Up();
            if (other == 1) OnPenUp();
            SetPointer1(x, y, touches);
            OnPenDown();
            // Sides record which pointer each touch now drives; the lifted touch gets 0. A lone
            // touch in the dead band changes nothing.
            m_side1 = first ? 1 : 0;
            m_side2 = first ? 0 : 1;
        } else if (line.Right(sx)) {
            OnPenUp();
            if (other == 2) OnPen2Up();
            SetPointer2(x, y, touches);
            OnPen2Down();
            m_side1 = first ? 2 : 0;
            m_side2 = first ? 0 : 2;
        }
        return;
    }
    if (down1 && down2) {
        const int sx1 = ScreenXOf(m_x1, m_y1), sx2 = ScreenXOf(m_x2, m_y2);
        // The mean is taken in double so the half is kept: 101 and 102 give 101.5.
        const double meanX = (static_cast<double>(m_x1) + m_x2) / 2, meanY = (static_cast<double>(m_y1) + m_y2) / 2;
        const int side1 = m_side1, side2 = m_side2;
        // With two touches the right side begins just above the line.
        const bool left1 = line.Left(sx1), left2 = line.Left(sx2);
        const bool right1 = line.RightOfLine(sx1), right2 = line.RightOfLine(sx2);
        if (right1 && right2) {
            // Pointer 1 is let go if either touch was driving it, before both touches move to
            // pointer 2.
            if (side1 == 1 || side2 == 1) OnPenUp();
            SetPointer2(meanX, meanY, TOUCHES_BOTH);
            OnPen2Down();
            m_side1 = 2;
            m_side2 = 2;
        } else if (left1 && left2) {
            if (side1 == 2 || side2 == 2) OnPen2Up();
            SetPointer1(meanX, meanY, TOUCHES_BOTH);
            OnPenDown();
            m_side1 = 1;
            m_side2 = 1;
        } else if (left1 && right2) {
            if (side1 == 2) OnPen2Up();
            if (side2 == 1) OnPenUp();
            SetPointer1(m_x1, m_y1, TOUCHES_1);
            OnPenDown();
            SetPointer2(m_x2, m_y2, TOUCHES_2);
            OnPen2Down();
            m_side1 = 1;
            m_side2 = 2;
        } else if (right1 && left2) {
            if (side1 == 1) OnPenUp();
            if (side2 == 2) OnPen2Up();
            // When the touches are crossed, touch 1 (on the right) drives pointer 2 and touch 2
            // drives pointer 1.
            SetPointer2(m_x1, m_y1, TOUCHES_1);
            OnPen2Down();
            SetPointer1(m_x2, m_y2, TOUCHES_2);
            OnPenDown();
            m_side1 = 2;
            m_side2 = 1;
        }
        return;
    }
    // Both lifted, or a status that is neither: both pointers let go.
    OnPenUp();
    OnPen2Up();
    m_side1 = 0;
    m_side2 = 0;
}

void CQVBoardWorkTwoTouch::OnPenDown()
{
    // A sample on a soft side key is used up by the key and never reaches the pointer.
    if (HitSideKey(DevXInt(), DevYInt(), 1)) return;
    LetGoOfOtherDriver(1);
    ConvertDevicePoint();
    if (m_traits.pressAtOnceInDual && ReportMode().dual) {
        PointerAction(MOUSE_PRESS);
        return;
    }
    if (!m_bShowPressure && !m_bGesture) {
        PointerAction(MOUSE_PRESS);
        if (m_traits.printPress) std::printf("OnPressT\n");
        return;
    }
    // The count stops at 4, so every sample after the third presses at once. For samples A, B, C,
    // the third detects the tool and then presses A, B and C in order.
    if (m_pressCount < 4) ++m_pressCount;
    switch (m_pressCount) {
    case 1:
        m_firstPoint = {m_screenX, m_screenY};
        break;
    case 2:
        m_secondPoint = {m_screenX, m_screenY};
        break;
    case 3:
        DetectTool();
        m_pMouse->DoAction(m_firstPoint.x, m_firstPoint.y, MOUSE_PRESS);
        m_pMouse->DoAction(m_secondPoint.x, m_secondPoint.y, MOUSE_PRESS);
        PointerAction(MOUSE_PRESS);
        break;
    default:
        PointerAction(MOUSE_PRESS);
        break;
    }
}

void CQVBoardWorkTwoTouch::DetectTool()
{
    // Reads the extents of the current report, which is the stroke's third sample.
    const int pressValue = TwoTouchPressValue(m_pData);
    std::printf("iPressVal:%d\n", pressValue);
    // The size display takes precedence over tool detection: the size text goes to the client and
    // no tool word is sent.
    if (m_bShowPressure) {
        char text[4];
        TwoTouchSizeText(pressValue, text);
        m_context.Host().SendToClient(text);
        return;
    }
    if (!m_bGesture) return;
    switch (TwoTouchTool(pressValue, m_traits.thresholdFactor, m_value1, m_value2)) {
    case TOUCH_TOOL_PEN:
        m_context.Host().SendToLocalSock("pend", 4);
        break;
    case TOUCH_TOOL_ERASER:
        // The eraser also posts an event to run the board software before its word is sent.
        m_context.Host().PostAppEvent(APP_RUN_BOARD_SOFTWARE);
        m_context.Host().SendToLocalSock("earh", 4);
        break;
    default:
        m_context.Host().SendToLocalSock("moue", 4);
        break;
    }
}

void CQVBoardWorkTwoTouch::OnPenUp()
{
    ReleaseTouch();
    // The count is reset so the next stroke holds back its first samples again.
    m_pressCount = 0;
}

void CQVBoardWorkTwoTouch::LetGoOfStroke(int pointer)
{
    if (pointer == 1)
        OnPenUp();
    else
        OnPen2Up();
}

void CQVBoardWorkTwoTouch::OnPen2Down()
{
    // The point is converted before the side-key check, so a later release uses this sample's
    // screen point.
    const double pt[2] = {m_dev2X, m_dev2Y};
    const ScreenPoint p = m_pConversion->Convert(pt);
    m_screen2X = p.x;
    m_screen2Y = p.y;
    if (HitSideKey(static_cast<int>(m_dev2X), static_cast<int>(m_dev2Y), 2)) return;
    LetGoOfOtherDriver(2);
    PressPointer2(m_screen2X, m_screen2Y);
}

void CQVBoardWorkTwoTouch::OnPen2Up()
{
    ReleasePointer2(m_screen2X, m_screen2Y);
}

void CQVBoardWorkTwoTouch::CaptureOrientPoint()
{
    // The capture takes both touches: the strokes that held pointers end, and a stroke whose tool
    // is not known yet starts afresh after the capture.
    LetGoForCapture(true);
    m_pressCount = 0;
    // A lifted touch 1 resets the orientation tool's touch. Otherwise touch 1's point is captured.
    if (m_status1 == TWO_TOUCH_UP) {
        m_pOrient->ResetTouch();
        return;
    }
    SetPointer1(m_x1, m_y1, TOUCHES_1);
    CaptureSample(m_x1, m_y1);
}

void CQVBoardWorkTwoTouch::DrainCapturedTouch()
{
    // Reads until touch 1 reports up, a read comes up short, a stop is asked for, or 2 s have
    // passed.
    const int64_t end = GetClock().NowMs() + kDrainLimitMs;
    while (!ShouldStop() && GetClock().NowMs() < end) {
        // The buffer is zeroed so a short read leaves no byte from the report before.
        std::memset(m_pData, 0, m_dataLen);
        if (ReadData(m_pData, m_dataLen) != m_dataLen) return;
        if (CheckData() && m_pData[1] == TWO_TOUCH_UP) return;
    }
}

// ---------------------------------------------------------------------------------------------

CQVBoardWorkBase* CreateWorkWOB(const BoardFamily& row)
{
    return new CQVBoardWorkWOB(row);
}

CQVBoardWorkWOB::CQVBoardWorkWOB(const BoardFamily& row) : CQVBoardWorkTwoTouch(row, kWobTraits) {}

bool CQVBoardWorkWOB::Init(CDeviceBase* device)
{
    // Thresholds load first, and a failed base set-up gives false without a start command.
    LoadDriverSet();
    if (!CQVBoardWorkBase::Init(device)) return false;
    // Init runs on the hot-plug thread under the notifier's lock: a board that refuses the start
    // command must not hold it.
    for (int i = 0; i < kStartWrites; ++i) {
        // Up to three writes 100 ms apart. Success needs a whole report written, and a negative
        // result stops the retries. For example, three short writes take about 200 ms of pauses
        // and then give false.
        if (i > 0) GetClock().SleepMs(kStartWritePauseMs);
        const int written = SendStartCommand();
        if (written == TWO_TOUCH_REPORT_LEN) return true;
        if (written < 0) break;
    }
    std::printf("[Server]the board did not take its start command\n");
    return false;
}

// Handlers of the two USB HID boards that report up to two touches at once in 64-byte reports:
// WOB (board type 16) and VUX (10, 11, QVBoardWorkVUX.h). Both are one core, CQVBoardWorkTwoTouch:
// every report goes to one of three dispatchers (one pointer; a local and a remote pointer; a left
// and a right pointer divided at a vertical line of the screen), and the tool (pen, finger,
// eraser) is told from the size of the touch at the third sample of a stroke.
#pragma once

#include <atomic>
#include <cstdint>

#include "Conversion.h"
#include "QVBoardWorkBase.h"

// ---- Report decoding (64 bytes, unsigned, two-byte numbers little-endian) -------------------

enum {
    TWO_TOUCH_REPORT_LEN = 64,
    TWO_TOUCH_DOWN = 7,  // touch status: touching
    TWO_TOUCH_UP = 0,    // touch status: not touching (any other value is neither)
};

// One touch record: status, board point and the two extents of the touch.
struct TouchRecord {
    int status;
    int x;
    int y;
    int extentA;
    int extentB;
};

// Touch 1 (bytes 1, 3-10) and touch 2 (bytes 11, 13-20) of a report.
TouchRecord TwoTouchRecord(const uint8_t* report, int touch);
// The size value of the tool detection: the extents of touch 1, plus those of touch 2 when it
// touches, halved and divided by 10.
int TwoTouchPressValue(const uint8_t* report);
// The text the touch-recognition tool is shown for a size value: three characters at most.
void TwoTouchSizeText(int pressValue, char out[4]);

// What the tool detection decides for a size value: the compared value is factor x pressValue.
enum TouchTool {
    TOUCH_TOOL_PEN = 0,     // below the lower threshold: "pend"
    TOUCH_TOOL_ERASER = 1,  // above the upper threshold: the whiteboard application, "earh"
    TOUCH_TOOL_FINGER = 2,  // between: "moue"
};
int TwoTouchTool(int pressValue, int factor, int lower, int upper);

// ---- The core ---------------------------------------------------------------------------------

// Where the two twins differ outside their own Init and commands.
struct TwoTouchTraits {
    uint8_t reportId;        // byte 0 of every report of the board
    int thresholdFactor;     // the size value is compared with the thresholds times this
    bool pressAtOnceInDual;  // in dual mode the first sample presses, without tool detection
    bool printPress;         // "OnPressT" for every press without tool detection
};

class CQVBoardWorkTwoTouch : public CQVBoardWorkBase {
public:
    CQVBoardWorkTwoTouch(const BoardFamily& row, const TwoTouchTraits& traits);

    bool ParseData() override;
    bool CheckData() override;
    int GetDataType() override { return DATA_OTHER; }
    void OnPenDown() override;
    void OnPen2Down() override;
    void OnPenUp() override;
    void OnPen2Up() override;
    bool DoCommand(int cmd, int arg) override;

    // One pointer: touch 1, or the midpoint of both touches.
    void DispatchSingle();
    // Touch 1 drives the local pointer, touch 2 the remote one.
    void DispatchDual();
    // Left of the split line the local pointer, right of it the remote one.
    void DispatchSplit();
    // A report in a capture mode: touch 1 is the sample.
    void CaptureOrientPoint();
    // The thresholds and the detection switch of the section's DriverSet; always true.
    bool LoadDriverSet();

    bool IsShowingSizes() const { return m_bShowPressure; }

protected:
    // Check, parse, then the dispatcher of the mode.
    void ProcessReport(bool handKeys) override;
    // The dispatcher of the mode, for a checked and parsed report.
    void DispatchParsed();
    // The rest of the captured touch: reports are dropped until touch 1 lifts, a read fails, the
    // loop is asked to end, or 2 s have passed.
    void DrainCapturedTouch() override;
    // Pointer 1's stroke also ends its tool detection.
    void LetGoOfStroke(int pointer) override;

    const TwoTouchTraits m_traits;

    // Tool detection (DriverSet), reloaded on the main thread.
    std::atomic<int> m_bGesture;
    std::atomic<int> m_value1;
    std::atomic<int> m_value2;
    std::atomic<bool> m_bShowPressure;

    // The stroke of pointer 1 while the tool is not known: its samples so far (up to 4: every
    // sample from the fourth on presses alike) and the screen points of the first two.
    int m_pressCount;
    ScreenPoint m_firstPoint;
    ScreenPoint m_secondPoint;

    // The two touch records of the last parsed report.
    int m_x1, m_y1, m_status1;
    int m_x2, m_y2, m_status2;

    // Split mode: the pointer touch 1 and touch 2 drive (0 none, 1 left, 2 right); the handler's
    // thread only. After a change of mode, what the strokes that kept their pointers hold.
    int m_side1;
    int m_side2;

    // Pointer 2's board point.
    double m_dev2X, m_dev2Y;

    // The touches (TOUCHES_* bits) behind the stroke of pointer 1 and 2, that pressed or dragged it
    // last or (pointer 1) gave its held-back samples, and behind the point a dispatcher has just
    // given the pointer. A pointer is moved only by the touches that pressed it; in single mode
    // touch 1 and the midpoint of both touches are one driver. The handler's thread only.
    enum { TOUCHES_1 = 1, TOUCHES_2 = 2, TOUCHES_BOTH = 3 };
    int m_driver[2];
    int m_nextDriver[2];

private:
    // The size of the touch decides the tool, or is shown to the touch-recognition tool.
    void DetectTool();
    // Screen x of a board point.
    int ScreenXOf(double x, double y);
    // A pointer's next point and the touches it comes from.
    void SetPointer1(double x, double y, int touches);
    void SetPointer2(double x, double y, int touches);
    // Whether touches may go on with a stroke that other touches began.
    bool SameDriver(int held, int touches) const;
    // The pointer's stroke ends where it is, or its held-back samples are dropped.
    void EndStrokeOf(int pointer);
    // A stroke of other touches than the ones about to drive the pointer ends; these touches become
    // the pointer's.
    void LetGoOfOtherDriver(int pointer);
    // After a report: a stroke whose touch lifted ends where it is, held-back samples go with their
    // touch, and a lifted touch drives no side.
    void EndStrokesOfLiftedTouches();
    // After a change of mode: each touch's side is the pointer its stroke still holds.
    void SidesFromHeldStrokes();
};

// ---- WOB --------------------------------------------------------------------------------------

// The factory of the board-type table.
CQVBoardWorkBase* CreateWorkWOB(const BoardFamily& row);

class CQVBoardWorkWOB : public CQVBoardWorkTwoTouch {
public:
    // Without a row: the WOB board's (type 16).
    explicit CQVBoardWorkWOB(const BoardFamily& row = *BoardFamilyOf(16));

    // The thresholds, the base set-up, then the start command until the board takes it whole
    // (at most three writes, 100 ms apart; a failed write ends at once): false when it never did.
    bool Init(CDeviceBase* device) override;
};

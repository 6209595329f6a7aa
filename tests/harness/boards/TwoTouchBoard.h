// The two-touch boards WOB and VUX: descriptions, report encoders, and the hub they sit behind.
// A report is 64 bytes as the board's hidraw node delivers them, its report id (1 WOB, 5 VUX)
// first, then two touch records.
#pragma once

#include <memory>
#include <string>

#include "BoardDescription.h"

namespace qvboards {

class Board;
class Testbed;

enum : uint8_t {
    WOB_REPORT_ID = 1,
    VUX_REPORT_ID = 5,
    TOUCH_DOWN = 7,  // a touch record's status: touching
    TOUCH_UP = 0,    // not touching
};

// VUX pen-tray key codes (in touch 1's status byte).
enum : uint8_t {
    VUX_TRAY_BLUE = 0x0A,
    VUX_TRAY_RED = 0x0B,
    VUX_TRAY_GREEN = 0x0C,
    VUX_TRAY_FOURTH = 0x0D,  // the eraser or the fourth pen
};

// One touch record: status, board point, the two extents of the touch.
struct Touch {
    uint8_t status;
    int x, y;
    int extentA, extentB;
};
constexpr Touch kNoTouch = {TOUCH_UP, 0, 0, 0, 0};
// A touching record at (x, y) whose extents add up to size.
inline Touch TouchAt(int x, int y, int size = 40)
{
    return {TOUCH_DOWN, x, y, size / 2, size - size / 2};
}
inline Touch Lifted(int x, int y)
{
    return {TOUCH_UP, x, y, 0, 0};
}

// A 64-byte report of the two records.
Bytes TwoTouchReport(uint8_t reportId, const Touch& touch1, const Touch& touch2 = kNoTouch);
// A VUX pen-tray key report.
Bytes VuxTrayReport(uint8_t code);
// The start commands the boards expect (64 bytes each).
Bytes WobStartCommand();
Bytes VuxStartCommand();

// The boards of the service's test link: WOB 1314:F016, VUX 1314:F010 and 1314:F011.
extern const BoardDescription kWobBoard;
extern const BoardDescription kVuxBoard;
extern const BoardDescription kVuxDualBoard;

// A USB hub (without an interface) at the top of the testbed; its sysfs path. The two-touch
// boards are worked only behind the hub 1314:1055.
std::string AddHub(Testbed& tb, const std::string& name, const std::string& pid = "1055");
// A two-touch board below a hub, not yet plugged: its reports go out as they are, with no
// prefix in front. (The hub and plug helpers are in the emulator library, qvboards.)
std::unique_ptr<Board> NewTwoTouchBoard(Testbed& tb, const BoardDescription& board, const std::string& hubSysPath,
                                        const std::string& name);

}  // namespace qvboards

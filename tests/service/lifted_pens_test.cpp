// Rules that every family keeps, whatever its pens did and whenever the whiteboard application's
// dual commands came: once every pen or touch has lifted and the pending timed releases have run
// out, no pointer is pressed; on the second-pen link every stroke begins with a press and ends with
// a release; every pen, side or half of the screen that the mode gives a pointer still answers
// a fresh stroke with a press and a release of that pointer; and on the way, a pressed pointer is
// moved only by the pen or touch that pressed it (or by what the family makes one driver: the
// midpoint of two touches, both pens of one pointer in single mode), never after that pen lifted.
//
// Seeded random sequences of reports and commands, a few hundred per family and starting mode, are
// played through the handler of each family in the table. They hold what real boards and users
// make as well: lifts reported away from the pen's last point, two pens a few pixels apart, touches
// on soft side keys, the camera listing the second spot first, captures begun and ended at any
// moment, second-pen links that connect late and drop what comes before, and an application that
// stops reading its link for a while. A sequence that breaks a rule is made shorter by dropping one
// event at a time while it still breaks it, and printed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "GaBoard.h"
#include "HeBoard.h"
#include "MoBoard.h"
#include "QVBoardWorkGAPD.h"
#include "QVBoardWorkHE.h"
#include "QVBoardWorkMO.h"
#include "QVBoardWorkMOD.h"
#include "QVBoardWorkNY.h"
#include "QVBoardWorkVU.h"
#include "QVBoardWorkVUX.h"
#include "QVBoardWorkWOB.h"
#include "TwoTouchBoard.h"
#include "VuBoard.h"
#include "handler_fixture.h"

namespace {

using namespace handlertest;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// ---- Sequences ---------------------------------------------------------------------------------

enum EventKind {
    EV_TOUCH,    // a pen touches, or goes on touching, at (x, y)
    EV_AUTO,     // a touch whose end the board does not report (the two-pen pressure board's 'b')
    EV_LIFT,     // the pen lifts; the board reports it at (x, y)
    EV_COMMAND,  // a command of the whiteboard application or a tool
    EV_TIMERS,   // time passes: the armed timed releases run
    EV_CONNECT,  // the second-pen link opened last connects (when links connect late)
    EV_STALL,    // the whiteboard application stops reading the link (arg 1) or reads again (0)
};

struct Event {
    EventKind kind;
    int pen;  // 0 or 1
    int x, y; // board (or camera) point
    int cmd, arg;
    bool swapped;  // the camera lists the second spot first
};

const char* CommandName(int cmd)
{
    switch (cmd) {
    case CMD_START_DUAL: return "StartDual";
    case CMD_START_DUAL_SPLIT: return "StartDualSplit";
    case CMD_SHUTDOWN_DUAL: return "ShutDownDual";
    case CMD_WORK_RECT: return "WorkRect";
    case CMD_ORIENT: return "capture: orientation";
    case CMD_SIDEKEY_PLACE: return "capture: side keys";
    case CMD_END_CAPTURE: return "capture ends";
    default: return "?";
    }
}

// The screen x of a board x with the fixture's calibration (board 1000, 2000, 3000 are x 40.96,
// 512, 983.04), and back.
double ScreenXOf(int boardX)
{
    return 40.96 + (boardX - 1000) * 0.47104;
}
int BoardXOf(double screenX)
{
    return static_cast<int>(1000 + (screenX - 40.96) / 0.47104 + 0.5);
}
double ScreenYOf(int boardY)
{
    return 30.72 + (boardY - 1000) * 0.35328;
}

// Soft side keys: "anew" of the left column (key 0) and of the right one (key 14), at these board
// points. The camera board's keys lie at the screen points of these.
constexpr int kSideKeys[2][3] = {{0, 1150, 1150}, {14, 2850, 2850}};

std::string Describe(const Event& e)
{
    std::ostringstream s;
    switch (e.kind) {
    case EV_TOUCH: s << "pen " << e.pen + 1 << " touches " << e.x << "," << e.y; break;
    case EV_AUTO: s << "pen " << e.pen + 1 << " 'b' " << e.x << "," << e.y; break;
    case EV_LIFT: s << "pen " << e.pen + 1 << " lifts " << e.x << "," << e.y; break;
    case EV_COMMAND: s << CommandName(e.cmd) << " " << e.arg; break;
    case EV_TIMERS: s << "timed releases run"; break;
    case EV_CONNECT: s << "the second-pen link connects"; break;
    case EV_STALL: s << (e.arg ? "the application stops reading the link" : "the application reads the link again"); break;
    }
    if (e.kind == EV_TOUCH || e.kind == EV_AUTO || e.kind == EV_LIFT)
        s << " (screen " << static_cast<int>(ScreenXOf(e.x)) << "," << static_cast<int>(ScreenYOf(e.y)) << ")";
    if (e.swapped) s << ", the second spot listed first";
    return s.str();
}

enum PenState { PEN_UP, PEN_DOWN, PEN_AUTO };
struct Pen {
    PenState state = PEN_UP;
    int x = 2000, y = 2000;
};
using Pens = std::array<Pen, 2>;

// The pens after an event.
void Apply(Pens& pens, const Event& e)
{
    switch (e.kind) {
    case EV_TOUCH:
    case EV_AUTO:
        pens[e.pen].state = e.kind == EV_TOUCH ? PEN_DOWN : PEN_AUTO;
        pens[e.pen].x = e.x;
        pens[e.pen].y = e.y;
        break;
    case EV_LIFT:
        pens[e.pen].state = PEN_UP;
        pens[e.pen].x = e.x;
        pens[e.pen].y = e.y;
        break;
    case EV_TIMERS:
        // A touch that reports no end is over once its release has run.
        for (Pen& p : pens)
            if (p.state == PEN_AUTO) p.state = PEN_UP;
        break;
    default: break;
    }
}

// ---- What drives a pressed pointer -------------------------------------------------------------

// A pen (or touch), the midpoint of both, or, where a family's single mode makes them one driver of
// its one pointer, any of them.
enum DriverBits : unsigned { BY_PEN1 = 1, BY_PEN2 = 2, BY_MEAN = 4, BY_ONE = 8 };

// How far a pointer may lie outside the points of its driver: the filters truncate, and the camera's
// tracker may swap two spots a few pixels apart.
constexpr int kSlack = 8;

// The screen points a driver has made since its touch began.
struct Box {
    bool empty = true;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    void Add(int x, int y)
    {
        if (empty) {
            x0 = x1 = x;
            y0 = y1 = y;
            empty = false;
            return;
        }
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    bool Holds(int x, int y) const
    {
        return !empty && x >= x0 - kSlack && x <= x1 + kSlack && y >= y0 - kSlack && y <= y1 + kSlack;
    }
};

// The drivers of the moment: which are touching (a pen that lifts still is while its lift is looked
// at), where each is and where each has been since its touch began. The one driver of a family's
// single mode touches while any of its drivers does, and has been wherever they have.
constexpr int kDrivers = 4;
struct Drivers {
    Box box[kDrivers];
    bool down[kDrivers] = {false, false, false, false};
    bool placed[kDrivers] = {false, false, false, false};
    int x[kDrivers] = {0, 0, 0, 0}, y[kDrivers] = {0, 0, 0, 0};
    bool single = true;      // no dual mode
    unsigned oneDriver = 0;  // the drivers the family's single mode makes one
    int swapWithin = -1;     // two pens this close on both axes may swap (the camera's tracker)

    // A driver touches (begun: its touch begins with this point), at a point if it has one.
    void Touch(int d, bool begun, bool placedNow, int px, int py)
    {
        if (begun || !down[d]) box[d] = Box();
        down[d] = true;
        placed[d] = placedNow;
        if (!placedNow) return;
        x[d] = px;
        y[d] = py;
        box[d].Add(px, py);
    }
    // The drivers touching that have been at a point (the one driver in single mode only).
    unsigned At(int px, int py) const
    {
        unsigned by = 0;
        for (int d = 0; d < kDrivers; ++d)
            if (down[d] && box[d].Holds(px, py) && (d != 3 || single)) by |= 1u << d;
        return by;
    }
};

// ---- Families: how their reports carry the pens ------------------------------------------------

// Families whose reports carry one pen each give Report (one pen, no 'b' touches, unless they say
// otherwise); those whose reports carry both touches at once give Whole. kOneDriver: the drivers
// that the family's single mode makes one driver of its pointer.
struct PenReports {
    static constexpr int kPens = 1;
    static constexpr bool kWhole = false;
    static constexpr bool kAuto = false;
    static constexpr unsigned kOneDriver = 0;
    static constexpr bool kToolDetection = false;
    static constexpr int kSwapWithin = -1;
};
struct WholeReports {
    static constexpr int kPens = 2;
    static constexpr bool kWhole = true;
    static constexpr bool kAuto = false;
    static constexpr unsigned kOneDriver = 0;
    static constexpr bool kToolDetection = false;
    static constexpr int kSwapWithin = -1;
};
struct Ga : PenReports {
    using Handler = CQVBoardWorkGA;
    static constexpr int kType = 0;
    static Bytes Report(int, const Event& e, bool)
    {
        return qvboards::GaReport(e.kind == EV_LIFT ? qvboards::GA_PEN_UP : qvboards::GA_PEN_DOWN, e.x, e.y);
    }
};
struct Gapd : PenReports {
    using Handler = CQVBoardWorkGAPD;
    static constexpr int kType = 1;
    static constexpr int kPens = 2;
    static constexpr unsigned kOneDriver = BY_PEN1 | BY_PEN2;
    static Bytes Report(int pen, const Event& e, bool)
    {
        return qvboards::GapdReport(e.kind == EV_LIFT ? qvboards::GAPD_PEN_UP : qvboards::GAPD_PEN_DOWN, e.x, e.y,
                                    pen == 0 ? qvboards::GA_FIRST_PEN : qvboards::GA_SECOND_PEN);
    }
};
struct Mo : PenReports {
    using Handler = CQVBoardWorkMO;
    static constexpr int kType = 2;
    static Bytes Report(int, const Event& e, bool)
    {
        return qvboards::MoReport(e.kind == EV_LIFT ? qvboards::MO_PEN_UP : qvboards::MO_PEN_DOWN, e.x, e.y);
    }
};
struct Mod : PenReports {
    using Handler = CQVBoardWorkMOD;
    static constexpr int kType = 4;
    static constexpr int kPens = 2;
    static constexpr bool kAuto = true;
    static constexpr unsigned kOneDriver = BY_PEN1 | BY_PEN2;
    static Bytes Report(int pen, const Event& e, bool)
    {
        const uint8_t type = e.kind == EV_LIFT   ? qvboards::MO_PEN_UP
                             : e.kind == EV_AUTO ? qvboards::MOD_PEN_AUTO
                                                 : qvboards::MO_PEN_DOWN;
        return qvboards::MoReport(type, e.x, e.y, pen == 0 ? qvboards::MOD_FIRST_PEN : qvboards::MOD_SECOND_PEN);
    }
};
struct Vu : PenReports {
    using Handler = CQVBoardWorkVU;
    static constexpr int kType = 7;
    // The first sample of a touch is the one that tells the tool, the rest press or drag.
    static Bytes Report(int, const Event& e, bool first)
    {
        const uint8_t type = e.kind == EV_LIFT ? qvboards::VU_PEN_UP
                             : first           ? qvboards::VU_TOUCH_FIRST
                             : (e.x + e.y) % 5 == 0 ? qvboards::VU_TOUCH_SECOND
                                                    : qvboards::VU_TOUCH;
        return qvboards::VuTouchReport(type, e.x, e.y, 5);
    }
};
struct He : PenReports {
    using Handler = CQVBoardWorkHE;
    static constexpr int kType = 12;
    static Bytes Report(int, const Event& e, bool)
    {
        return qvboards::HeReportAt(e.kind == EV_LIFT ? qvboards::HE_PEN_UP : qvboards::HE_PEN_DOWN, e.x, e.y, 90);
    }
};
template <int Type>
struct TwoTouch : WholeReports {
    using Handler = std::conditional_t<Type == 16, CQVBoardWorkWOB, CQVBoardWorkVUX>;
    static constexpr int kType = Type;
    // One pointer follows touch 1, and the midpoint while touch 2 is down too.
    static constexpr unsigned kOneDriver = BY_PEN1 | BY_MEAN;
    static constexpr bool kToolDetection = true;
    static Bytes Whole(const Pens& pens, bool)
    {
        auto touch = [](const Pen& p) {
            return p.state == PEN_UP ? qvboards::Lifted(p.x, p.y) : qvboards::TouchAt(p.x, p.y);
        };
        return qvboards::TwoTouchReport(Type == 16 ? qvboards::WOB_REPORT_ID : qvboards::VUX_REPORT_ID,
                                        touch(pens[0]), touch(pens[1]));
    }
};
using Wob = TwoTouch<16>;
using Vux = TwoTouch<10>;
struct Ny : WholeReports {
    using Handler = CQVBoardWorkNY;
    static constexpr int kType = 13;
    // The tracker tells spots apart by where they were: two within its gate of each other may swap.
    static constexpr int kSwapWithin = 60;
    // A pen that is not seen is no point of the record (as after its released record). The camera
    // lists the spots in no fixed order.
    static Bytes Whole(const Pens& pens, bool swapped)
    {
        CameraPointRecord r{0, 0, CAMERA_POINT_NONE, 0, 0, CAMERA_POINT_NONE};
        const Pen& first = pens[swapped ? 1 : 0];
        const Pen& second = pens[swapped ? 0 : 1];
        if (first.state != PEN_UP) {
            r.x1 = first.x;
            r.y1 = first.y;
            r.state1 = CAMERA_POINT_DOWN;
        }
        if (second.state != PEN_UP) {
            r.x2 = second.x;
            r.y2 = second.y;
            r.state2 = CAMERA_POINT_DOWN;
        }
        Bytes b(sizeof r);
        std::memcpy(b.data(), &r, sizeof r);
        return b;
    }
};

// ---- What the pointers did ---------------------------------------------------------------------

// Follows the desktop pointer and the second-pen link as the handler drives them, and notes the
// first thing that breaks a rule.
class Observer {
public:
    void Desktop(const Log& calls, const Drivers& drivers)
    {
        for (const std::string& c : calls) {
            if (c == "ldown") {
                if (!m_desktopPressed) Press(0, drivers);
                m_desktopPressed = true;
                ++m_desktopPresses;
            } else if (c == "lup") {
                m_desktopPressed = false;
                m_pointer[0].pressed = false;
            } else if (c.rfind("move ", 0) == 0) {
                MoveTo(0, c.substr(5), drivers);
            }
        }
    }
    void Host(const Log& calls, const Drivers& drivers)
    {
        for (const std::string& c : calls) {
            // A link that stalled ends with the peer's pointer as it was: its end is the peer's release.
            if (c.rfind("open dual", 0) == 0) {
                if (m_linkOpen && m_remotePressed && !m_stalled)
                    Fail("the link was replaced while pointer 2 was pressed: no release on it");
                m_linkOpen = true;
                m_remotePressed = false;
                m_pointer[1].pressed = false;
            } else if (c == "close dual") {
                if (m_linkOpen && m_remotePressed && !m_stalled)
                    Fail("the link closed while pointer 2 was pressed: no release on it");
                m_linkOpen = false;
                m_remotePressed = false;
                m_pointer[1].pressed = false;
            } else if (c.rfind("dual 0 ", 0) == 0) {
                if (!m_linkOpen) Fail("pointer 2 pressed with no link");
                if (m_remotePressed) Fail("pointer 2 pressed again on a link where it is pressed");
                MoveTo(1, c.substr(7), drivers);
                Press(1, drivers);
                m_remotePressed = true;
                ++m_remotePresses;
            } else if (c.rfind("dual 1 ", 0) == 0) {
                MoveTo(1, c.substr(7), drivers);
            } else if (c.rfind("dual 2 ", 0) == 0) {
                if (!m_remotePressed) Fail("pointer 2 released on a link that saw no press");
                m_remotePressed = false;
                m_pointer[1].pressed = false;
            } else if (c.rfind("arm ", 0) == 0 || c.rfind("cancel ", 0) == 0) {
                const bool arm = c[0] == 'a';
                const size_t at = c.find(' ');
                const int pointer = c[at + 1] - '0';
                const unsigned generation = static_cast<unsigned>(std::stoul(c.substr(c.find('#') + 1)));
                if (pointer == 0 || pointer == 1) {
                    if (arm) {
                        m_armed[pointer] = true;
                        m_armedGeneration[pointer] = generation;
                    } else {
                        m_armed[pointer] = false;
                    }
                }
            }
        }
    }
    void Fail(const std::string& why)
    {
        if (m_failure.empty()) m_failure = why;
    }
    // The pens or touches of `lifted` have lifted: what they pressed has no driver left in them.
    void Lifted(unsigned lifted)
    {
        for (Pointer& p : m_pointer) p.by &= ~lifted;
    }
    // The drivers made new points: a pointer they may be moving may go there (the one driver's are
    // those of the drivers it is made of).
    void Reach(const Drivers& drivers)
    {
        for (Pointer& p : m_pointer) {
            if (!p.pressed) continue;
            for (int d = 0; d < kDrivers; ++d) {
                if (!(p.by & (1u << d))) continue;
                for (int k = 0; k < 3; ++k) {
                    const bool of = d == 3 ? (drivers.oneDriver & (1u << k)) != 0 : k == d;
                    if (of && drivers.placed[k]) p.reach[d].Add(drivers.x[k], drivers.y[k]);
                }
            }
        }
    }
    // Two pens so close that they may have swapped: what one drives the other may drive on.
    void MaySwap(const Drivers& drivers)
    {
        for (Pointer& p : m_pointer) {
            if (!p.pressed) continue;
            const unsigned pens = p.by & (BY_PEN1 | BY_PEN2);
            if (pens == BY_PEN1) Take(p, BY_PEN2, drivers);
            if (pens == BY_PEN2) Take(p, BY_PEN1, drivers);
        }
    }
    // The dual mode changed. Outside single mode the drivers it makes one are not one: a stroke of
    // the one driver goes on with those of them that touch; in single mode they are one again.
    void ModeChanged(const Drivers& drivers)
    {
        for (Pointer& p : m_pointer) {
            if (!p.pressed) continue;
            if (drivers.single) {
                if (p.by & drivers.oneDriver) Take(p, BY_ONE, drivers);
                continue;
            }
            if (!(p.by & BY_ONE)) continue;
            p.by &= ~BY_ONE;
            for (int d = 0; d < kDrivers; ++d) {
                const unsigned bit = 1u << d;
                if ((drivers.oneDriver & bit) && drivers.down[d] && !(p.by & bit)) Take(p, bit, drivers);
            }
        }
    }

    // A pointer's place and, while it is pressed, the drivers that may still be moving it, each
    // with the points it may move it to: where the pointer was when the driver took it, and where
    // the driver has been since (the pointer's filters give points between these).
    struct Pointer {
        bool pressed = false;
        int x = 0, y = 0;
        unsigned by = 0;
        Box reach[kDrivers];
    };
    static void Take(Pointer& p, unsigned bit, const Drivers& drivers)
    {
        const int d = bit == BY_PEN1 ? 0 : bit == BY_PEN2 ? 1 : bit == BY_MEAN ? 2 : 3;
        p.by |= bit;
        p.reach[d] = drivers.box[d];
        p.reach[d].Add(p.x, p.y);
    }
    static const char* Name(int pointer) { return pointer == 0 ? "X button 1" : "pointer 2"; }
    void Press(int pointer, const Drivers& drivers)
    {
        Pointer& p = m_pointer[pointer];
        p.pressed = true;
        p.by = 0;
        const unsigned at = drivers.At(p.x, p.y);
        for (int d = 0; d < kDrivers; ++d)
            if (at & (1u << d)) Take(p, 1u << d, drivers);
        if (p.by == 0) Fail(std::string(Name(pointer)) + " pressed at " + Where(p.x, p.y) + ", where no pen has been");
    }
    void MoveTo(int pointer, const std::string& xy, const Drivers& drivers)
    {
        Pointer& p = m_pointer[pointer];
        const size_t comma = xy.find(',');
        const int x = std::stoi(xy.substr(0, comma)), y = std::stoi(xy.substr(comma + 1));
        if (p.pressed && (x != p.x || y != p.y)) {
            unsigned by = 0;
            for (int d = 0; d < kDrivers; ++d)
                if ((p.by & (1u << d)) && p.reach[d].Holds(x, y)) by |= 1u << d;
            if (by == 0)
                Fail(std::string(Name(pointer)) + " dragged from " + Where(p.x, p.y) + " to " + Where(x, y) +
                     (p.by == 0 ? ": the pen that pressed it has lifted" : ", where the pen that pressed it was not"));
            p.by = by;
        }
        p.x = x;
        p.y = y;
    }
    static std::string Where(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

    Pointer m_pointer[2];
    bool m_stalled = false;  // the whiteboard application reads nothing of the link
    bool m_desktopPressed = false;
    bool m_linkOpen = false;
    bool m_remotePressed = false;
    int m_desktopPresses = 0;
    int m_remotePresses = 0;
    bool m_armed[2] = {false, false};
    unsigned m_armedGeneration[2] = {0, 0};
    std::string m_failure;
};

// ---- The test ---------------------------------------------------------------------------------

constexpr int kSequencesPerMode = 200;
constexpr int kEventsPerSequence = 40;

enum StartMode { START_SINGLE, START_DUAL_MODE, START_SPLIT_MODE };

template <class F>
class LiftedPens : public HandlerTest<typename F::Handler, F::kType> {
protected:
    using Base = HandlerTest<typename F::Handler, F::kType>;

    // Every sequence sets a handler up afresh, which reads the configuration file a few times and
    // writes it (synced) at its start and end: the file keeps only what this family's handler reads
    // (the programs never add an element, and read a missing one as its default), in a folder in
    // memory when there is one.
    void SetUp() override
    {
        Base::SetUp();
        std::string xml = this->install.Config();
        for (size_t at; (at = xml.find("<!--")) != std::string::npos;) {
            const size_t end = xml.find("-->", at);
            xml.erase(at, end == std::string::npos ? std::string::npos : end + 3 - at);
        }
        std::string kept;
        size_t from = 0;
        for (size_t at; (at = xml.find("<QVBoardWork", from)) != std::string::npos;) {
            const size_t nameEnd = xml.find('>', at);
            const std::string name = xml.substr(at + 1, nameEnd - at - 1);
            const std::string close = "</" + name + ">";
            const size_t closeAt = xml.find(close, nameEnd);
            if (nameEnd == std::string::npos || closeAt == std::string::npos) break;
            const size_t end = closeAt + close.size();
            kept += xml.substr(from, at - from);
            if (name == this->Section()) kept += xml.substr(at, end - at);
            from = end;
        }
        kept += xml.substr(from);
        char dir[] = "/dev/shm/qvlifted.XXXXXX";
        if (mkdtemp(dir) && mkdir((std::string(dir) + "/Config").c_str(), 0755) == 0 && chdir(dir) == 0)
            m_memoryDir = dir;
        qvtest::WriteFile(QV_CONFIG_FILE, kept);
        StoreKeys();
    }
    // The two soft keys on; the camera board's where their board points lie on the screen. Keys 26
    // and 27, far off, give the families that size the keys from their gaps a size of 50.
    void StoreKeys()
    {
        DoublePair keys[28];
        for (DoublePair& k : keys) k = {-100000, -100000};
        keys[27] = {-100000, -100000 + 450};
        for (const auto& k : kSideKeys) {
            keys[k[0]] = F::kType == 13 ? DoublePair{ScreenXOf(k[1]), ScreenYOf(k[2])} : DoublePair{double(k[1]), double(k[2])};
        }
        this->SetConfigInt("Flag", "Enable_Soft_Sidekey", 1);
        CConfigXML cfg;
        ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
        ASSERT_TRUE(cfg.SetDoublePairList(this->Section(), "HOTKEY", "key", 28, keys));
        ASSERT_TRUE(cfg.Save());
        cfg.Close();
    }
    void TearDown() override
    {
        Base::TearDown();
        if (m_memoryDir.empty()) return;
        if (chdir(this->install.Dir().c_str()) != 0) ADD_FAILURE() << "back to " << this->install.Dir();
        std::error_code ignored;
        std::filesystem::remove_all(m_memoryDir, ignored);
    }
    std::string m_memoryDir;
    bool m_toolDetection = false;

    // How a sequence's handler is set up. lateLinks: each second-pen link connects only at an
    // EV_CONNECT. toolDetection: the first samples of a stroke wait for the tool (two-touch boards).
    struct Setup {
        bool lateLinks = false;
        bool toolDetection = false;
    };

    // A handler set up over the queue device; the VU board has closed its handshake.
    Probe<typename F::Handler>& Fresh(const Setup& setup)
    {
        // No link of an earlier sequence is left open.
        this->host.CloseDualSock();
        this->host.lateLinks = setup.lateLinks;
        this->host.stalled = false;
        if (F::kToolDetection && setup.toolDetection != m_toolDetection) {
            this->SetConfigInt("DriverSet", "GESTURE_T", setup.toolDetection ? 1 : 0);
            m_toolDetection = setup.toolDetection;
        }
        if (F::kType == 7) {
            this->work.reset(new Probe<typename F::Handler>(this->Row()));
            this->dev = new QueueDevice(F::kType, false);
            this->queue = this->dev->queue;
            // Anything sent before, then the board's answer that closes the handshake.
            this->queue->push_back(Bytes{});
            this->queue->push_back(qvboards::VuFrame(qvboards::VU_REPLY_DONE, {}));
            EXPECT_TRUE(this->work->Init(this->dev));
            this->host.Clear();
            this->queue->clear();
            return *this->work;
        }
        return this->Make();
    }

    const DualPointerSteps& Dual() const { return this->Row().dual; }

    // ---- Playing a sequence ----

    struct Run {
        Observer seen;
        Pens pens;
        Drivers drivers;
        bool stalled = false;  // the link stalled at some point
    };

    // The reports of an event (pens: before it).
    std::vector<Bytes> ReportsOf(const Pens& before, const Event& e)
    {
        std::vector<Bytes> out;
        if (e.kind == EV_COMMAND || e.kind == EV_TIMERS) return out;
        Pens after = before;
        Apply(after, e);
        if constexpr (F::kWhole) {
            out.push_back(F::Whole(after, e.swapped));
        } else {
            out.push_back(F::Report(e.pen, e, before[e.pen].state == PEN_UP));
        }
        return out;
    }

    void Look(Run& run)
    {
        run.seen.Desktop(this->Mouse(), run.drivers);
        run.seen.Host(this->Host(), run.drivers);
    }

    // Where the pens are after an event, before its pointer actions are looked at: a pen that lifts
    // is still the driver of what its lift does.
    void Follow(Run& run, const Pens& before)
    {
        Drivers& d = run.drivers;
        int sx = 0, sy = 0;
        bool anyOne = false;
        for (int p = 0; p < 2; ++p) {
            const Pen& pen = run.pens[p];
            if (pen.x == before[p].x && pen.y == before[p].y && pen.state == before[p].state) {
                d.placed[p] = false;
                continue;
            }
            if (pen.state == PEN_UP && before[p].state == PEN_UP) continue;
            const bool placed = this->work->ScreenOf(pen.x, pen.y, &sx, &sy);
            d.Touch(p, before[p].state == PEN_UP, placed, sx, sy);
        }
        const bool both = run.pens[0].state != PEN_UP && run.pens[1].state != PEN_UP;
        d.placed[2] = false;
        if (both) {
            const double mx = (run.pens[0].x + run.pens[1].x) / 2.0, my = (run.pens[0].y + run.pens[1].y) / 2.0;
            const bool begun = before[0].state == PEN_UP || before[1].state == PEN_UP;
            const bool placed = this->work->ScreenOf(mx, my, &sx, &sy);
            d.Touch(2, begun, placed, sx, sy);
        }
        // The one driver has been wherever its drivers are now.
        for (int k = 0; k < 3; ++k) anyOne = anyOne || ((d.oneDriver & (1u << k)) && d.down[k]);
        if (anyOne) {
            d.Touch(3, !d.down[3], false, 0, 0);
            for (int k = 0; k < 3; ++k)
                if ((d.oneDriver & (1u << k)) && d.down[k] && d.placed[k]) d.box[3].Add(d.x[k], d.y[k]);
        }
        run.seen.Reach(d);
        if (d.swapWithin >= 0 && d.down[0] && d.down[1] && std::abs(d.x[0] - d.x[1]) <= d.swapWithin &&
            std::abs(d.y[0] - d.y[1]) <= d.swapWithin)
            run.seen.MaySwap(d);
    }

    // After an event's pointer actions: the pens that lifted drive nothing more, and a change of
    // the dual mode changes what the family makes one driver.
    void Settle(Run& run)
    {
        Drivers& d = run.drivers;
        unsigned lifted = 0;
        for (int p = 0; p < 2; ++p) {
            if (!d.down[p] || run.pens[p].state != PEN_UP) continue;
            d.down[p] = false;
            lifted |= p == 0 ? BY_PEN1 : BY_PEN2;
            if (d.down[2]) lifted |= BY_MEAN;
            d.down[2] = false;
        }
        bool anyOne = false;
        for (int k = 0; k < 3; ++k) anyOne = anyOne || ((d.oneDriver & (1u << k)) && d.down[k]);
        if (d.down[3] && !anyOne) {
            d.down[3] = false;
            lifted |= BY_ONE;
        }
        run.seen.Lifted(lifted);
        const bool single = !this->work->IsDual();
        if (single != d.single) {
            d.single = single;
            run.seen.ModeChanged(d);
        }
    }

    void RunTimers(Run& run)
    {
        for (int p = 0; p < 2; ++p) {
            if (!run.seen.m_armed[p]) continue;
            run.seen.m_armed[p] = false;
            this->work->DoTimedRelease(p, run.seen.m_armedGeneration[p]);
            Look(run);
        }
    }

    void Play(Run& run, const Event& e)
    {
        const Pens before = run.pens;
        if (e.kind == EV_COMMAND) {
            this->work->DoCommand(e.cmd, e.arg);
        } else if (e.kind == EV_TIMERS) {
            RunTimers(run);
        } else if (e.kind == EV_CONNECT) {
            this->host.ConnectDualLink();
        } else if (e.kind == EV_STALL) {
            this->host.stalled = e.arg != 0;
            run.seen.m_stalled = e.arg != 0;
            run.stalled = run.stalled || e.arg != 0;
        } else {
            for (const Bytes& r : ReportsOf(run.pens, e)) this->work->Feed(r);
        }
        Apply(run.pens, e);
        Follow(run, before);
        Look(run);
        Settle(run);
    }

    // Every pen lifts where it is; the touches with no reported end are released by their timers.
    void LiftAll(Run& run)
    {
        for (int p = 0; p < F::kPens; ++p) {
            if (run.pens[p].state != PEN_DOWN) continue;
            Play(run, Event{EV_LIFT, p, run.pens[p].x, run.pens[p].y, 0, 0, false});
        }
        if (F::kWhole) Play(run, Event{EV_LIFT, 0, run.pens[0].x, run.pens[0].y, 0, 0, false});
        Play(run, Event{EV_TIMERS, 0, 0, 0, 0, 0, false});
    }

    // A fresh stroke of each pen at the points given; what it pressed.
    struct StrokeResult {
        int desktopPresses;
        int remotePresses;
        bool desktopLeftPressed;
        bool remoteLeftPressed;
    };
    StrokeResult Stroke(Run& run, const std::vector<std::pair<int, double>>& penAtScreenX)
    {
        const int d0 = run.seen.m_desktopPresses, r0 = run.seen.m_remotePresses;
        for (int step = 0; step < 3; ++step)
            for (const auto& pa : penAtScreenX)
                Play(run, Event{EV_TOUCH, pa.first, BoardXOf(pa.second + step), 1800 + 10 * step, 0, 0, false});
        LiftAll(run);
        return {run.seen.m_desktopPresses - d0, run.seen.m_remotePresses - r0, run.seen.m_desktopPressed,
                run.seen.m_remotePressed};
    }

    // The whole sequence, then every pen lifted and a capture that is on ended, then a fresh stroke
    // of every pen or side the mode gives a pointer, on a link that has connected: the first break
    // of the rule, or empty.
    std::string Check(const std::vector<Event>& events, const Setup& setup)
    {
        Fresh(setup);
        Run run;
        run.drivers.oneDriver = F::kOneDriver;
        run.drivers.swapWithin = F::kSwapWithin;
        for (const Event& e : events) Play(run, e);
        if (!run.seen.m_failure.empty()) return run.seen.m_failure;
        if (run.seen.m_stalled) Play(run, Event{EV_STALL, 0, 0, 0, 0, 0, false});
        LiftAll(run);
        if (this->work->GetMode() != MODE_NORMAL) Play(run, Event{EV_COMMAND, 0, 0, 0, CMD_END_CAPTURE, 0, false});
        if (!run.seen.m_failure.empty()) return run.seen.m_failure;
        if (run.seen.m_desktopPressed) return "every pen lifted: X button 1 is still pressed";
        // A release the stalled link could not take goes out before the link's next record: the
        // fresh strokes below must begin with it.
        if (run.seen.m_remotePressed && !run.stalled) return "every pen lifted: pointer 2 is still pressed";
        Play(run, Event{EV_CONNECT, 0, 0, 0, 0, 0, false});

        const bool dual = this->work->IsDual();
        const bool split = dual && Dual().split && this->work->IsSplit();
        const int line = this->work->Mid() > 0 ? this->work->Mid() : 512;
        struct SideProbe {
            const char* what;
            std::vector<std::pair<int, double>> pens;
            bool desktop, remote;
        };
        std::vector<SideProbe> probes;
        if (!dual) {
            probes.push_back({"a stroke of pen 1", {{0, 300.0}}, true, false});
            if (!F::kWhole && F::kPens == 2) probes.push_back({"a stroke of pen 2", {{1, 300.0}}, true, false});
        } else if (split) {
            probes.push_back({"a stroke left of the line", {{0, (41.0 + line) / 2}}, true, false});
            probes.push_back({"a stroke right of the line", {{0, (line + 983.0) / 2}}, false, true});
        } else {
            probes.push_back({"a stroke of pen 1", {{0, 300.0}}, true, false});
            if (F::kPens == 2) {
                if (F::kType == 13)
                    probes.push_back({"a stroke of two pens", {{0, 300.0}, {1, 700.0}}, true, true});
                else
                    probes.push_back({"a stroke of pen 2", {{1, 700.0}}, false, true});
            }
        }
        for (const SideProbe& p : probes) {
            const StrokeResult r = Stroke(run, p.pens);
            if (!run.seen.m_failure.empty()) return std::string(p.what) + ": " + run.seen.m_failure;
            std::string why;
            if (p.desktop != (r.desktopPresses > 0))
                why = p.desktop ? "X button 1 was not pressed" : "X button 1 was pressed";
            else if (p.remote != (r.remotePresses > 0))
                why = p.remote ? "pointer 2 was not pressed" : "pointer 2 was pressed";
            else if (r.desktopLeftPressed)
                why = "X button 1 stays pressed after it";
            else if (r.remoteLeftPressed && (p.remote || !run.stalled))
                why = "pointer 2 stays pressed after it";
            if (!why.empty()) return std::string(p.what) + ": " + why;
        }
        return "";
    }

    // ---- Making sequences ----

    struct Generator {
        explicit Generator(unsigned seed) : rng(seed) {}
        std::mt19937 rng;
        Pens pens;
        int line = 512;
        bool capture = false;
        bool stalled = false;

        int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
        bool Chance(int percent) { return Uniform(0, 99) < percent; }
        static int Clamp(int v) { return std::min(std::max(v, 0), 4000); }

        // A board point for a pen: a small step or a jump from where it is, near the split line,
        // a few pixels from the other pen, on a soft key, or anywhere.
        std::pair<int, int> Point(int pen)
        {
            const Pen& p = pens[pen];
            const Pen& other = pens[1 - pen];
            const int r = Uniform(0, 99);
            if (F::kPens == 2 && other.state != PEN_UP && r < 12)
                return {Clamp(other.x + Uniform(-12, 12)), Clamp(other.y + Uniform(-12, 12))};
            if (r < 18) {
                const auto& key = kSideKeys[Uniform(0, 1)];
                return {key[1] + Uniform(-20, 20), key[2] + Uniform(-20, 20)};
            }
            double sx;
            if (p.state != PEN_UP && r < 66)
                sx = ScreenXOf(p.x) + Uniform(-6, 6);
            else if (r < 84)
                sx = line + Uniform(-8, 8);
            else
                sx = Uniform(45, 978);
            int x = BoardXOf(sx);
            // The camera sees points outside the calibrated area too.
            if (F::kType == 13 && Chance(3)) x = Uniform(0, 600);
            const int y = p.state != PEN_UP && Chance(60) ? p.y + Uniform(-15, 15) : Uniform(1000, 3000);
            return {Clamp(x), Clamp(y)};
        }
        // Where the board reports a lift: mostly the pen's last point, else a little off it, or
        // nearer the other pen's.
        std::pair<int, int> LiftPoint(int pen)
        {
            const Pen& p = pens[pen];
            const Pen& other = pens[1 - pen];
            const int r = Uniform(0, 99);
            if (r < 60) return {p.x, p.y};
            if (F::kPens == 2 && other.state != PEN_UP && r < 80) {
                const int tx = (p.x + other.x) / 2 + (other.x - p.x) * Uniform(0, 4) / 8;
                const int ty = (p.y + other.y) / 2 + (other.y - p.y) * Uniform(0, 4) / 8;
                return {tx, ty};
            }
            return {Clamp(p.x + Uniform(-80, 80)), Clamp(p.y + Uniform(-80, 80))};
        }

        Event Command(int cmd, int arg) { return Event{EV_COMMAND, 0, 0, 0, cmd, arg, false}; }

        Event Next()
        {
            const int r = Uniform(0, 99);
            if (Dual().available && r < 8) {
                const int which = Uniform(0, 3);
                static const int kCommands[] = {CMD_START_DUAL, CMD_START_DUAL_SPLIT, CMD_SHUTDOWN_DUAL, CMD_WORK_RECT};
                const int cmd = kCommands[which];
                int arg = 0;
                if (cmd == CMD_START_DUAL || cmd == CMD_START_DUAL_SPLIT) arg = Uniform(5000, 5003);
                if (cmd == CMD_WORK_RECT) arg = Chance(20) ? 0 : Uniform(200, 800);
                if (cmd == CMD_WORK_RECT && Dual().split) line = arg > 0 ? arg : 512;
                if (cmd == CMD_SHUTDOWN_DUAL && Dual().shutdownDropsLine) line = 512;
                return Command(cmd, arg);
            }
            if (Dual().available && r < 12) return Event{EV_CONNECT, 0, 0, 0, 0, 0, false};
            if (Dual().available && r >= 96) {
                stalled = !stalled;
                return Event{EV_STALL, 0, 0, 0, 0, stalled ? 1 : 0, false};
            }
            // A tool begins a capture, or ends the one that runs.
            if (r < 15) {
                capture = !capture;
                if (!capture) return Command(CMD_END_CAPTURE, 0);
                return Chance(50) ? Command(CMD_ORIENT, 9) : Command(CMD_SIDEKEY_PLACE, 28);
            }
            if (F::kAuto && r < 23) return Event{EV_TIMERS, 0, 0, 0, 0, 0, false};
            const int pen = F::kPens == 2 ? Uniform(0, 1) : 0;
            const bool swapped = F::kType == 13 && Chance(30);
            Pen& p = pens[pen];
            const bool lift = p.state == PEN_DOWN ? Chance(20) : false;
            if (lift) {
                const auto at = LiftPoint(pen);
                return Event{EV_LIFT, pen, at.first, at.second, 0, 0, swapped};
            }
            const EventKind kind = p.state == PEN_AUTO                       ? EV_AUTO
                                   : p.state == PEN_DOWN                     ? EV_TOUCH
                                   : (F::kAuto && Chance(30)) ? EV_AUTO : EV_TOUCH;
            const auto at = Point(pen);
            return Event{kind, pen, at.first, at.second, 0, 0, swapped};
        }
        const DualPointerSteps& Dual() const { return BoardFamilyOf(F::kType)->dual; }
    };

    std::vector<Event> Sequence(unsigned seed, StartMode mode)
    {
        Generator g(seed);
        std::vector<Event> events;
        if (mode == START_DUAL_MODE) events.push_back(g.Command(CMD_START_DUAL, 5000));
        if (mode == START_SPLIT_MODE) {
            const int line = g.Uniform(200, 800);
            events.push_back(g.Command(CMD_WORK_RECT, line));
            events.push_back(g.Command(CMD_START_DUAL_SPLIT, 5000));
            g.line = line;
        }
        for (int i = 0; i < kEventsPerSequence; ++i) {
            const Event e = g.Next();
            Apply(g.pens, e);
            events.push_back(e);
        }
        return events;
    }

    // Drops one event at a time while the sequence still breaks the rule.
    std::vector<Event> Shrink(std::vector<Event> events, const Setup& setup)
    {
        for (bool smaller = true; smaller;) {
            smaller = false;
            for (size_t i = 0; i < events.size(); ++i) {
                std::vector<Event> fewer = events;
                fewer.erase(fewer.begin() + static_cast<long>(i));
                if (Check(fewer, setup).empty()) continue;
                events = fewer;
                smaller = true;
                --i;
            }
        }
        return events;
    }

    void RunAll()
    {
        std::vector<StartMode> modes{START_SINGLE};
        if (Dual().available) modes.push_back(START_DUAL_MODE);
        if (Dual().split) modes.push_back(START_SPLIT_MODE);
        for (StartMode mode : modes) {
            for (int i = 0; i < kSequencesPerMode; ++i) {
                const unsigned seed = static_cast<unsigned>(F::kType * 100000 + mode * 10000 + i);
                std::vector<Event> events = Sequence(seed, mode);
                // Every other sequence of a family with a dual mode has links that connect late.
                Setup setup;
                setup.lateLinks = Dual().available && i % 2 == 1;
                // Every third sequence of a two-touch board has its strokes wait for the tool.
                setup.toolDetection = F::kToolDetection && i % 3 == 2;
                std::string why;
                std::string shrunkWhy;
                {
                    qvtest::QuietStdout quiet;
                    why = Check(events, setup);
                    if (!why.empty()) {
                        events = Shrink(events, setup);
                        shrunkWhy = Check(events, setup);
                    }
                }
                if (why.empty()) continue;
                std::ostringstream s;
                s << this->Row().TypeName() << ", seed " << seed << (setup.lateLinks ? ", links connect late" : "")
                  << (setup.toolDetection ? ", tool detection on" : "") << ": "
                  << shrunkWhy << "\n";
                for (const Event& e : events) s << "  " << Describe(e) << "\n";
                ADD_FAILURE() << s.str();
                return;
            }
        }
    }
};

using Families = ::testing::Types<Ga, Gapd, Mo, Mod, Vu, He, Wob, Vux, Ny>;
TYPED_TEST_SUITE(LiftedPens, Families);

TYPED_TEST(LiftedPens, EveryPenLiftedLeavesNoPointerPressedAndEverySideAnswers)
{
    this->RunAll();
}

}  // namespace

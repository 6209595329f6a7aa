// The two-pen pressure board MOD: pens by header, the per-pen threshold sets, the 'b' touches and
// their release by generation, the soft-key test of every report, dual mode and its board
// commands. On a 4-point calibration that divides board points by four (1024 x 768).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "MoBoard.h"
#include "PressureReport.h"
#include "QVBoardWorkMOD.h"
#include "handler_fixture.h"

namespace {

using namespace handlertest;
using qvboards::MoKeyReport;
using qvboards::MoReport;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

constexpr uint8_t P1 = 0xAA, P2 = 0xEE;

// The thread (of this process) sleeps in the kernel waiting for a lock: in futex, state 'S'.
bool WaitsForALock(pid_t tid)
{
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream call(task + "/syscall");
    long number = -1;
    if (!(call >> number) || number != SYS_futex) return false;
    std::ifstream statFile(task + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // "tid (name) state ...": the name may hold spaces and parentheses.
    const size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

Bytes Hex(std::initializer_list<int> bytes)
{
    Bytes b;
    for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
    return b;
}


class ModBoard : public HandlerTest<CQVBoardWorkMOD, 4> {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        // dot k = 4 x target k (the targets' pixels x 40, 983 and y 30, 737): screen = board / 4.
        CConfigXML cfg;
        ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
        DoublePair dots[4];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) dots[i * 2 + j] = {4.0 * (i ? 983 : 40), 4.0 * (j ? 737 : 30)};
        ASSERT_TRUE(cfg.SetInt(Section(), "coordinate", "dotNum", 4));
        ASSERT_TRUE(cfg.SetDoublePairList(Section(), "coordinate", "dot", 4, dots));
        ASSERT_TRUE(cfg.Save());
        cfg.Close();
    }
    void SetDriverSet(const char* suffix, int value1, int value2, int gesture)
    {
        const std::string s(suffix);
        SetConfigInt("DriverSet", ("VALUE1" + s).c_str(), value1);
        SetConfigInt("DriverSet", ("VALUE2" + s).c_str(), value2);
        SetConfigInt("DriverSet", ("GESTURE" + s).c_str(), gesture);
    }
    void StoreSideKey(int index, double x, double y)
    {
        SetConfigInt("Flag", "Enable_Soft_Sidekey", 1);
        CConfigXML cfg;
        ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
        DoublePair keys[28] = {};
        for (DoublePair& k : keys) k = {-1000, -1000};
        keys[index] = {x, y};
        ASSERT_TRUE(cfg.SetDoublePairList(Section(), "HOTKEY", "key", 28, keys));
        ASSERT_TRUE(cfg.Save());
        cfg.Close();
    }
    // Feeds a report, its "(x ,y)" line taken.
    void Feed(const Bytes& r)
    {
        testing::internal::CaptureStdout();
        work->Feed(r);
        lines += testing::internal::GetCapturedStdout();
    }
    // The armed release expires: what the main thread runs with the newest arm's generation.
    void ReleaseExpires(int pointer) { work->DoTimedRelease(pointer, work->ReleaseGeneration(pointer)); }

    // One step of a table: a report, the armed release of the desktop (TIMER) or the remote
    // pointer (TIMER2) expiring, or a command (argument 9 targets for an orientation, else 5000;
    // this board divides no screen and refuses a work area).
    enum { REPORT = -1, TIMER = -2, TIMER2 = -3 };
    struct Step {
        int cmd;
        Bytes report;
    };
    static Step Report(uint8_t type, int x, int y, uint8_t pen) { return Step{REPORT, MoReport(type, x, y, pen)}; }
    void Play(const Step& step)
    {
        if (step.cmd == REPORT)
            Feed(step.report);
        else if (step.cmd == TIMER || step.cmd == TIMER2)
            ReleaseExpires(step.cmd == TIMER ? 0 : 1);
        else
            ASSERT_EQ(work->DoCommand(step.cmd, step.cmd == CMD_ORIENT ? 9 : 5000), step.cmd != CMD_WORK_RECT);
    }

    std::string lines;
};

TEST_F(ModBoard, ReportTypesByHeaderAndThePointLine)
{
    Probe<CQVBoardWorkMOD>& w = Make();
    const struct {
        uint8_t head, type;
        int want;
    } cases[] = {
        {P1, 'Q', DATA_PEN_DOWN}, {P2, 'Q', DATA_PEN2_DOWN},  {P1, 'a', DATA_PEN_UP},   {P2, 'a', DATA_PEN2_UP},
        {P1, 'P', DATA_SIZE},     {P2, 'P', DATA_SIZE2},      {P1, 'b', DATA_PEN_AUTO}, {P2, 'b', DATA_PEN2_AUTO},
        {P1, 0xA9, DATA_OTHER},   {P2, 0xB9, DATA_OTHER},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const ParsedReport p = w.Parse(MoReport(c.type, 1024, 512, c.head));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "(1024 ,512)\n");
        EXPECT_TRUE(p.checked);
        EXPECT_EQ(p.type, c.want) << std::hex << int(c.head) << " " << int(c.type);
    }
    EXPECT_EQ(PressureSize16(qvboards::ModSizeReport(300, P1).data()), 300);
    EXPECT_EQ(qvboards::ModSizeReport(300, P1), Hex({0xAA, 0x00, 0x50, 0x00, 0x01, 0x2C, 0x00, 0xD7}));
    EXPECT_EQ(qvboards::ModSizeReport(100, P2), Hex({0xEE, 0x00, 0x50, 0x00, 0x00, 0x64, 0x00, 0xDA}));
    EXPECT_EQ(qvboards::ModSizeReport(1234, P1), Hex({0xAA, 0x00, 0x50, 0x00, 0x04, 0xD2, 0x00, 0x2C}));
}

// Outside dual mode both pens drive the desktop pointer with the smoothing filter.
TEST_F(ModBoard, EitherPenPressesTheDesktopPointer)
{
    for (const Bytes& r : {Hex({0xEE, 0x00, 0x51, 0x10, 0x00, 0x20, 0x00, 0x8F}),
                           Hex({0xAA, 0x00, 0x51, 0x10, 0x00, 0x20, 0x00, 0xCB})}) {
        Probe<CQVBoardWorkMOD>& w = Make();
        Feed(r);
        EXPECT_EQ(Mouse(), (Log{"move 512,256", "ldown"}));
        Feed(MoReport('a', 2048, 1024, r[0]));
        EXPECT_EQ(Mouse(), (Log{"lup", "move 512,256"})) << "released, then moved to the board point";
        EXPECT_EQ(w.ScreenX(), 512);
        EXPECT_TRUE(Host().empty());
    }
}

// Each pen has its own threshold set; the live display saturates at "999"; an eraser launches the
// whiteboard application (and pauses a second) only while the application is not connected.
TEST_F(ModBoard, SizeReportsPerPen)
{
    SetDriverSet("_T", 100, 200, 1);
    SetDriverSet("_S", 50, 150, 1);
    Probe<CQVBoardWorkMOD>& w = Make();
    g_bAppConnected = true;
    const struct {
        int size;
        uint8_t head;
        const char* word;
    } cases[] = {
        {300, P1, "pend"}, {100, P1, "earh"}, {150, P1, "moue"}, {100, P2, "moue"},
        {50, P2, "earh"},  {151, P2, "pend"}, {200, P1, "moue"}, {1234, P2, "pend"},
    };
    for (const auto& c : cases) {
        Feed(qvboards::ModSizeReport(c.size, c.head));
        EXPECT_EQ(Host(), Log{std::string("udp ") + c.word}) << c.size << " pen " << std::hex << int(c.head);
    }
    EXPECT_EQ(clock.slept, 0);

    g_bAppConnected = false;
    Feed(qvboards::ModSizeReport(10, P2));
    EXPECT_EQ(Host(), (Log{"udp earh", "event 0"}));
    EXPECT_EQ(clock.slept, 1000);

    ASSERT_TRUE(w.DoCommand(CMD_SHOW_DATA, 1));
    Feed(qvboards::ModSizeReport(300, P1));
    Feed(qvboards::ModSizeReport(1234, P2));
    Feed(qvboards::ModSizeReport(65535, P1));
    EXPECT_EQ(Host(), (Log{"notice 300", "notice 999", "notice 999"}));
    EXPECT_FALSE(w.DoCommand(CMD_SHOW_DATA, 3));

    // The style follows GESTURE_T alone.
    SetDriverSet("_T", 100, 200, 0);
    ASSERT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    EXPECT_EQ(Host(), (Log{"style 4"}));
    SetDriverSet("_T", 100, 200, 1);
    SetDriverSet("_S", 50, 150, 0);
    ASSERT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    EXPECT_EQ(Host(), (Log{"style 5"}));
    EXPECT_EQ(w.Thresholds(1).gesture, 0);
}

TEST_F(ModBoard, BothKeySetsGiveTheSameNames)
{
    const struct {
        uint8_t code;
        const char* word;
    } cases[] = {{0xA9, "udp anew"}, {0xB9, "udp anew"}, {0xC2, "udp eare"}, {0xE2, "udp eare"}, {0xBA, "udp save"}};
    for (const auto& c : cases) {
        Make(true);
        Feed(MoKeyReport(c.code, P2));
        Host();
        WindowEnds();
        EXPECT_EQ(Host(), Log{c.word}) << std::hex << int(c.code);
    }
}

// A 'b' touch presses and arms the release at a new generation; its 'a' releases nothing; the
// release of the newest generation lets go and moves to the board point. A 'Q' bumps the
// generation and cancels, so the release of an earlier 'b' does nothing.
TEST_F(ModBoard, AutoTouchIsReleasedByItsTimerOnly)
{
    Probe<CQVBoardWorkMOD>& w = Make();
    Feed(MoReport('b', 2048, 1024, P1));
    EXPECT_EQ(Host(), (Log{"arm 0 #1"}));
    EXPECT_EQ(Mouse(), (Log{"move 512,256", "ldown"}));
    Feed(MoReport('b', 2048, 1024, P1));
    EXPECT_EQ(Host(), (Log{"arm 0 #2"}));
    Mouse();
    Feed(MoReport('a', 2048, 1024, P1));
    EXPECT_TRUE(Mouse().empty()) << "the pen-up of a 'b' touch releases nothing";
    w.DoTimedRelease(0, 1);
    EXPECT_TRUE(Mouse().empty()) << "an older arm's release";
    ReleaseExpires(0);
    EXPECT_EQ(Mouse(), (Log{"lup", "move 512,256"}));

    // 'b' then 'Q': the 'Q' cancels once and presses; the 'b''s release does nothing.
    Feed(MoReport('b', 2048, 1024, P2));
    const unsigned armed = w.ReleaseGeneration(0);
    EXPECT_EQ(Host(), (Log{"arm 0 #3"}));
    Feed(MoReport('Q', 2048, 2048, P1));
    Feed(MoReport('Q', 2048, 2048, P1));
    EXPECT_EQ(Host(), (Log{"cancel 0 #4"})) << "one cancel after an arm";
    Mouse();
    w.DoTimedRelease(0, armed);
    EXPECT_TRUE(Mouse().empty());
    Feed(MoReport('a', 2048, 2048, P1));
    EXPECT_EQ(Mouse(), (Log{"lup", "move 512,512"}));

}

// The main thread's release against a 'Q' stroke that follows a 'b' at once: the release runs
// before the stroke's press or not at all, never during the stroke.
TEST_F(ModBoard, ReleaseNeverLandsInsideTheFollowingStroke)
{
    Probe<CQVBoardWorkMOD>& w = Make();
    for (int round = 0; round < 1000; ++round) {
        Feed(MoReport('b', 2048, 1024, P1));
        const unsigned armed = w.ReleaseGeneration(0);
        Mouse();
        std::thread main([&] { w.DoTimedRelease(0, armed); });
        for (int i = 0; i < 3; ++i) w.Feed(MoReport('Q', 2048, 1024 + 64 * i, P1));
        main.join();
        const Log log = Mouse();
        // Whatever came, the button is down at the end of the stroke.
        int down = 1;
        for (const std::string& e : log) down += e == "ldown" ? 1 : e == "lup" ? -1 : 0;
        ASSERT_EQ(down, 1) << round << ": " << testing::PrintToString(log);
        w.Feed(MoReport('a', 2048, 1024, P1));
        Mouse();
        Host();
    }
}

// A capture of 'b' touches ends: each touch's release starts the next target's samples.
TEST_F(ModBoard, CaptureOfAutoTouchesCompletes)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    Probe<CQVBoardWorkMOD>& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 4));
    const int points[4][2] = {{500, 500}, {500, 3000}, {3500, 500}, {3500, 3000}};
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 12; ++i) Feed(MoReport('b', points[t][0], points[t][1], P1));
        if (t < 3) ReleaseExpires(0);
    }
    EXPECT_EQ(w.GetMode(), MODE_NORMAL);
    EXPECT_EQ(host.Count("notice fin"), 4);
    EXPECT_NE(install.Config().find("dotNum=\"4\""), std::string::npos);
    EXPECT_EQ(lines.find("....return true"), std::string::npos);
}

// Soft keys: a touch on a key fires it once and is dropped, its pen-up still ends the stroke, and
// a size report whose bytes form a key's point is dropped without firing.
TEST_F(ModBoard, SoftSideKeysOnEveryReport)
{
    StoreSideKey(0, 1000, 2000);  // "anew"
    SetDriverSet("_T", 100, 200, 1);
    Probe<CQVBoardWorkMOD>& w = Make();
    g_bAppConnected = true;
    for (int tap = 0; tap < 2; ++tap) {
        Feed(MoReport('Q', 1000, 2000, P1));
        Feed(MoReport('b', 1002, 2001, P2));
        EXPECT_EQ(Host(), (Log{"event 3"})) << "fired once";
        Feed(MoReport('a', 1000, 2000, P1));
        EXPECT_EQ(w.KeyDone(), 0);
        WindowEnds();
        EXPECT_EQ(Host(), (Log{"udp anew"}));
        Mouse();
    }
    // A size report whose bytes 3 to 6 form the key's point.
    const int y = 2000, x = 1000;
    Bytes onKey = qvboards::WithXor({P1, 0, 'P', uint8_t(y >> 6), uint8_t(y & 0x3F), uint8_t(x >> 6), uint8_t(x & 0x3F)}, 7);
    Feed(onKey);
    Feed(MoKeyReport(0xA9, P1));  // a key code at (0, 0): not on a key, no pen tray
    EXPECT_TRUE(Host().empty());
    EXPECT_TRUE(Mouse().empty());
    // In a capture the keys are not tested: the touch feeds the capture.
    ASSERT_TRUE(w.DoCommand(CMD_SIDEKEY_PLACE, 28));
    Feed(MoReport('Q', 1000, 2000, P1));
    EXPECT_TRUE(Host().empty());
    EXPECT_NE(lines.find("(1000 ,2000)"), std::string::npos);
}

// Dual mode: the board is told, the second pen drives the remote pointer, a first-pen pen-up
// releases the nearer pointer (the remote one on a tie), each pen's 'b' touch has its own release.
TEST_F(ModBoard, DualMode)
{
    Probe<CQVBoardWorkMOD>& w = Make();
    for (int cmd : {CMD_START_DUAL, CMD_START_DUAL_SPLIT}) {
        EXPECT_TRUE(w.DoCommand(cmd, 5000));
        EXPECT_EQ(Host(), (Log{"open dual 5000"}));
        ASSERT_FALSE(writes->empty());
        EXPECT_EQ(writes->back(), Hex({0xDE, 0, 0, 0, 0, 0, 0, 0xDE}));
        EXPECT_TRUE(w.IsDual());
    }
    Feed(MoReport('Q', 2048, 1024, P2));
    EXPECT_EQ(Host(), (Log{"dual 1 512,256", "dual 0 512,256"}));
    EXPECT_TRUE(Mouse().empty());
    Feed(MoReport('Q', 1024, 1024, P1));
    EXPECT_EQ(Mouse(), (Log{"move 256,256", "ldown"}));
    // Equally far from (256, 256) and (512, 256): the remote pointer is released.
    Feed(MoReport('a', 1536, 1024, P1));
    EXPECT_EQ(Host(), (Log{"dual 2 512,256"})) << "at the remote pointer's point";
    EXPECT_TRUE(Mouse().empty());
    // Nearer the first pen's point: the desktop pointer.
    Feed(MoReport('a', 1100, 1024, P1));
    EXPECT_EQ(Mouse(), (Log{"lup"}));

    // 'b' touches of each pen, released 100 ms after their last report.
    Feed(MoReport('b', 2048, 2048, P2));
    EXPECT_EQ(Host(), (Log{"arm 1 #2", "dual 1 512,512", "dual 0 512,512"})) << "after the 'Q''s generation";
    Feed(MoReport('b', 1024, 2048, P1));
    EXPECT_EQ(Host(), (Log{"arm 0 #2"}));
    EXPECT_EQ(Mouse(), (Log{"move 256,512", "ldown"}));
    ReleaseExpires(1);
    EXPECT_EQ(Host(), (Log{"dual 2 512,512"}));
    EXPECT_TRUE(Mouse().empty());
    ReleaseExpires(0);
    EXPECT_EQ(Mouse(), (Log{"lup"})) << "no move: the board point may be the other pen's";
    EXPECT_TRUE(Host().empty());

    EXPECT_TRUE(w.DoCommand(CMD_SHUTDOWN_DUAL, 0));
    EXPECT_EQ(Host(), (Log{"close dual"}));
    EXPECT_EQ(writes->back(), Hex({0xDF, 0, 0, 0, 0, 0, 0, 0xDF}));
    EXPECT_FALSE(w.IsDual());
}

// In dual mode the keys 14 to 27 are the second pointer's and 0 to 13 the first's, whichever pen
// touches them; outside it every key is the first pointer's. Key 6 and key 20 are both "rpen": the
// second pointer's goes out with its prefix.
TEST_F(ModBoard, DualModeGivesTheRightColumnOfKeysToTheSecondPointer)
{
    StoreSideKeys({{6, {1000, 2000}}, {20, {3000, 2000}}});
    struct Case {
        bool dual;
        uint8_t pen;
        int x;
        int keyDone, keyDone2;
        Log sent;  // when the key's window ends
    } cases[] = {
        {false, P1, 3000, 1, 0, {"udp rpen"}},       {false, P2, 3000, 1, 0, {"udp rpen"}},
        {true, P1, 1000, 1, 0, {"udp rpen"}},        {true, P2, 1000, 1, 0, {"udp rpen"}},
        {true, P1, 3000, 0, 1, {"udp #QV@Sturpen"}}, {true, P2, 3000, 0, 1, {"udp #QV@Sturpen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dual " << c.dual << " pen " << (c.pen == P1 ? 1 : 2) << " x " << c.x);
        Probe<CQVBoardWorkMOD>& w = Make();
        if (c.dual) {
            ASSERT_TRUE(w.DoCommand(CMD_START_DUAL, 5000));
        }
        Host();
        for (int i = 0; i < 3; ++i) Feed(MoReport('Q', c.x, 2000 + i, c.pen));
        EXPECT_EQ(Host(), Log{"event 3"}) << "once per stroke";
        EXPECT_EQ(w.KeyDone(), c.keyDone);
        EXPECT_EQ(w.KeyDone2(), c.keyDone2);
        WindowEnds();
        EXPECT_EQ(Host(), c.sent);
        EXPECT_TRUE(Mouse().empty()) << "a key is not a touch";
    }
}

// In dual mode the second pen's lift releases the remote pointer and ends that pointer's stroke:
// a key under the second pen fires again at its next stroke.
TEST_F(ModBoard, DualModeSecondPenLiftReleasesTheRemotePointer)
{
    StoreSideKeys({{20, {3000, 2000}}});
    Probe<CQVBoardWorkMOD>& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL, 5000));
    Host();
    Feed(MoReport('Q', 2048, 1024, P2));
    Feed(MoReport('Q', 2048, 2048, P2));
    EXPECT_EQ(Host(), (Log{"dual 1 512,256", "dual 0 512,256", "dual 1 512,512"}));
    Feed(MoReport('a', 2048, 2048, P2));
    EXPECT_EQ(Host(), Log{"dual 2 512,512"});
    EXPECT_TRUE(Mouse().empty()) << "the desktop pointer is not the second pen's";

    for (int stroke = 0; stroke < 2; ++stroke) {
        SCOPED_TRACE(stroke);
        Feed(MoReport('Q', 3000, 2000, P2));
        Feed(MoReport('Q', 3000, 2001, P2));
        EXPECT_EQ(Host(), Log{"event 3"});
        EXPECT_EQ(w.KeyDone2(), 1);
        Feed(MoReport('a', 3000, 2000, P2));
        EXPECT_EQ(w.KeyDone2(), 0) << "the lift ends the second pointer's stroke";
        EXPECT_TRUE(Host().empty()) << "no remote press to release";
        WindowEnds();
        EXPECT_EQ(Host(), Log{"udp #QV@Sturpen"});
    }
}

// The first pen's lift in dual mode ends the stroke of a pointer that is pressed: when only the
// desktop pointer is (the pen pressed it before dual mode began), that one, whatever points an
// earlier dual session left; when both are, the nearer one by each pointer's current point. A 'b'
// touch's flag, which keeps a lift from releasing, ends with the touch's press: the pen's next
// stroke is released by its lift. Screen points are board points / 4.
TEST_F(ModBoard, TheFirstPensLiftReleasesAPressedPointer)
{
    const auto report = Report;
    const Step startDual{CMD_START_DUAL, {}}, startSplit{CMD_START_DUAL_SPLIT, {}}, shutdown{CMD_SHUTDOWN_DUAL, {}};
    const Step timer{TIMER, {}};
    struct Case {
        const char* what;
        std::vector<Step> before;
        Step lift;
        Log mouse;  // what the lift does
    } cases[] = {
        {"pressed in single mode, then dual mode", {report('Q', 1024, 1024, P1), startDual},
         report('a', 1024, 1024, P1), {"lup"}},
        {"pressed in single mode, then split mode", {report('Q', 1024, 1024, P1), startSplit},
         report('a', 1024, 1024, P1), {"lup"}},
        {"an earlier dual session's points nearer the remote pointer's",
         {startDual, report('Q', 3000, 3000, P1), report('a', 3000, 3000, P1), report('Q', 1024, 1024, P2),
          report('a', 1024, 1024, P2), shutdown, report('Q', 1100, 1024, P1), startDual},
         report('a', 1100, 1024, P1), {"lup"}},
        {"both pressed, the desktop pointer's point from single mode",
         {report('Q', 3600, 2800, P1), startDual, report('Q', 3200, 2400, P2)}, report('a', 3600, 2800, P1),
         {"lup"}},
        {"a 'b' touch released by its timer, then a stroke in dual mode",
         {report('b', 1024, 1024, P1), timer, startDual, report('Q', 1024, 1024, P1), shutdown},
         report('a', 1024, 1024, P1), {"lup", "move 256,256"}},
        {"a 'b' touch, then a stroke in dual mode", {report('b', 1024, 1024, P1), startDual, report('Q', 1024, 1024, P1), shutdown},
         report('a', 1024, 1024, P1), {"lup", "move 256,256"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        for (const Step& step : c.before) ASSERT_NO_FATAL_FAILURE(Play(step));
        Mouse();
        Host();
        Feed(c.lift.report);
        EXPECT_EQ(Mouse(), c.mouse);
        EXPECT_EQ(Host(), Log{}) << "nothing for the remote pointer";
    }
}

// Dual mode, where a first-pen lift may end either pen's stroke: once both pens' last reports are
// lifts, nothing is pressed; a first-pen touch that a soft key took ends no stroke; a pen's new
// stroke never drags from its last one. With a 'b' touch carried into a capture, the capture lets
// go of it. Screen points are board points / 4: 2000, 2024 and 2040 are x 500, 506 and 510.
TEST_F(ModBoard, BothPensLiftedLeaveNothingPressed)
{
    StoreSideKey(0, 1000, 2000);  // "anew", the first pen's in dual mode
    const auto report = [](uint8_t type, int x, uint8_t pen) { return Report(type, x, 2000, pen); };
    const Step dual{CMD_START_DUAL, {}}, shutdown{CMD_SHUTDOWN_DUAL, {}}, orient{CMD_ORIENT, {}},
        endCapture{CMD_END_CAPTURE, {}}, timer2{TIMER2, {}};
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Log desktop;  // presses and releases of X button 1
        Log remote;   // of the remote pointer
    } cases[] = {
        {"pen 1 lifts as far from both pens' points (a tie)",
         {dual, report('Q', 2000, P1), report('Q', 2040, P2), report('a', 2020, P1), report('a', 2040, P2)},
         {"ldown", "lup"},
         {"dual 0", "dual 2"}},
        {"pen 1 lifts nearer pen 2's point", 
         {dual, report('Q', 2000, P1), report('Q', 2040, P2), report('a', 2024, P1), report('a', 2040, P2)},
         {"ldown", "lup"},
         {"dual 0", "dual 2"}},
        {"pen 1 lifts nearer pen 2's point, then touches again before pen 2 lifts",
         {dual, report('Q', 2000, P1), report('Q', 2040, P2), report('a', 2024, P1), report('Q', 3000, P1),
          report('a', 3000, P1), report('a', 2040, P2)},
         {"ldown", "lup", "ldown", "lup"},
         {"dual 0", "dual 2"}},
        {"pen 1 lifts nearer pen 2's 'b' touch, which its timer ends",
         {dual, report('Q', 2000, P1), report('b', 2040, P2), report('a', 2024, P1), timer2},
         {"ldown", "lup"},
         {"dual 0", "dual 2"}},
        {"pen 1 lifts nearer pen 2's 'b' touch, dual mode ends, then the timer",
         {dual, report('Q', 2000, P1), report('b', 2040, P2), report('a', 2024, P1), shutdown, timer2},
         {"ldown", "lup"},
         {"dual 0", "dual 2"}},
        {"pen 1 taps a soft key while pen 2 writes",
         {dual, report('Q', 3000, P2), report('Q', 1000, P1), report('a', 1000, P1), report('Q', 3008, P2),
          report('a', 3008, P2)},
         {},
         {"dual 0", "dual 2"}},
        {"a 'b' press carried into a capture, whose 'Q' cancels the pending release",
         {report('b', 2000, P1), orient, report('Q', 2000, P1), report('Q', 2000, P1), report('a', 2000, P1),
          endCapture},
         {"ldown", "lup"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        Log desktop, remote;
        for (const Step& step : c.steps) {
            ASSERT_NO_FATAL_FAILURE(Play(step));
            for (const std::string& m : Mouse())
                if (m == "ldown" || m == "lup") desktop.push_back(m);
            for (const std::string& h : Host())
                if (h.rfind("dual 0 ", 0) == 0 || h.rfind("dual 2 ", 0) == 0) remote.push_back(h.substr(0, 6));
        }
        EXPECT_EQ(desktop, c.desktop);
        EXPECT_EQ(remote, c.remote);
    }
}

// A change of mode while the desktop pointer holds the press of a pen that has lifted (pen 1's lift
// went to the remote pointer, or the press is a 'b' touch whose timer has not run yet): that stroke
// ends where it is before another pen's sample moves the pointer. X button 1 is never dragged while
// the pen that pressed it is lifted, and once both pens have lifted (and the timers have run)
// nothing is pressed. Screen points are board points / 4: 2000, 2024 and 2040 are x 500, 506 and
// 510.
TEST_F(ModBoard, AChangeOfModeEndsTheDesktopStrokeOfALiftedPen)
{
    const auto report = [](uint8_t type, int x, uint8_t pen) { return Report(type, x, 2000, pen); };
    const Step dual{CMD_START_DUAL, {}}, split{CMD_START_DUAL_SPLIT, {}}, workRect{CMD_WORK_RECT, {}},
        shutdown{CMD_SHUTDOWN_DUAL, {}}, timer{TIMER, {}}, timer2{TIMER2, {}};
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"dual mode ends behind pen 1's lift that went to the remote pointer (nearer pen 2)",
         {dual, report('Q', 2000, P1), report('Q', 2040, P2), report('a', 2024, P1), report('Q', 2040, P2), shutdown,
          report('Q', 2040, P2), report('Q', 2060, P2), report('a', 2060, P2)}},
        {"dual mode ends behind pen 1's lift that went to the remote pointer (a tie)",
         {dual, report('Q', 2000, P1), report('Q', 2040, P2), report('a', 2020, P1), shutdown, report('Q', 2040, P2),
          report('a', 2040, P2)}},
        {"dual mode ends behind pen 1's lift that went to pen 2's 'b' touch",
         {dual, report('Q', 2000, P1), report('b', 2040, P2), report('a', 2024, P1), shutdown, report('Q', 2040, P2),
          report('a', 2040, P2), timer2}},
        {"dual mode ends behind pen 1's 'b' touch whose lift went to the remote pointer",
         {dual, report('b', 2000, P1), report('Q', 2040, P2), report('a', 2024, P1), shutdown, report('Q', 2040, P2),
          report('a', 2040, P2), timer}},
        {"dual mode starts behind pen 1's lifted 'b' touch, then ends",
         {report('b', 2000, P1), report('a', 2000, P1), dual, report('Q', 2040, P2), shutdown, report('Q', 2040, P2),
          report('a', 2040, P2), timer}},
        {"split mode starts behind pen 1's lifted 'b' touch, then dual mode ends",
         {report('b', 2000, P1), report('a', 2000, P1), split, report('Q', 2040, P2), shutdown, report('Q', 2040, P2),
          report('a', 2040, P2), timer}},
        {"dual mode ends, in single mode, behind pen 1's lifted 'b' touch",
         {report('b', 2000, P1), report('a', 2000, P1), shutdown, report('Q', 2040, P2), report('a', 2040, P2), timer}},
        {"dual mode ends, in single mode, behind pen 2's lifted 'b' touch",
         {report('b', 2040, P2), report('a', 2040, P2), shutdown, report('Q', 2000, P1), report('a', 2000, P1), timer}},
        {"dual mode starts behind pen 2's lifted 'b' touch (its stroke goes to the remote pointer)",
         {report('b', 2040, P2), report('a', 2040, P2), dual, report('Q', 2000, P1), report('a', 2000, P1), timer}},
        {"dual or split mode started again (a new link) behind pen 1's lift",
         {dual, report('Q', 2000, P1), report('Q', 2040, P2), report('a', 2024, P1), dual, split, report('Q', 2040, P2),
          report('a', 2040, P2)}},
        {"a work area, refused, behind pen 1's lift",
         {dual, report('Q', 2000, P1), report('Q', 2040, P2), report('a', 2024, P1), workRect, report('Q', 2040, P2),
          report('a', 2040, P2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        bool lifted[2] = {true, true};
        bool pressed = false, remotePressed = false;
        int presser = 0, presses = 0;
        Log dragged;  // moves of X button 1 while the pen that pressed it is lifted
        for (const Step& step : c.steps) {
            const int pen = step.cmd == REPORT ? (step.report[0] == P1 ? 0 : 1) : -1;
            if (pen >= 0) lifted[pen] = step.report[2] == 'a';
            ASSERT_NO_FATAL_FAILURE(Play(step));
            for (const std::string& m : Mouse()) {
                if (m == "ldown") {
                    ASSERT_GE(pen, 0) << "pressed by a report";
                    pressed = true;
                    presser = pen;
                    ++presses;
                } else if (m == "lup") {
                    pressed = false;
                } else if (pressed && lifted[presser]) {
                    dragged.push_back(m);
                }
            }
            for (const std::string& h : Host()) {
                if (h.rfind("dual 0 ", 0) == 0) remotePressed = true;
                if (h.rfind("dual 2 ", 0) == 0) remotePressed = false;
            }
        }
        EXPECT_EQ(dragged, Log{}) << "X button 1 dragged after its pen lifted";
        EXPECT_GT(presses, 0);
        EXPECT_FALSE(pressed) << "both pens lifted: X button 1 is still pressed";
        EXPECT_FALSE(remotePressed) << "both pens lifted: pointer 2 is still pressed";
    }
}

// Pen 1 lifts while pen 2's 'b' touch ends by its timer (main thread): the timer runs while the
// lift is under way, from the moment the lift's release of the remote pointer went out, and goes
// on as far as it can until the lift is over. The lift ends pen 2's stroke (the remote pointer is
// the nearer, or a tie); whichever of the two comes second must see what the other did: once pen 1
// has lifted and pen 2's touch has ended, neither pointer is pressed.
TEST_F(ModBoard, SecondPensTimedReleaseInsideTheFirstPensLift)
{
    for (int liftX : {2020, 2024}) {
        SCOPED_TRACE(testing::Message() << "pen 1 lifts at " << liftX);
        Probe<CQVBoardWorkMOD>& w = Make();
        ASSERT_TRUE(w.DoCommand(CMD_START_DUAL, 5000));
        Feed(MoReport('Q', 2000, 2000, P1));
        Feed(MoReport('b', 2040, 2000, P2));
        const unsigned armed = w.ReleaseGeneration(1);
        Log desktop = Mouse(), remote = Host();

        std::thread timer;
        std::atomic<pid_t> timerTid{0};
        std::atomic<bool> timerDone{false};
        bool lifting = true;
        host.onDualSent = [&](int type) {
            if (type != DUAL_RELEASE || !lifting) return;
            lifting = false;
            timer = std::thread([&] {
                timerTid = static_cast<pid_t>(syscall(SYS_gettid));
                w.DoTimedRelease(1, armed);
                timerDone = true;
            });
            // The timer has done all it can before the lift goes on.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!timerDone && !(timerTid != 0 && WaitsForALock(timerTid))) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << "the timed release neither ended nor waits for a lock";
                    break;
                }
                std::this_thread::yield();
            }
        };
        Feed(MoReport('a', liftX, 2000, P1));
        host.onDualSent = nullptr;
        ASSERT_TRUE(timer.joinable()) << "the lift released the remote pointer";
        timer.join();

        for (const std::string& m : Mouse()) desktop.push_back(m);
        for (const std::string& h : Host()) remote.push_back(h);
        int down = 0, remoteDown = 0;
        for (const std::string& m : desktop) down += m == "ldown" ? 1 : m == "lup" ? -1 : 0;
        for (const std::string& h : remote)
            remoteDown += h.rfind("dual 0 ", 0) == 0 ? 1 : h.rfind("dual 2 ", 0) == 0 ? -1 : 0;
        EXPECT_EQ(down, 0) << "X button 1: " << testing::PrintToString(desktop);
        EXPECT_EQ(remoteDown, 0) << "pointer 2: " << testing::PrintToString(remote);
        EXPECT_FALSE(w.mouse->IsPressed(1));
        EXPECT_FALSE(w.mouse->IsPressed(2));
    }
}

// A capture of 'Q' touches ends: after the last target's sample and the 1 s pause the pointer
// moves there with the smoothing filter, the rest of that touch (both pens' 'Q' and 'b' reports)
// is read and dropped up to its first other report, the new calibration is loaded and the next
// touch presses through it.
TEST_F(ModBoard, CaptureOfPenTouchesDrainsTheRestOfTheLastTouch)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    Probe<CQVBoardWorkMOD>& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 4));
    // Board points four times the targets' pixels: the new calibration is the one in force now.
    const int points[4][2] = {{160, 120}, {160, 2948}, {3932, 120}, {3932, 2948}};
    for (int t = 0; t < 4; ++t) {
        const int n = t < 3 ? 12 : 11;  // 8 skipped, 3 kept, the one that completes
        for (int i = 0; i < n; ++i) Feed(MoReport('Q', points[t][0], points[t][1], P1));
        if (t < 3) Feed(MoReport('a', points[t][0], points[t][1], P1));
    }
    EXPECT_TRUE(Mouse().empty()) << "no pointer action during a capture";
    const int last[2] = {points[3][0], points[3][1]};
    for (const Bytes& r : {MoReport('Q', last[0], last[1], P1), MoReport('b', last[0], last[1], P1),
                           MoReport('Q', last[0], last[1], P2), MoReport('a', last[0], last[1], P1),
                           MoReport('Q', 2048, 1024, P1)})
        queue->push_back(r);
    *reads = 0;
    const int slept = clock.slept;
    Feed(MoReport('Q', last[0], last[1], P1));
    EXPECT_EQ(clock.slept - slept, 1000);
    EXPECT_EQ(*reads, 4) << "the drain ends at the touch's first report that is neither 'Q' nor 'b'";
    ASSERT_EQ(queue->size(), 1u);
    EXPECT_EQ(w.GetMode(), MODE_NORMAL);
    EXPECT_EQ(host.Count("notice fin"), 4);
    EXPECT_NE(install.Config().find("dotNum=\"4\""), std::string::npos);
    EXPECT_EQ(Mouse(), Log{"move 983,737"});
    EXPECT_EQ(lines.find("....return true"), std::string::npos);

    // The queued touch of the next stroke presses through the new calibration.
    Feed(queue->front());
    EXPECT_EQ(Mouse(), (Log{"move 512,256", "ldown"}));
}

}  // namespace

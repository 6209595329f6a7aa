// The two-touch boards WOB and VUX: report decoding, the three dispatchers, the tool detection at
// the third sample, soft side keys of the two touches, the pen-tray keys, the read loops, the
// start command at Init and the end of a capture.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

#include "OrientProcess.h"
#include "QVBoardWorkVUX.h"
#include "QVBoardWorkWOB.h"
#include "TwoTouchBoard.h"
#include "handler_fixture.h"

namespace {

using namespace handlertest;
using qvboards::Lifted;
using qvboards::Touch;
using qvboards::TouchAt;
using qvboards::TwoTouchReport;
using qvboards::VuxTrayReport;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// A read that gives less than a whole report.
const Bytes kShortRead(1, 0);

// 4-point calibration on 1024 x 768: dot k at 4 times target k's pixel (40 or 983, 30 or 737), so
// that a board point is four times its screen pixel (board 2000 is screen 500).
void StoreFourPointFixture(const char* section)
{
    CConfigXML cfg;
    ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
    DoublePair dots[4];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            dots[i * 2 + j] = {4.0 * int((0.04 + 0.92 * i) * 1024), 4.0 * int((0.04 + 0.92 * j) * 768)};
    ASSERT_TRUE(cfg.SetInt(section, "coordinate", "dotNum", 4));
    ASSERT_TRUE(cfg.SetDoublePairList(section, "coordinate", "dot", 4, dots));
    ASSERT_TRUE(cfg.Save());
    cfg.Close();
}

// A handler whose read loop runs on the test's thread: reads come from the queue, and the loop
// is asked to stop once the queue is empty. Every read notes how many writes came before it and
// moves the clock on by readMs; writes may be given results of their own.
template <class Base>
class LoopHandler : public Base {
public:
    explicit LoopHandler(const BoardFamily& row) : Base(row) {}
    using Base::HandleReport;

    int RunLoop() { return static_cast<int>(reinterpret_cast<intptr_t>(this->Entry())); }
    int ReadData(uint8_t* buf, int len) override
    {
        QueueDevice* dev = static_cast<QueueDevice*>(this->m_pDev);
        if (dev && dev->queue->empty() && stopWhenEmpty) this->m_mode = MODE_STOP;
        writesBeforeRead.push_back(dev ? static_cast<int>(dev->writes->size()) : -1);
        if (readMs > 0) GetClock().SleepMs(readMs);
        return Base::ReadData(buf, len);
    }
    int WriteData(const uint8_t* buf, int len) override
    {
        const int got = Base::WriteData(buf, len);
        if (writeResults.empty()) return got;
        const int r = writeResults.front();
        if (writeResults.size() > 1) writeResults.erase(writeResults.begin());
        return r;
    }

    bool stopWhenEmpty = false;
    int readMs = 0;
    std::vector<int> writeResults;  // the last one repeats
    std::vector<int> writesBeforeRead;
};

template <class Handler, int Type>
class TwoTouchTest : public HandlerTest<Handler, Type> {
protected:
    void SetUp() override
    {
        HandlerTest<Handler, Type>::SetUp();
        StoreFourPointFixture(this->Section());
    }
    // Tool detection on with the thresholds, before the handler is made.
    void Detection(int lower, int upper)
    {
        this->SetConfigInt("DriverSet", "GESTURE_T", 1);
        this->SetConfigInt("DriverSet", "VALUE1_T", lower);
        this->SetConfigInt("DriverSet", "VALUE2_T", upper);
    }
    uint8_t Id() const { return Type == 16 ? qvboards::WOB_REPORT_ID : qvboards::VUX_REPORT_ID; }
    Bytes Report(const Touch& t1, const Touch& t2 = qvboards::kNoTouch) { return TwoTouchReport(Id(), t1, t2); }
};

using Wob = TwoTouchTest<LoopHandler<CQVBoardWorkWOB>, 16>;
using Vux = TwoTouchTest<LoopHandler<CQVBoardWorkVUX>, 10>;

// ---- Decoding ----------------------------------------------------------------------------------

TEST(TwoTouchReport, RecordsSizesAndTools)
{
    const Bytes r = TwoTouchReport(1, {7, 0x1234, 0x0102, 100, 200}, {3, 65535, 1, 7, 9});
    const TouchRecord t1 = TwoTouchRecord(r.data(), 1), t2 = TwoTouchRecord(r.data(), 2);
    EXPECT_EQ((std::vector<int>{t1.status, t1.x, t1.y, t1.extentA, t1.extentB}),
              (std::vector<int>{7, 0x1234, 0x0102, 100, 200}));
    EXPECT_EQ((std::vector<int>{t2.status, t2.x, t2.y, t2.extentA, t2.extentB}),
              (std::vector<int>{3, 65535, 1, 7, 9}));

    struct SizeCase {
        Touch t1, t2;
        int value;
        const char* shown;
    } sizes[] = {
        {TouchAt(0, 0, 300), qvboards::kNoTouch, 15, "15"},
        {TouchAt(0, 0, 1300), qvboards::kNoTouch, 65, "65"},
        {TouchAt(0, 0, 600), qvboards::kNoTouch, 30, "30"},
        {TouchAt(0, 0, 19), qvboards::kNoTouch, 0, "0"},
        {TouchAt(0, 0, 300), TouchAt(9, 9, 300), 30, "30"},          // both touches count
        {TouchAt(0, 0, 300), {0, 9, 9, 150, 150}, 15, "15"},         // a lifted touch 2 does not
        {TouchAt(0, 0, 300), {3, 9, 9, 150, 150}, 15, "15"},
        {TouchAt(0, 0, 25000), qvboards::kNoTouch, 1250, "999"},     // three characters at most
        {{7, 0, 0, 65535, 65535}, {7, 0, 0, 65535, 65535}, 13107, "999"},
    };
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(c.value);
        const Bytes rep = TwoTouchReport(1, c.t1, c.t2);
        EXPECT_EQ(TwoTouchPressValue(rep.data()), c.value);
        char text[4];
        TwoTouchSizeText(TwoTouchPressValue(rep.data()), text);
        EXPECT_STREQ(text, c.shown);
    }

    struct ToolCase {
        int value, factor, lower, upper, tool;
    } tools[] = {
        {15, 1, 20, 60, TOUCH_TOOL_PEN},   {65, 1, 20, 60, TOUCH_TOOL_ERASER}, {30, 1, 20, 60, TOUCH_TOOL_FINGER},
        {20, 1, 20, 60, TOUCH_TOOL_FINGER}, {60, 1, 20, 60, TOUCH_TOOL_FINGER},
        {15, 5, 100, 300, TOUCH_TOOL_PEN},  {65, 5, 100, 300, TOUCH_TOOL_ERASER}, {30, 5, 100, 300, TOUCH_TOOL_FINGER},
        {1250, 5, 0, 2000000000, TOUCH_TOOL_FINGER},
    };
    for (const ToolCase& c : tools) {
        SCOPED_TRACE(testing::Message() << c.value << " x" << c.factor);
        EXPECT_EQ(TwoTouchTool(c.value, c.factor, c.lower, c.upper), c.tool);
    }

    EXPECT_STREQ(VuxTrayWord(0x0A, false), "bpen");
    EXPECT_STREQ(VuxTrayWord(0x0B, true), "rpen");
    EXPECT_STREQ(VuxTrayWord(0x0C, false), "gpen");
    EXPECT_STREQ(VuxTrayWord(0x0D, true), "eare");
    EXPECT_STREQ(VuxTrayWord(0x0D, false), "lpen");
    for (uint8_t code : {0x00, 0x07, 0x09, 0x0E}) EXPECT_EQ(VuxTrayWord(code, true), nullptr) << int(code);
}

// ---- One pointer ---------------------------------------------------------------------------------

TEST_F(Wob, SinglePointerFollowsTouchOneOrTheMidpoint)
{
    auto& w = Make();
    struct Case {
        const char* what;
        Bytes report;
        Log mouse;
    } cases[] = {
        {"touch 1", Report(TouchAt(2000, 1000)), {"move 500,250", "ldown"}},
        {"both: integer midpoint", Report(TouchAt(2000, 1000), TouchAt(2007, 1003)), {"move 501,250"}},
        {"touch 2 neither up nor down", Report(TouchAt(2000, 1000), {3, 2400, 1000, 0, 0}), {"lup"}},
        {"touch 2 alone", Report(Lifted(2000, 1000), TouchAt(2400, 1200)), {}},
        {"another board's id", TwoTouchReport(5, TouchAt(2000, 1000)), {}},
        {"touch 1 again", Report(TouchAt(2400, 1200)), {"move 600,300", "ldown"}},
        {"touch 1 lifts", Report(Lifted(2400, 1200)), {"lup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.Feed(c.report);
        EXPECT_EQ(Mouse(), c.mouse);
    }
    EXPECT_TRUE(Host().empty());
}

// The third sample's extents and the tool they give, with WOB's thresholds 20 and 60 and VUX's 100
// and 300 (five times the size value): the sizes 15, 65 and 30.
const struct DetectionCase {
    int size;
    Log host;
} kDetectionCases[] = {
    {300, {"udp pend"}},
    {1300, {"event 0", "udp earh"}},
    {600, {"udp moue"}},
};

// With tool detection on (or the live size display), the first two samples of a stroke wait for
// the tool: the third decides it and presses at the first sample, then moves through the others.
TEST_F(Wob, ToolDetectionAtTheThirdSample)
{
    Detection(20, 60);
    for (const DetectionCase& c : kDetectionCases) {
        SCOPED_TRACE(c.size);
        auto& w = Make();
        EXPECT_NE(initOutput.find("VALUE1=20 VALUE2=60 m_bGesture=1\n"), std::string::npos) << initOutput;
        w.Feed(Report(TouchAt(2000, 1000, 6001)));
        w.Feed(Report(TouchAt(2004, 1000, 6001)));
        EXPECT_TRUE(Mouse().empty());
        EXPECT_TRUE(Host().empty());
        w.Feed(Report(TouchAt(2008, 1000, c.size)));
        EXPECT_EQ(Host(), c.host) << "only the third sample's size counts";
        EXPECT_EQ(Mouse(), (Log{"move 500,250", "ldown", "move 501,250", "move 502,250"}));
        w.Feed(Report(TouchAt(2012, 1000, 6001)));
        EXPECT_TRUE(Host().empty());
        EXPECT_EQ(Mouse(), Log{"move 503,250"});
        w.Feed(Report(Lifted(2012, 1000)));
        EXPECT_EQ(Mouse(), Log{"lup"});

        // A stroke of two samples never presses; the next stroke starts counting anew.
        w.Feed(Report(TouchAt(2000, 1000)));
        w.Feed(Report(TouchAt(2000, 1000)));
        w.Feed(Report(Lifted(2000, 1000)));
        w.Feed(Report(TouchAt(2400, 1000)));
        w.Feed(Report(TouchAt(2400, 1000)));
        EXPECT_EQ(Mouse(), Log{}) << "the release of nothing does nothing";
        EXPECT_TRUE(Host().empty());
    }
}

TEST_F(Wob, LiveSizesGoToTheTool)
{
    auto& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_SHOW_DATA, 1));
    for (int size : {300, 25000}) {
        for (int i = 0; i < 3; ++i) w.Feed(Report(TouchAt(2000, 1000, size)));
        w.Feed(Report(Lifted(2000, 1000)));
    }
    EXPECT_EQ(Host(), (Log{"notice 15", "notice 999"})) << "no tool word while the sizes are shown";
    ASSERT_TRUE(w.DoCommand(CMD_SHOW_DATA, 0));
    Mouse();
    w.Feed(Report(TouchAt(2000, 1000, 300)));
    EXPECT_EQ(Mouse(), (Log{"move 500,250", "ldown"})) << "detection off: the first sample presses";
}

TEST_F(Vux, ThresholdsCompareFiveTimesTheSizeAndDualModePressesAtOnce)
{
    Detection(100, 300);
    for (const DetectionCase& c : kDetectionCases) {
        SCOPED_TRACE(c.size);
        auto& w = Make();
        testing::internal::CaptureStdout();
        for (int i = 0; i < 3; ++i) w.Feed(Report(TouchAt(2000, 1000, c.size)));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Host(), c.host);
        EXPECT_EQ(Mouse(), (Log{"move 500,250", "ldown", "move 500,250", "move 500,250"}));
        EXPECT_EQ(out.find("OnPressT"), std::string::npos);
        w.Feed(Report(Lifted(2000, 1000)));
        Mouse();

        ASSERT_TRUE(w.DoCommand(CMD_START_DUAL, 5001));
        Host();
        w.Feed(Report(TouchAt(2000, 1000, c.size)));
        EXPECT_EQ(Mouse(), (Log{"move 500,250", "ldown"})) << "no detection in dual mode";
        EXPECT_TRUE(Host().empty());
    }
}

// ---- Dual and split ------------------------------------------------------------------------------

TEST_F(Wob, DualModeGivesTouchTwoTheRemotePointer)
{
    auto& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL, 5001));
    EXPECT_EQ(Host(), Log{"open dual 5001"});
    w.Feed(Report(TouchAt(2000, 1000), TouchAt(3200, 2000)));
    w.Feed(Report(TouchAt(2400, 1000), {5, 3600, 2000, 0, 0}));  // touch 2: neither: nothing
    w.Feed(Report(Lifted(2400, 1000), Lifted(3600, 2400)));
    EXPECT_EQ(Mouse(), (Log{"move 500,250", "ldown", "move 600,250", "lup"}));
    EXPECT_EQ(Host(), (Log{"dual 1 800,500", "dual 0 800,500", "dual 2 800,500"})) << "released where it was";
}

// Split mode, the line at 500: a lone touch drives the pointer of its side outside 497..503; two
// touches drive one pointer at their mean when on one side, both when on either side.
TEST_F(Wob, SplitModeDividesTheScreen)
{
    auto& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 5001));
    ASSERT_TRUE(w.DoCommand(CMD_WORK_RECT, 500));
    EXPECT_TRUE(w.DoCommand(CMD_START_DUAL, 5002));
    EXPECT_TRUE(w.IsSplit()) << "dual after split leaves split on";
    Host();
    auto at = [](int sx) { return TouchAt(4 * sx, 1000); };
    struct Case {
        const char* what;
        Touch t1, t2;
        Log mouse, host;
    } cases[] = {
        {"lone touch in the dead band", at(497), Lifted(0, 0), {}, {}},
        {"lone touch 2 in the dead band", Lifted(0, 0), at(503), {}, {}},
        {"left of it", at(496), Lifted(0, 0), {"move 496,250", "ldown"}, {}},
        {"back in the band", at(500), Lifted(0, 0), {}, {}},
        {"right of it", at(504), Lifted(0, 0), {"lup"}, {"dual 1 504,250", "dual 0 504,250"}},
        {"both lift", Lifted(0, 0), Lifted(0, 0), {}, {"dual 2 504,250"}},
        {"both right of the line", at(501), at(601), {}, {"dual 1 551,250", "dual 0 551,250"}},
        {"one each side", at(400), at(501), {"move 400,250", "ldown"},
         {"dual 2 551,250", "dual 1 501,250", "dual 0 501,250"}},
        {"both left, one in the band", at(400), at(499), {}, {}},
        {"both lift", Lifted(0, 0), Lifted(0, 0), {"lup"}, {"dual 2 501,250"}},
        {"touch 2 alone on the right", Lifted(0, 0), at(700), {}, {"dual 1 700,250", "dual 0 700,250"}},
        {"a status that is neither", {2, 0, 0, 0, 0}, at(700), {}, {"dual 2 700,250"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.Feed(Report(c.t1, c.t2));
        EXPECT_EQ(Mouse(), c.mouse);
        EXPECT_EQ(Host(), c.host);
    }
}

// Split mode, the line at 500, the placements the table above leaves out, one after another: the
// pointer a touch held is let go when the touch's side changes hands, or when the mean of both
// touches takes the pointer of one of them.
TEST_F(Wob, SplitModeTouchesThatChangeSides)
{
    auto& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 5001));
    ASSERT_TRUE(w.DoCommand(CMD_WORK_RECT, 500));
    Host();
    auto at = [](int sx) { return TouchAt(4 * sx, 1000); };
    struct Case {
        const char* what;
        Touch t1, t2;
        Log mouse, host;
    } cases[] = {
        {"touch 1 right, touch 2 left", at(600), at(400), {"move 400,250", "ldown"},
         {"dual 1 600,250", "dual 0 600,250"}},
        {"both left: the right pointer touch 1 held is let go, and touch 2's stroke ends", at(450), at(300),
         {"lup", "move 375,250", "ldown"}, {"dual 2 600,250"}},
        {"touch 2 alone on the left: the left pointer touch 1 held is let go first", Lifted(0, 0), at(300),
         {"lup", "move 300,250", "ldown"}, {}},
        {"touch 2 alone on the left again: it holds the pointer already", Lifted(0, 0), at(250), {"move 250,250"},
         {}},
        {"one each side: touch 2 leaves the left pointer to touch 1", at(400), at(600),
         {"lup", "move 400,250", "ldown"}, {"dual 1 600,250", "dual 0 600,250"}},
        {"both left: the right pointer touch 2 held is let go, and touch 1's stroke ends", at(350), at(300),
         {"lup", "move 325,250", "ldown"}, {"dual 2 600,250"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.Feed(Report(c.t1, c.t2));
        EXPECT_EQ(Mouse(), c.mouse);
        EXPECT_EQ(Host(), c.host);
    }
}

// A change of mode keeps a stroke on its pointer with the touch that pressed it: touch 2's stroke on
// the left pointer ends when one pointer follows touch 1; touch 1's stroke left of the line goes on
// when split mode begins again.
TEST_F(Wob, AStrokeAChangeOfModeLeavesOnItsPointerKeepsItsTouch)
{
    auto& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 5001));
    ASSERT_TRUE(w.DoCommand(CMD_WORK_RECT, 500));
    auto at = [](int sx) { return TouchAt(4 * sx, 1000); };
    w.Feed(Report(Lifted(0, 0), at(300)));
    EXPECT_EQ(Mouse(), (Log{"move 300,250", "ldown"})) << "touch 2 holds the left pointer";
    ASSERT_TRUE(w.DoCommand(CMD_SHUTDOWN_DUAL, 0));
    w.Feed(Report(at(200)));
    EXPECT_EQ(Mouse(), (Log{"lup", "move 200,250", "ldown"})) << "one pointer: touch 1's own stroke";
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 5002));
    w.Feed(Report(at(210)));
    EXPECT_EQ(Mouse(), Log{"move 210,250"}) << "the stroke goes on";
}

// Both boards: a pressed pointer is moved only by the touches that pressed it. When they lift, or a
// change of mode gives another touch their pointer, their stroke ends where it is before anything
// else moves the pointer. The line at 500; each case's last report, and what it does.
template <class Board>
class TwoTouchStrokes : public Board {};
using TwoTouchBoards = ::testing::Types<Wob, Vux>;
TYPED_TEST_SUITE(TwoTouchStrokes, TwoTouchBoards);

TYPED_TEST(TwoTouchStrokes, APressedPointerStaysWithTheTouchesThatPressedIt)
{
    auto at = [](int sx) { return TouchAt(4 * sx, 1000); };
    const Touch up = Lifted(0, 0);
    struct Step {
        int cmd;  // 0: the report of the two touches
        Touch t1, t2;
    };
    auto report = [](const Touch& t1, const Touch& t2) { return Step{0, t1, t2}; };
    const Step split{CMD_START_DUAL_SPLIT, {}, {}}, dual{CMD_START_DUAL, {}, {}}, shutdown{CMD_SHUTDOWN_DUAL, {}, {}};
    // Touch 2 holds the left pointer, touch 1 the right one.
    const std::vector<Step> crossed = {split, report(up, at(250)), report(at(800), at(250))};
    auto then = [](std::vector<Step> steps, std::initializer_list<Step> more) {
        steps.insert(steps.end(), more);
        return steps;
    };
    struct Case {
        const char* what;
        std::vector<Step> before;
        Step last;
        Log mouse, host;
    } cases[] = {
        {"split mode begins with touch 1's stroke in the band; touch 2 lands left", {report(at(502), up), split},
         report(at(502), at(250)), {"lup", "move 250,250", "ldown"}, {"dual 1 502,250", "dual 0 502,250"}},
        {"touch 2's stroke on the left pointer when one pointer follows touch 1", then(crossed, {shutdown}),
         report(at(800), up), {"lup", "move 800,250", "ldown"}, {}},
        {"touch 2's stroke on the left pointer when dual mode gives it to touch 1", then(crossed, {shutdown, dual}),
         report(at(800), at(250)), {"lup", "move 800,250", "ldown"}, {"dual 1 250,250", "dual 0 250,250"}},
        {"touch 2 lifts while touch 1 rests in the band", {split, report(up, at(250)), report(at(500), at(250))},
         report(at(500), up), {"lup"}, {}},
        {"touch 2's next stroke after it", {split, report(up, at(250)), report(at(500), at(250)), report(at(500), up)},
         report(up, at(300)), {"move 300,250", "ldown"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& w = this->Make();
        ASSERT_TRUE(w.DoCommand(CMD_WORK_RECT, 500));
        for (const Step& step : c.before) {
            if (step.cmd) {
                ASSERT_TRUE(w.DoCommand(step.cmd, 5001));
            } else {
                w.Feed(this->Report(step.t1, step.t2));
            }
        }
        this->Mouse();
        this->Host();
        w.Feed(this->Report(c.last.t1, c.last.t2));
        EXPECT_EQ(this->Mouse(), c.mouse);
        EXPECT_EQ(this->Host(), c.host);
    }
}

// With tool detection on, the first samples of a stroke wait for the tool: they belong to the touch
// that made them. One sample of touch 1, then split mode, where touch 2 alone takes the left
// pointer: its press lands on its own first sample, not where touch 1 was.
TEST_F(Wob, HeldBackSamplesGoWithTheirTouch)
{
    Detection(20, 60);
    auto& w = Make();
    auto at = [](int sx) { return TouchAt(4 * sx, 1000); };
    ASSERT_TRUE(w.DoCommand(CMD_WORK_RECT, 500));
    w.Feed(Report(at(200)));
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 5001));
    for (int sx : {300, 310, 320}) w.Feed(Report(Lifted(0, 0), at(sx)));
    EXPECT_EQ(Mouse(), (Log{"move 300,250", "ldown", "move 310,250", "move 320,250"}));
}

// The same on the board that presses at once in dual mode: touch 2's stroke in split mode, then one
// pointer that follows touch 1, whose press lands on its own first sample.
TEST_F(Vux, HeldBackSamplesGoWithTheirTouch)
{
    Detection(100, 300);
    auto& w = Make();
    auto at = [](int sx) { return TouchAt(4 * sx, 1000); };
    ASSERT_TRUE(w.DoCommand(CMD_WORK_RECT, 500));
    w.Feed(Report(at(200)));
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 5001));
    w.Feed(Report(Lifted(0, 0), at(300)));
    EXPECT_EQ(Mouse(), (Log{"move 300,250", "ldown"})) << "dual mode presses at once";
    ASSERT_TRUE(w.DoCommand(CMD_SHUTDOWN_DUAL, 0));
    for (int sx : {400, 410, 420}) w.Feed(Report(at(sx)));
    EXPECT_EQ(Mouse(), (Log{"lup", "move 400,250", "ldown", "move 410,250", "move 420,250"}));
}

TEST_F(Wob, SplitLineIsHalfTheScreenUntilTheApplicationGivesOne)
{
    auto& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 5001));
    Host();
    w.Feed(Report(TouchAt(4 * 510, 1000)));
    EXPECT_TRUE(Mouse().empty()) << "510 is in the band around 512";
    EXPECT_TRUE(Host().empty());
    w.Feed(Report(TouchAt(4 * 516, 1000)));
    EXPECT_EQ(Host(), (Log{"dual 1 516,250", "dual 0 516,250"}));
    ASSERT_TRUE(w.DoCommand(CMD_WORK_RECT, 2000000000));  // far right: every touch is left
    w.Feed(Report(TouchAt(4 * 1000, 1000)));
    EXPECT_EQ(Mouse(), (Log{"move 1000,250", "ldown"}));
    EXPECT_EQ(Host(), Log{"dual 2 516,250"});
    ASSERT_TRUE(w.DoCommand(CMD_WORK_RECT, -2000000000));  // none: half the screen again
    w.Feed(Report(TouchAt(4 * 1000, 1000)));
    EXPECT_EQ(Mouse(), (Log{"lup"}));
    EXPECT_EQ(Host(), (Log{"dual 1 1000,250", "dual 0 1000,250"}));
}

TEST_F(Wob, CommandsOfTheWhiteboardApplicationAndTheTools)
{
    auto& w = Make();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(w.DoCommand(CMD_SHOW_DATA, 0)) << "display already off";
    EXPECT_TRUE(w.DoCommand(CMD_SHOW_DATA, 1));
    EXPECT_FALSE(w.DoCommand(CMD_SHOW_DATA, 2));
    EXPECT_TRUE(w.IsShowingSizes());
    EXPECT_TRUE(w.DoCommand(CMD_SHOW_DATA, 0));
    EXPECT_FALSE(w.IsShowingSizes());
    EXPECT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 6001));
    EXPECT_TRUE(w.IsDual() && w.IsSplit());
    EXPECT_TRUE(w.DoCommand(CMD_WORK_RECT, 300));
    EXPECT_EQ(w.Mid(), 300);
    EXPECT_TRUE(w.DoCommand(CMD_SHUTDOWN_DUAL, 0));
    EXPECT_FALSE(w.IsDual() || w.IsSplit());
    Detection(1, 2);
    EXPECT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    EXPECT_FALSE(w.DoCommand(CMD_PENSET, 0)) << "no pen buttons";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "aaaaaaaaaaaaaaaa\nmid = 300\nSHUTDOWN_DUAL..WOB\nVALUE1=1 VALUE2=2 m_bGesture=1\n");
    EXPECT_EQ(Host(), (Log{"open dual 6001", "close dual"}));
    work.reset();
    EXPECT_TRUE(Host().empty()) << "the handler leaves the second-pen link to the application";
}

// ---- Soft side keys ------------------------------------------------------------------------------

class WobKeys : public Wob {
protected:
    void SetUp() override
    {
        Wob::SetUp();
        SetConfigInt("Flag", "Enable_Soft_Sidekey", 1);
        CConfigXML cfg;
        ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
        DoublePair keys[28];
        for (int i = 0; i < 28; ++i) keys[i] = {i < 14 ? 200.0 : 3900.0, 400.0 + 200 * (i % 14)};
        ASSERT_TRUE(cfg.SetDoublePairList(Section(), "HOTKEY", "key", 28, keys));
        ASSERT_TRUE(cfg.Save());
        cfg.Close();
    }
};

// A second touch resting on a key while the first is up sends the key once per stroke.
TEST_F(WobKeys, SecondTouchOnAKeyFiresItOncePerStroke)
{
    auto& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL, 5001));
    Host();
    const Touch onAnew = TouchAt(200, 400);
    for (int i = 0; i < 20; ++i) w.Feed(Report(Lifted(2000, 1000), onAnew));
    WindowEnds();
    EXPECT_EQ(Host(), (Log{"event 3", "udp anew"}));
    EXPECT_TRUE(Mouse().empty());
    w.Feed(Report(Lifted(2000, 1000), Lifted(200, 400)));
    Host();
    w.Feed(Report(Lifted(2000, 1000), onAnew));
    WindowEnds();
    EXPECT_EQ(Host(), (Log{"event 3", "udp anew"})) << "a new stroke fires again";
}

// In split mode keys 0 to 13 are the left pointer's and 14 to 27 the right one's, whichever touch
// reaches them.
TEST_F(WobKeys, SplitModeGivesEachPointerItsKeys)
{
    auto& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 5001));
    Host();
    // Key 20 ("rpen" of the right pointer) at (3900, 1600): screen x 975, right of the line.
    for (int i = 0; i < 3; ++i) w.Feed(Report(TouchAt(3900, 1600)));
    EXPECT_EQ(w.KeyDone2(), 1);
    EXPECT_EQ(w.KeyDone(), 0);
    // Key 1 ("save" of the left pointer) at (200, 600), touched by touch 2.
    w.Feed(Report(Lifted(0, 0), TouchAt(200, 600)));
    EXPECT_EQ(w.KeyDone(), 1);
    EXPECT_TRUE(Mouse().empty());
    WindowEnds();
    const Log host = Host();
    EXPECT_NE(std::find(host.begin(), host.end(), "udp save"), host.end()) << testing::PrintToString(host);
}

// ---- VUX pen-tray keys -----------------------------------------------------------------------------

TEST_F(Vux, TrayKeysSendTheirWords)
{
    auto& w = Make();
    EXPECT_EQ(w.KeyPen(), 0);
    EXPECT_TRUE(writes->empty()) << "no start command at Init";
    struct Case {
        uint8_t code;
        const char* word;
    } cases[] = {{0x0A, "udp bpen"}, {0x0B, "udp rpen"}, {0x0C, "udp gpen"}, {0x0D, "udp lpen"}};
    for (const Case& c : cases) {
        w.Feed(VuxTrayReport(c.code));
        EXPECT_EQ(Host(), Log{c.word});
    }
    SetConfigInt("Flag", "bKeyPen", 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(w.DoCommand(CMD_SIDEKEY_ENABLE, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before bKeyPen=0\nbKeyPen=1\n");
    w.Feed(VuxTrayReport(0x0D));
    w.Feed(VuxTrayReport(0x0D));
    EXPECT_EQ(Host(), (Log{"udp eare", "udp eare"})) << "a word per report";
    EXPECT_TRUE(Mouse().empty()) << "tray keys never move the pointer";
    w.Feed(TwoTouchReport(1, {0x0A, 0, 0, 0, 0}));
    EXPECT_TRUE(Host().empty()) << "another board's report";
}

TEST_F(Vux, KeyPenIsReadAtInit)
{
    SetConfigInt("Flag", "bKeyPen", 1);
    auto& w = Make();
    EXPECT_EQ(w.KeyPen(), 1);
    w.Feed(VuxTrayReport(0x0D));
    EXPECT_EQ(Host(), Log{"udp eare"});
}

// ---- Read loops and the start command --------------------------------------------------------------

TEST_F(Wob, FailedReadsResendTheStartCommandAndAnnounceTheBoard)
{
    auto& w = Make();
    w.stopWhenEmpty = true;
    ASSERT_EQ(writes->size(), 1u) << "the start command at Init";
    EXPECT_EQ((*writes)[0], qvboards::WobStartCommand());
    writes->clear();
    for (int i = 0; i < 9; ++i) queue->push_back(kShortRead);
    queue->push_back(TwoTouchReport(2, TouchAt(2000, 1000)));  // whatever it holds
    queue->push_back(Report(TouchAt(2000, 1000)));
    testing::internal::CaptureStdout();
    w.RunLoop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ggg:3\n"), std::string::npos) << out;
    // The start command, then one after each failure from the fourth on.
    EXPECT_EQ(w.writesBeforeRead, (std::vector<int>{1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 7, 7}));
    for (const Bytes& b : *writes) EXPECT_EQ(b, qvboards::WobStartCommand());
    EXPECT_EQ(Host(), (Log{"DisConnect", "Connect"}));
    EXPECT_EQ(Mouse(), (Log{"move 500,250", "ldown"})) << "the report after the id-2 one is worked";
}

TEST_F(Vux, ReadLoopSendsOneStartCommandAndPausesAfterAFailedRead)
{
    auto& w = Make();
    for (int i = 0; i < 12; ++i) queue->push_back(kShortRead);
    w.stopWhenEmpty = true;
    const int64_t before = clock.NowMs();
    w.RunLoop();
    EXPECT_EQ(*writes, std::vector<Bytes>{qvboards::VuxStartCommand()});
    EXPECT_TRUE(Host().empty()) << "the VUX board is never announced";
    EXPECT_GE(clock.NowMs() - before, 12) << "1 ms after every failed read";
}

TEST_F(Wob, StartCommandAtInitIsBounded)
{
    struct Case {
        std::vector<int> results;
        bool ok;
        size_t writes;
        int slept;
    } cases[] = {
        {{64}, true, 1, 0},
        {{10, 64}, true, 2, 100},
        {{10}, false, 3, 200},
        {{-1}, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.results.front());
        work.reset(new Probe<LoopHandler<CQVBoardWorkWOB>>(Row()));
        work->writeResults = c.results;
        dev = new QueueDevice(16, false);
        clock.slept = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(work->Init(dev), c.ok);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(dev->writes->size(), c.writes);
        EXPECT_EQ(clock.slept, c.slept);
    }
}

// ---- Capture ---------------------------------------------------------------------------------------

// The end of a capture drops the rest of the captured touch, up to its lift, a failed read or 2 s;
// touches queued behind it press nothing.
TEST_F(Wob, CaptureEndDropsTheRestOfTheTouch)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    struct Case {
        const char* what;
        std::vector<Bytes> behind;
        int readMs;
        size_t left;
    } cases[] = {
        {"up to the lift", {Report(TouchAt(2000, 1000)), Report({3, 0, 0, 0, 0}), Report(TouchAt(2000, 1000)),
                            Report(Lifted(0, 0)), Report(TouchAt(400, 400))}, 0, 1},
        {"up to 2 s", std::vector<Bytes>(30, Report(TouchAt(2000, 1000))), 100, 10},
        {"up to a failed read", {Report(TouchAt(2000, 1000)), kShortRead, Report(TouchAt(400, 400))}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFourPointFixture(Section());  // the previous case calibrated anew
        auto& w = Make();
        ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 1));
        testing::internal::CaptureStdout();
        for (int i = 0; i < 11; ++i) w.Feed(Report(TouchAt(2000, 1000)));
        for (const Bytes& b : c.behind) queue->push_back(b);
        w.readMs = c.readMs;
        const int slept = clock.slept;
        w.Feed(Report(TouchAt(2000, 1000)));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("....return true\n"), std::string::npos) << out;
        EXPECT_EQ(clock.slept - slept - int(c.behind.size() - c.left) * c.readMs, 3000);
        EXPECT_EQ(queue->size(), c.left);
        EXPECT_EQ(w.GetMode(), MODE_NORMAL);
        EXPECT_EQ(Mouse(), Log{"move 500,250"}) << "the pointer to the target, nothing pressed";
        EXPECT_EQ(host.Count("notice fin"), 1);
    }
}

TEST_F(Vux, CaptureTakesTouchOneAndIgnoresTrayBytes)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    auto& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 1));
    testing::internal::CaptureStdout();
    for (int i = 0; i < 11; ++i) w.Feed(Report(TouchAt(2000, 1000), TouchAt(3000, 3000)));
    w.Feed(Report(Lifted(2000, 1000)));  // a new touch: eight samples skipped again
    for (int i = 0; i < 11; ++i) w.Feed(VuxTrayReport(0x0A));  // status 0x0A counts as a touch
    w.Feed(Report(TouchAt(2000, 1000)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.GetMode(), MODE_NORMAL);
    EXPECT_EQ(host.Count("udp bpen"), 0);
    EXPECT_EQ(host.Count("notice fin"), 1);
}

// ---- Threads ---------------------------------------------------------------------------------------

// The whiteboard application's and the tools' commands arrive on the main thread while the loop
// dispatches reports.
class EndlessBoard : public CQVBoardWorkWOB {
public:
    explicit EndlessBoard(const BoardFamily& row) : CQVBoardWorkWOB(row) {}
    int ReadData(uint8_t* buf, int len) override
    {
        const int n = ++m_reads;
        const Touch t1 = n % 7 == 0 ? Lifted(0, 0) : TouchAt(4 * (300 + n % 400), 1000, 300 + n % 2000);
        const Touch t2 = n % 5 == 0 ? Lifted(0, 0) : TouchAt(4 * (700 - n % 400), 2000);
        const Bytes r = TwoTouchReport(qvboards::WOB_REPORT_ID, t1, t2);
        std::memcpy(buf, r.data(), std::min<size_t>(len, r.size()));
        return len;
    }
    int Reads() const { return m_reads; }

private:
    std::atomic<int> m_reads{0};
};
using WobThreads = TwoTouchTest<EndlessBoard, 16>;

TEST_F(WobThreads, CommandsWhileTheLoopRuns)
{
    SetConfigInt("DriverSet", "GESTURE_T", 1);
    auto& w = Make();
    ASSERT_EQ(w.Run(), wxTHREAD_NO_ERROR);
    const int commands[][2] = {{CMD_START_DUAL_SPLIT, 5001}, {CMD_WORK_RECT, 400}, {CMD_SHOW_DATA, 1},
                               {CMD_START_DUAL, 5002},       {CMD_SHOW_DATA, 0},   {CMD_DRIVERSET, 0},
                               {CMD_SHUTDOWN_DUAL, 0},       {CMD_WORK_RECT, 600}};
    for (int round = 0; round < 20; ++round) {
        for (const auto& c : commands) {
            w.DoCommand(c[0], c[1]);
            const int until = w.Reads() + 20;
            while (w.Reads() < until) std::this_thread::yield();
        }
    }
    w.Delete();
    EXPECT_GE(w.Reads(), 20 * 8 * 20);
}

}  // namespace

// The HE pen board's handler: report decoding and the device point, the acceptance rule with its
// process-wide previous b, the drag weights of each touch, the pen buttons, the end of a capture
// and the read loop's failed reads.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "HeBoard.h"
#include "QVBoardWorkHE.h"
#include "handler_fixture.h"

namespace {

using namespace handlertest;
using qvboards::HeReport;
using qvboards::HeReportAt;
using qvboards::HE_BACK_KEY;
using qvboards::HE_FRONT_KEY;
using qvboards::HE_PEN_DOWN;
using qvboards::HE_PEN_UP;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

const Bytes kFirstExample = {0x03, 0x00, 0x04, 0x00, 0x40, 0x00, 0x60, 0x00};   // a 1024, b 0
const Bytes kSecondExample = {0x03, 0x00, 0x08, 0x00, 0x40, 0x00, 0x60, 0x00};  // a 2048, b 0

TEST(HeReports, Decoding)
{
    struct Case {
        Bytes report;
        bool checked;
        double a, b;
        int quality;
        int type;
    } cases[] = {
        {kFirstExample, true, 1024, 0, 0, DATA_PEN_DOWN},
        {{0x03, 0x34, 0x12, 0x00, 0x80, 0x00, 0x61, 0x5A}, true, 0x1234, 16384, 0x5A, DATA_PEN_UP},
        {{0x03, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x65, 0xFF}, true, 65535, -16384, 255, DATA_BACK_KEY},
        {{0x03, 0x00, 0x00, 0xFF, 0xFF, 0xA1, 0x69, 0x00}, true, 0, 49151, 0, DATA_FRONT_KEY},
        {{0x03, 0x01, 0x00, 0x00, 0x40, 0xA0, 0x60, 0x00}, false, 1, 0, 0, DATA_PEN_DOWN},  // to drop
        {{0x02, 0x01, 0x00, 0x00, 0x40, 0x00, 0x60, 0x00}, false, 1, 0, 0, DATA_PEN_DOWN},  // another id
        {{0xEE, 0x01, 0x00, 0x00, 0x40, 0x00, 0x60, 0x00}, false, 1, 0, 0, DATA_PEN_DOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.report));
        EXPECT_EQ(HeReportChecked(c.report.data()), c.checked);
        const HeSample s = HeReportSample(c.report.data());
        EXPECT_EQ(s.a, c.a);
        EXPECT_EQ(s.b, c.b);
        EXPECT_EQ(s.quality, c.quality);
        EXPECT_EQ(HeReportType(c.report.data()), c.type);
    }
    // Byte 6 is 0x60 + n: only n 0, 1, 5 and 9 have a type of their own.
    for (int code = 0; code < 256; ++code) {
        const Bytes r = HeReport(static_cast<uint8_t>(code), 0, 0);
        const int n = static_cast<uint8_t>(code - 0x60);
        const int want = n == 0 ? DATA_PEN_DOWN : n == 1 ? DATA_PEN_UP : n == 5 ? DATA_BACK_KEY
                       : n == 9 ? DATA_FRONT_KEY : DATA_OTHER;
        EXPECT_EQ(HeReportType(r.data()), want) << code;
    }
}

// The device point is the polar form r sin t, r cos t with t = 0.7853975 - arctan(b / a), which
// is a rotation of (a, b): defined also where a is 0.
TEST(HeReports, DevicePointIsTheRotationOfTheRawValues)
{
    double x, y;
    HeDevicePoint(1024, 0, &x, &y);
    EXPECT_NEAR(x, 724.0769, 1e-4);
    EXPECT_NEAR(y, 724.0778, 1e-4);

    HeDevicePoint(0, 0, &x, &y);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    HeDevicePoint(0, 1000, &x, &y);
    EXPECT_NEAR(x, -1000 * std::cos(0.7853975), 1e-9);
    EXPECT_NEAR(y, 1000 * std::sin(0.7853975), 1e-9);

    for (double a : {1.0, 700.0, 2047.0, 30000.0, 65535.0}) {
        for (double b : {-16384.0, -9500.0, -1.0, 0.0, 3.0, 12000.0, 49151.0}) {
            const double r = std::sqrt(a * a + b * b), t = 0.7853975 - std::atan(b / a);
            HeDevicePoint(a, b, &x, &y);
            EXPECT_NEAR(x, r * std::sin(t), 1e-9 * r) << a << ", " << b;
            EXPECT_NEAR(y, r * std::cos(t), 1e-9 * r) << a << ", " << b;
        }
    }
}

TEST(HeReports, AcceptanceRule)
{
    struct Case {
        double a;
        int quality;
        double jump;  // b - previous b
        bool speedFirst;
        bool accepted;
    } cases[] = {
        {2047, 0, 20000, false, true},  {2048, 0, 0, false, false},    {2048, 0, 0, true, true},
        {2199, 0, 20000, true, true},   {2200, 0, 0, true, false},     {2200, 31, 0, true, false},
        {3000, 32, 511, false, true},   {3000, 32, -511, false, true}, {3000, 32, 512, false, false},
        {3000, 31, 0, false, false},    {3000, 79, 600, false, false}, {3000, 80, 999, false, true},
        {3000, 80, -999, false, true},  {3000, 255, 1000, false, false},
        // The examples: byte 7 / jump 40/300, 40/600, 90/600, 90/1000.
        {3000, 40, 300, false, true},   {3000, 40, 600, false, false}, {3000, 90, 600, false, true},
        {3000, 90, 1000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a " << c.a << " quality " << c.quality << " jump " << c.jump
                                        << (c.speedFirst ? " speed first" : ""));
        const double previous = 5000;
        EXPECT_EQ(HeAccepts(HeSample{c.a, previous + c.jump, c.quality}, previous, c.speedFirst), c.accepted);
    }
}

// The weight of a drag's new sample falls with |b| from 0.4 and stops at 0.1 (at |b| 9500); the
// weight of the previous point makes up the rest. Both as floats.
TEST(HeReports, DragWeights)
{
    struct Case {
        double b;
        float rc1, rc2;
    } cases[] = {
        {0, 0.4f, 0.6f},          {4750, 0.25f, 0.75f},     {-4750, 0.25f, 0.75f},
        {9000, 0.115789f, 0.884211f}, {-9500, 0.1f, 0.9f},  {9500, 0.1f, 0.9f},
        {12667, 0.1f, 0.9f},      {-16000, 0.1f, 0.9f},     {49151, 0.1f, 0.9f},
    };
    for (const Case& c : cases) {
        float rc1, rc2;
        HeWeights(c.b, &rc1, &rc2);
        EXPECT_NEAR(rc1, c.rc1, 1e-6) << c.b;
        EXPECT_NEAR(rc2, c.rc2, 1e-6) << c.b;
        EXPECT_GE(rc1, 0.1f) << c.b;
    }
}

// A handler of the HE board over a queue of reports; every test starts from a previous b of 0,
// as a new process does. The calibration maps board 1000, 2000, 3000 to x 40, 512, 983 and
// y 30, 384, 737.
template <class Handler>
class HeFixture : public HandlerTest<Handler, 12> {
protected:
    void SetUp() override
    {
        HandlerTest<Handler, 12>::SetUp();
        CQVBoardWorkHE::ResetPreviousB();
    }
};
using HeBoard = HeFixture<CQVBoardWorkHE>;

TEST_F(HeBoard, ReportsAsTheBoardSendsThem)
{
    Probe<CQVBoardWorkHE>& w = Make();
    EXPECT_FALSE(w.IsSpeedFirst());
    ParsedReport p = w.Parse(kFirstExample);
    EXPECT_TRUE(p.checked);
    EXPECT_NEAR(p.x, 724.0769, 1e-4);
    EXPECT_NEAR(p.y, 724.0778, 1e-4);
    EXPECT_EQ(p.type, DATA_PEN_DOWN);
    EXPECT_EQ(w.RawA(), 1024);
    EXPECT_EQ(w.RawB(), 0);

    // a 2048 with quality 0 is accepted in speed mode only; 2 leaves the mode as it is.
    struct Step {
        int speedArg;  // CMD_SET_SPEED's argument before the report; -1 none
        bool speedFirst;
        bool accepted;
    } steps[] = {{-1, false, false}, {2, false, false}, {1, true, true}, {7, true, true}, {0, false, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.speedArg);
        if (s.speedArg >= 0) {
            EXPECT_TRUE(w.DoCommand(CMD_SET_SPEED, s.speedArg));
        }
        EXPECT_EQ(w.IsSpeedFirst(), s.speedFirst);
        p = w.Parse(kSecondExample);
        EXPECT_EQ(p.type >= 0, s.accepted);
        EXPECT_EQ(w.RawA(), 2048) << "a and b are kept whether or not the sample is accepted";
    }

    EXPECT_EQ(w.Parse(HeReport(HE_PEN_DOWN, 0, 0)).x, 0.0) << "a = b = 0 is accepted, at the origin";
    EXPECT_FALSE(w.DoCommand(CMD_WORK_RECT, 500));
    EXPECT_FALSE(w.DoCommand(CMD_DRIVERSET, 0));
}

TEST_F(HeBoard, SpeedModeComesFromTheConfiguration)
{
    SetConfigInt("Flag", "Is_SpeedFirst", 1);
    Probe<CQVBoardWorkHE>& w = Make();
    EXPECT_TRUE(w.IsSpeedFirst());
    EXPECT_GE(w.Parse(kSecondExample).type, 0);
}

// Every checked report's b becomes the previous b, whether its sample is accepted or not; a report
// the check drops does not.
TEST_F(HeBoard, ARejectedSampleStillBecomesThePreviousB)
{
    struct Case {
        int quality, jump;
        bool accepted;
    } cases[] = {{40, 300, true}, {40, 600, false}, {90, 600, true}, {90, 1000, false}, {90, -1000, false}};
    Probe<CQVBoardWorkHE>& w = Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quality << "/" << c.jump);
        w.Parse(HeReport(HE_PEN_DOWN, 3000, 100, c.quality));
        const Bytes r = HeReport(HE_PEN_DOWN, 3000, 100 + c.jump, c.quality);
        EXPECT_EQ(w.Parse(r).type >= 0, c.accepted);
        EXPECT_GE(w.Parse(r).type, 0) << "the same report again";
    }
}

TEST_F(HeBoard, AReportToDropLeavesThePreviousB)
{
    Probe<CQVBoardWorkHE>& w = Make();
    w.Feed(HeReport(HE_PEN_DOWN, 3000, 1000, 40));
    EXPECT_TRUE(Mouse().empty()) << "a jump of 1000 from 0";
    w.Feed(HeReport(HE_PEN_DOWN, 3000, 1000, 40));
    EXPECT_EQ(Mouse().size(), 2u) << "the press";
    w.Feed(HeReport(HE_PEN_DOWN, 3000, 1600, 40, 0xA0));
    w.Feed(HeReport(HE_PEN_DOWN, 3000, 1600, 40));
    EXPECT_TRUE(Mouse().empty()) << "dropped, then a jump of 600 from the last checked report";
    w.Feed(HeReport(HE_PEN_DOWN, 3000, 1600, 40));
    EXPECT_EQ(Mouse().size(), 1u) << "a drag sample";
}

// Each pen-down of a touch sets the drag weights from its b; a drag then moves rc1 of the way to
// the pen. A sample the rule rejects changes nothing.
TEST_F(HeBoard, PenDownSetsTheDragWeightsFromB)
{
    Probe<CQVBoardWorkHE>& w = Make();
    struct Case {
        int b;
        float rc1, rc2;
    } cases[] = {{-9500, 0.1f, 0.9f}, {9000, 0.115789f, 0.884211f}, {-16000, 0.1f, 0.9f}, {0, 0.4f, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b);
        w.Feed(HeReport(HE_PEN_DOWN, 1000, c.b));  // a below 2048: always accepted
        EXPECT_NEAR(w.mouse->Rc1(), c.rc1, 1e-6);
        EXPECT_NEAR(w.mouse->Rc2(), c.rc2, 1e-6);
        w.Feed(HeReport(HE_PEN_UP, 1000, c.b));
    }
    Mouse();

    // Press at board (1000, 1000), drag to (3000, 3000): b about 0 there, so 0.4 of the way.
    w.Feed(HeReportAt(HE_PEN_DOWN, 1000, 1000, 90));
    w.Feed(HeReportAt(HE_PEN_DOWN, 3000, 3000, 90));
    float rc1, rc2;
    HeWeights(qvboards::HeRawB(3000, 3000), &rc1, &rc2);
    ASSERT_EQ(rc1, 0.4f);
    const int x = static_cast<int>(rc1 * 983.0f + rc2 * 40.0f), y = static_cast<int>(rc1 * 737.0f + rc2 * 30.0f);
    EXPECT_EQ(Mouse(), (Log{"move 40,30", "ldown", "move " + std::to_string(x) + "," + std::to_string(y)}));

    // In a capture the weights stay.
    w.Feed(HeReport(HE_PEN_UP, 1000, 0));
    ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 4));
    w.Feed(HeReport(HE_PEN_DOWN, 1000, -9500));
    EXPECT_NEAR(w.mouse->Rc1(), rc1, 1e-7);
}

// A pen-down on a soft side key fires the key once per stroke in place of the press; the stroke's
// drag weights are set all the same. The pen-up ends the stroke and the next one fires again.
TEST_F(HeBoard, SoftSideKeyFiresOncePerStroke)
{
    StoreSideKeys({{1, {1000, 3000}}});  // "save"
    Probe<CQVBoardWorkHE>& w = Make();
    const int b = qvboards::HeRawB(1000, 3000);
    float rc1, rc2;
    HeWeights(b, &rc1, &rc2);
    ASSERT_NE(rc1, 0.4f) << "a b of its own";
    for (int stroke = 0; stroke < 2; ++stroke) {
        SCOPED_TRACE(stroke);
        w.Feed(HeReportAt(HE_PEN_UP, 1000, 3000, 90));  // no jump of b into the stroke
        w.mouse->SetWeights(0.4f, 0.6f);
        for (int i = 0; i < 3; ++i) w.Feed(HeReportAt(HE_PEN_DOWN, 1000, 3000, 90));
        EXPECT_EQ(Host(), Log{"event 3"}) << "once per stroke";
        EXPECT_EQ(w.KeyDone(), 1);
        EXPECT_TRUE(Mouse().empty()) << "a key is not a touch";
        EXPECT_EQ(w.mouse->Rc1(), rc1);
        w.Feed(HeReportAt(HE_PEN_UP, 1000, 3000, 90));
        EXPECT_EQ(w.KeyDone(), 0);
        WindowEnds();
        EXPECT_EQ(Host(), Log{"udp save"});
    }
    w.Feed(HeReportAt(HE_PEN_UP, 3000, 3000, 90));
    w.Feed(HeReportAt(HE_PEN_DOWN, 3000, 3000, 90));
    EXPECT_EQ(Mouse(), (Log{"move 983,737", "ldown"})) << "off the key the pen presses";
}

// A pen-up ends the touch even when its sample is rejected, at the last accepted point; other
// rejected reports are dropped.
TEST_F(HeBoard, ARejectedPenUpStillReleases)
{
    Probe<CQVBoardWorkHE>& w = Make();
    g_bAppConnected = true;
    w.Feed(HeReportAt(HE_PEN_DOWN, 2000, 2000, 90));
    w.Feed(HeReportAt(HE_PEN_DOWN, 2000, 2000, 90));
    EXPECT_EQ(Mouse(), (Log{"move 512,384", "ldown", "move 512,384"}));
    const int b = qvboards::HeRawB(2000, 2000);
    w.Feed(HeReport(HE_PEN_DOWN, 30000, b + 5000, 90));
    w.Feed(HeReport(HE_FRONT_KEY, 30000, b, 90));
    w.Feed(HeReport(HE_BACK_KEY, 30000, b + 5000, 90));
    EXPECT_TRUE(Mouse().empty()) << "rejected samples and button reports are dropped";
    EXPECT_TRUE(Host().empty());
    w.Feed(HeReport(HE_PEN_UP, 30000, b, 90, 0xA0));
    EXPECT_TRUE(Mouse().empty()) << "a pen-up the check drops is no pen-up";
    w.Feed(HeReport(HE_PEN_UP, 30000, b, 90));
    EXPECT_EQ(Mouse(), Log{"lup"}) << "released where the pen last was accepted, no move";
    EXPECT_EQ(w.ScreenX(), 512);
    EXPECT_EQ(w.ScreenY(), 384);
}

// The front button moves the pointer to its report's point, sends its own word at every press
// (no double-press window) and clicks unless the whiteboard application's board window came to
// the front during the 20 ms after "bard".
TEST_F(HeBoard, FrontButton)
{
    struct Case {
        const char* what;
        bool connected;
        bool answersInFrame;
        Log host;
        bool click;
        int slept;
    } cases[] = {
        {"not connected: click at once", false, false, {"udp elfc"}, true, 0},
        {"connected, no answer", true, false, {"udp elfc", "udp bard"}, true, 20},
        {"connected, board window in front", true, true, {"udp elfc", "udp bard"}, false, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe<CQVBoardWorkHE>& w = Make();
        CQVBoardWorkHE::ResetPreviousB();
        g_bAppConnected = c.connected;
        g_bInBoardFrm = true;
        clock.slept = 0;
        clock.onSleep = [&](int) {
            EXPECT_FALSE(g_bInBoardFrm) << "cleared by the press";
            if (c.answersInFrame) g_bInBoardFrm = true;
        };
        // Held for several reports: one press.
        for (int i = 0; i < 4; ++i) w.Feed(HeReportAt(HE_FRONT_KEY, 3000, 1000, 90));
        clock.onSleep = nullptr;
        EXPECT_EQ(Host(), c.host);
        Log mouse = {"move 983,30"};
        if (c.click) mouse.insert(mouse.end(), {"ldown", "lup"});
        EXPECT_EQ(Mouse(), mouse);
        EXPECT_EQ(clock.slept, c.slept);
    }

    // Twice within 500 ms: the word twice, never "elfd", and no window to run out.
    Probe<CQVBoardWorkHE>& w = Make();
    CQVBoardWorkHE::ResetPreviousB();
    g_bAppConnected = false;
    for (int i = 0; i < 2; ++i) {
        w.Feed(HeReportAt(HE_FRONT_KEY, 2000, 2000, 90));
        w.Feed(HeReportAt(HE_PEN_UP, 2000, 2000, 90));
        clock.AdvanceMs(100);
    }
    EXPECT_EQ(Host(), (Log{"udp elfc", "udp elfc"}));
    WindowEnds();
    EXPECT_TRUE(Host().empty());
}

// The back button moves the pointer first, then behaves as on the other pen boards: "bard" and
// the wait, "elbc" and its window, a right click when the window ends; twice: "elbd" and the
// whiteboard application started.
TEST_F(HeBoard, BackButton)
{
    Probe<CQVBoardWorkHE>& w = Make();
    g_bAppConnected = true;
    for (int i = 0; i < 3; ++i) w.Feed(HeReportAt(HE_BACK_KEY, 3000, 3000, 90));
    EXPECT_EQ(Mouse(), Log{"move 983,737"});
    EXPECT_EQ(Host(), (Log{"udp bard", "udp elbc", "event 3"}));
    WindowEnds();
    EXPECT_EQ(Mouse(), (Log{"lup", "rdown", "rup"}));

    w.Feed(HeReportAt(HE_PEN_UP, 3000, 3000, 90));
    g_bAppConnected = false;
    w.Feed(HeReportAt(HE_BACK_KEY, 1000, 1000, 90));
    w.Feed(HeReportAt(HE_PEN_UP, 1000, 1000, 90));
    w.Feed(HeReportAt(HE_BACK_KEY, 1000, 1000, 90));
    EXPECT_EQ(Host(), (Log{"udp elbc", "event 3", "udp elbd", "event 0"}));
    EXPECT_EQ(Mouse(), (Log{"move 40,30", "move 40,30"}));
}

TEST_F(HeBoard, CustomAndMissingButtonWords)
{
    SetConfigInt("GAPANSET", "Is_Default", 0);
    SetConfigInt("GAPANSET", "FRONT", 6);
    SetConfigInt("GAPANSET", "BACK", 4);
    Probe<CQVBoardWorkHE>& w = Make();
    EXPECT_NE(initOutput.find("front:earh back:moue\n"), std::string::npos) << initOutput;
    for (int i = 0; i < 2; ++i) {
        w.Feed(HeReportAt(HE_FRONT_KEY, 2000, 2000, 90));
        w.Feed(HeReportAt(HE_PEN_UP, 2000, 2000, 90));
    }
    EXPECT_EQ(Host(), (Log{"udp earh", "udp earh"})) << "a custom front word goes out at once, every press";
    w.Feed(HeReportAt(HE_BACK_KEY, 2000, 2000, 90));
    EXPECT_EQ(Host(), Log{"event 3"});
    WindowEnds();
    EXPECT_EQ(Host(), Log{"udp moue"});

    // Settings outside the table while the handler runs: the words stay.
    SetConfigInt("GAPANSET", "FRONT", 11);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(w.DoCommand(CMD_PENSET, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "front:earh back:moue\n");

    // Never loaded (unknown Is_Default at start): an empty front word sends nothing; the click stays.
    SetConfigInt("GAPANSET", "Is_Default", 7);
    Probe<CQVBoardWorkHE>& w2 = Make();
    CQVBoardWorkHE::ResetPreviousB();
    Mouse();
    w2.Feed(HeReportAt(HE_FRONT_KEY, 2000, 2000, 90));
    EXPECT_TRUE(Host().empty());
    EXPECT_EQ(Mouse(), (Log{"move 512,384", "ldown", "lup"}));
}

// The end of a capture: after 1 s the pointer moves to the last sample's point, the rest of the
// touch (reports with code 0x60) is read and dropped up to the first other report, the new
// calibration is loaded.
TEST_F(HeBoard, CaptureCompletionDrainsTheTouch)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    Probe<CQVBoardWorkHE>& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 4));
    const int points[4][2] = {{1500, 1500}, {1500, 2500}, {2500, 1500}, {2500, 2500}};
    testing::internal::CaptureStdout();
    for (int t = 0; t < 4; ++t) {
        // The pen comes down where it went up: no jump of b within a touch.
        w.Feed(HeReportAt(HE_PEN_UP, points[t][0], points[t][1], 90));
        const int n = t < 3 ? 12 : 11;
        for (int i = 0; i < n; ++i) w.Feed(HeReportAt(HE_PEN_DOWN, points[t][0], points[t][1], 90));
    }
    EXPECT_TRUE(Mouse().empty());
    for (int i = 0; i < 3; ++i) queue->push_back(HeReportAt(HE_PEN_DOWN, 2500, 2500, 90));
    queue->push_back(HeReportAt(HE_PEN_UP, 2500, 2500, 90));
    queue->push_back(HeReportAt(HE_PEN_DOWN, 1500, 1500, 90));
    const int slept = clock.slept;
    *reads = 0;
    w.Feed(HeReportAt(HE_PEN_DOWN, 2500, 2500, 90));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("....return true\n"), std::string::npos) << out;
    EXPECT_EQ(clock.slept - slept, 1000);
    EXPECT_EQ(*reads, 4);
    EXPECT_EQ(queue->size(), 1u);
    EXPECT_EQ(w.GetMode(), MODE_NORMAL);
    EXPECT_EQ(host.Count("notice fin"), 4);
    // The old calibration: board 2500 lies halfway between the targets at 512 and 983 (384 and 737).
    const Log moved = Mouse();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].rfind("move ", 0), 0u);
    EXPECT_NEAR(w.ScreenX(), 747.5, 1);
    EXPECT_NEAR(w.ScreenY(), 560.5, 1);

    // The captured points are the outer targets now.
    w.Feed(HeReport(HE_PEN_UP, 0, 0));
    w.Feed(HeReportAt(HE_PEN_DOWN, 1500, 1500, 90));
    w.Feed(HeReportAt(HE_PEN_DOWN, 1500, 1500, 90));
    const Log l = Mouse();
    ASSERT_EQ(l.size(), 3u) << testing::PrintToString(l);
    EXPECT_EQ(l[1], "ldown");
    EXPECT_NEAR(w.ScreenX(), 40, 1);
    EXPECT_NEAR(w.ScreenY(), 30, 1);
}

// The read loop over this board: a failed read is followed by a 1 ms pause (an unplugged board
// does not spin a core); a short read is not; nothing is ever written.
class HeLoop : public CQVBoardWorkHE {
public:
    explicit HeLoop(const BoardFamily& row) : CQVBoardWorkHE(row) {}
    // After readLimit reads one more ends the loop (a time-out, which does not pause).
    int ReadData(uint8_t* buf, int len) override
    {
        if (readsDone == readLimit) {
            m_mode = MODE_STOP;
            return 0;
        }
        ++readsDone;
        return CQVBoardWorkHE::ReadData(buf, len);
    }
    void RunLoop(int reads)
    {
        readsDone = 0;
        readLimit = reads;
        m_mode = MODE_NORMAL;
        Entry();
    }
    int readsDone = 0, readLimit = 0;
};
using HeLoopBoard = HeFixture<HeLoop>;

TEST_F(HeLoopBoard, FailedReadsPauseAndNothingIsWritten)
{
    Probe<HeLoop>& w = Make();
    testing::internal::CaptureStdout();
    int64_t t0 = clock.NowUs();
    w.RunLoop(100);
    EXPECT_EQ(w.readsDone, 100);
    EXPECT_GE(clock.NowUs() - t0, 100000) << "100 failed reads";

    for (int i = 0; i < 50; ++i) queue->push_back(Bytes{0x03});
    queue->push_back(HeReportAt(HE_PEN_DOWN, 2000, 2000, 90));
    t0 = clock.NowUs();
    w.RunLoop(51);
    EXPECT_EQ(clock.NowUs() - t0, 0) << "short reads go straight back to the next read";
    EXPECT_EQ(Mouse(), (Log{"move 512,384", "ldown"}));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(writes->empty());
    EXPECT_TRUE(Host().empty()) << "no announcement either way";
}

// A board that sends a touch over and over, for the loop on its own thread.
class RepeatingDevice : public CDeviceBase {
public:
    RepeatingDevice() : CDeviceBase(DeviceInfo{0xF012, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>("/dev/hidraw3"), 12, 0})
    {
        m_bReady = true;
    }
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override {}
    int Read(uint8_t*, int) override { return -1; }
    int Write(const uint8_t*, int) override { return -1; }
    int ReadRaw(uint8_t* buffer, int length) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        const long n = reads->fetch_add(1);
        const Bytes r = HeReport(n % 8 == 7 ? HE_PEN_UP : HE_PEN_DOWN, 1000 + (n % 5) * 10, int(n % 3) * 200, 90);
        std::memcpy(buffer, r.data(), std::min<size_t>(length, r.size()));
        return length;
    }
    std::shared_ptr<std::atomic<long>> reads = std::make_shared<std::atomic<long>>(0);
};

// Commands of the main thread against the running loop.
TEST_F(HeBoard, CommandsWhileTheLoopRuns)
{
    work.reset(new Probe<CQVBoardWorkHE>(Row()));
    RepeatingDevice* d = new RepeatingDevice;
    auto deviceReads = d->reads;
    testing::internal::CaptureStdout();
    ASSERT_EQ(work->Create(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(work->Init(d));
    ASSERT_EQ(work->Run(), wxTHREAD_NO_ERROR);
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(work->DoCommand(CMD_SET_SPEED, i & 1));
        if (i % 20 == 0) {
            EXPECT_TRUE(work->DoCommand(CMD_PENSET, 0));
        }
        EXPECT_TRUE(work->DoCommand(CMD_SIDEKEY_ENABLE, 0));
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    EXPECT_TRUE(qvtest::WaitUntil([&] { return deviceReads->load() > 100; }, std::chrono::milliseconds(5000)));
    work->Delete(nullptr, wxTHREAD_WAIT_BLOCK);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Mouse().empty());
}

}  // namespace

// The pressure board MO: its reports, the tool words of its size reports, the live size display,
// the reload of the thresholds, the end of a capture, pen-tray keys and soft side keys.
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "MoBoard.h"
#include "PressureReport.h"
#include "QVBoardWorkMO.h"
#include "handler_fixture.h"

namespace {

using namespace handlertest;
using qvboards::MoKeyReport;
using qvboards::MoReport;
using qvboards::MoSizeReport;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

using MoBoard = HandlerTest<CQVBoardWorkMO, 2>;

Bytes Hex(std::initializer_list<int> bytes)
{
    Bytes b;
    for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
    return b;
}

// The pure parts: tool classes and the size notice.
TEST(PressureReport, ThreeWaySizeRule)
{
    const struct {
        ToolThresholds t;
        int size;
        ToolClass want;
    } cases[] = {
        {{40, 100, 1}, 0, TOOL_ERASER},    {{40, 100, 1}, 40, TOOL_ERASER},  {{40, 100, 1}, 41, TOOL_FINGER},
        {{40, 100, 1}, 100, TOOL_FINGER},  {{40, 100, 1}, 101, TOOL_PEN},    {{40, 100, 1}, 255, TOOL_PEN},
        {{40, 100, 2}, 50, TOOL_FINGER},   {{40, 100, -1}, 50, TOOL_FINGER}, {{40, 100, 0}, 0, TOOL_NONE},
        {{40, 100, 0}, 101, TOOL_NONE},    {{100, 40, 1}, 40, TOOL_ERASER},  {{100, 40, 1}, 100, TOOL_ERASER},
        {{100, 40, 1}, 101, TOOL_PEN},     {{40, 40, 1}, 40, TOOL_ERASER},   {{40, 40, 1}, 41, TOOL_PEN},
        {{-1, 100, 1}, 0, TOOL_FINGER},    {{0, 0, 1}, 0, TOOL_ERASER},      {{0, 0, 1}, 1, TOOL_PEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t.value1 << "/" << c.t.value2 << "/" << c.t.gesture << " size " << c.size);
        EXPECT_EQ(ClassifySize(c.size, c.t), c.want);
    }
    EXPECT_STREQ(ToolWord(TOOL_ERASER), "earh");
    EXPECT_STREQ(ToolWord(TOOL_FINGER), "moue");
    EXPECT_STREQ(ToolWord(TOOL_PEN), "pend");
    EXPECT_EQ(ToolWord(TOOL_NONE), nullptr);
}

TEST(PressureReport, SizeNoticeSaturatesAtThreeDigits)
{
    const struct {
        int size;
        const char* text;
    } cases[] = {{0, "0"},     {7, "7"},     {42, "42"},   {255, "255"},  {999, "999"},
                 {1000, "999"}, {1234, "999"}, {65535, "999"}, {-1, "0"}};
    for (const auto& c : cases) {
        char text[4] = {'x', 'x', 'x', 'x'};
        SizeNoticeText(c.size, text);
        EXPECT_STREQ(text, c.text) << c.size;
    }
}

TEST(PressureReport, SizesAndKeyTables)
{
    EXPECT_EQ(PressureSize8(Hex({0xEE, 0, 0x50, 0x01, 0x28, 0x7F, 0, 0}).data()), 40);
    EXPECT_EQ(PressureSize16(Hex({0xAA, 0, 0x50, 0, 0x01, 0x2C, 0, 0}).data()), 300);
    EXPECT_EQ(PressureSize16(Hex({0xAA, 0, 0x50, 0, 0xFF, 0xFF, 0, 0}).data()), 65535);
    // Both sets carry the fourteen names of the side-key processor, each once, in its order.
    for (const auto* keys : {&kPressureKeys, &kPressureKeys2}) {
        std::set<uint8_t> codes;
        for (int i = 0; i < PRESSURE_KEY_COUNT; ++i) {
            EXPECT_STREQ((*keys)[i].name, CSidekeyProcess::kNames[i]);
            codes.insert((*keys)[i].code);
        }
        EXPECT_EQ(codes.size(), size_t(PRESSURE_KEY_COUNT));
    }
}

// Reports through the handler's check and parse: y (bytes 3-4) comes before x (bytes 5-6); either
// header; a wrong check byte drops the report.
TEST_F(MoBoard, ReportTable)
{
    Probe<CQVBoardWorkMO>& w = Make();
    const struct {
        Bytes report;
        bool checked;
        double x, y;
        int type;
    } cases[] = {
        {Hex({0xEE, 0x00, 0x51, 0x10, 0x00, 0x20, 0x00, 0x8F}), true, 2048, 1024, DATA_PEN_DOWN},
        {Hex({0xAA, 0x00, 0x51, 0x10, 0x00, 0x20, 0x00, 0xCB}), true, 2048, 1024, DATA_PEN_DOWN},
        {Hex({0xEE, 0x00, 0x51, 0x10, 0x00, 0x20, 0x00, 0x8E}), false, 2048, 1024, DATA_PEN_DOWN},
        {Hex({0xEE, 0x00, 0x50, 0x00, 0x28, 0x00, 0x00, 0x96}), true, 0, 40, DATA_SIZE},
        {MoReport('a', 4095, 0), true, 4095, 0, DATA_PEN_UP},
        {MoReport('Q', 0xFFF, 0xFFF), true, 4095, 4095, DATA_PEN_DOWN},
        // The two top bits of each byte are not part of the point.
        {qvboards::WithXor(Hex({0xEE, 0xFF, 0x51, 0xC1, 0xC2, 0xC3, 0xC4}), 7), true, 3 * 64 + 4, 64 + 2, DATA_PEN_DOWN},
        {MoKeyReport(0xA2), true, 0, 0, DATA_OTHER},
        {MoReport('b', 1, 2), true, 1, 2, DATA_OTHER},
    };
    for (const auto& c : cases) {
        const ParsedReport p = w.Parse(c.report);
        SCOPED_TRACE(testing::PrintToString(c.report));
        EXPECT_EQ(p.checked, c.checked);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.type, c.type);
    }
    EXPECT_EQ(MoReport('Q', 2048, 1024), cases[0].report) << "the emulator's encoder";
    EXPECT_EQ(MoSizeReport(40), cases[3].report);
    EXPECT_EQ(MoKeyReport(0xA2), Hex({0xEE, 0, 0xA2, 0, 0, 0, 0, 0x4C}));
}

// Pen down presses at the converted point, later samples drag, the pen-up releases where the
// stroke last was (its own point is not converted). A report with the check byte wrong does nothing.
TEST_F(MoBoard, StrokeAndRelease)
{
    Probe<CQVBoardWorkMO>& w = Make();
    w.Feed(Hex({0xEE, 0x00, 0x51, 0x10, 0x00, 0x20, 0x00, 0x8E}));
    EXPECT_TRUE(Mouse().empty());
    w.Feed(MoReport('Q', 2000, 2000));
    w.Feed(MoReport('Q', 3000, 1000, 0xAA));
    w.Feed(MoReport('a', 1000, 3000));
    EXPECT_EQ(Mouse(), (Log{"move 512,384", "ldown", "move 983,30", "lup"}));
    EXPECT_EQ(w.ScreenX(), 983);
    EXPECT_EQ(w.ScreenY(), 30);
    EXPECT_TRUE(Host().empty());
}

class MoSizes : public MoBoard {
protected:
    void SetUp() override
    {
        MoBoard::SetUp();
        SetDriverSet(40, 100, 1);
    }
    void SetDriverSet(int value1, int value2, int gesture)
    {
        SetConfigInt("DriverSet", "VALUE1_T", value1);
        SetConfigInt("DriverSet", "VALUE2_T", value2);
        SetConfigInt("DriverSet", "GESTURE_T", gesture);
    }
};

// Thresholds 40/100, detection on: the word of each size, "earh" with a launch of the whiteboard
// application only while the application has not answered.
TEST_F(MoSizes, ToolWordOfEverySizeReport)
{
    const struct {
        int size;
        bool connected;
        Log host;
    } cases[] = {
        {0, false, {"event 0", "udp earh"}},  {40, false, {"event 0", "udp earh"}}, {0, true, {"udp earh"}},
        {40, true, {"udp earh"}},             {41, false, {"udp moue"}},           {100, true, {"udp moue"}},
        {101, false, {"udp pend"}},           {255, true, {"udp pend"}},
    };
    Probe<CQVBoardWorkMO>& w = Make();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << (c.connected ? ", connected" : ""));
        g_bAppConnected = c.connected;
        w.Feed(MoSizeReport(c.size));
        EXPECT_EQ(Host(), c.host);
        // The same size again: the word again.
        w.Feed(MoSizeReport(c.size, 0xAA));
        EXPECT_EQ(Host(), c.host);
    }
    EXPECT_TRUE(Mouse().empty());
    w.Feed(Hex({0xEE, 0x00, 0x50, 0x00, 0x28, 0x00, 0x00, 0x96}));
    EXPECT_EQ(Host(), (Log{"udp earh"}));
}

TEST_F(MoSizes, NoFingerWhenTheLowerThresholdIsNotBelowTheUpperAndNothingWithDetectionOff)
{
    SetDriverSet(100, 40, 1);
    Probe<CQVBoardWorkMO>& w = Make();
    g_bAppConnected = true;
    for (int s = 0; s <= 255; ++s) {
        w.Feed(MoSizeReport(s));
        EXPECT_EQ(Host(), Log{s <= 100 ? "udp earh" : "udp pend"}) << s;
    }
    SetDriverSet(40, 100, 0);
    ASSERT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    Host();
    for (int s : {0, 40, 41, 101, 255}) w.Feed(MoSizeReport(s));
    EXPECT_TRUE(Host().empty());
}

// The live display sends the size to the tool instead, whatever the detection; command 6 takes
// only 0 and 1.
TEST_F(MoSizes, LiveDisplayGoesToTheToolOnly)
{
    Probe<CQVBoardWorkMO>& w = Make();
    EXPECT_TRUE(w.DoCommand(CMD_SHOW_DATA, 1));
    w.Feed(MoSizeReport(7));
    w.Feed(MoSizeReport(255));
    w.Feed(MoSizeReport(0));
    EXPECT_EQ(Host(), (Log{"notice 7", "notice 255", "notice 0"}));
    EXPECT_FALSE(w.DoCommand(CMD_SHOW_DATA, 2));
    EXPECT_FALSE(w.DoCommand(CMD_SHOW_DATA, -1));
    EXPECT_TRUE(w.ShowsSize()) << "unchanged";
    w.Feed(MoSizeReport(7));
    EXPECT_EQ(Host(), (Log{"notice 7"}));
    SetDriverSet(40, 100, 0);
    ASSERT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    Host();
    w.Feed(MoSizeReport(8));
    EXPECT_EQ(Host(), (Log{"notice 8"})) << "with detection off too";

    EXPECT_TRUE(w.DoCommand(CMD_SHOW_DATA, 0));
    EXPECT_FALSE(w.DoCommand(CMD_SHOW_DATA, 2));
    EXPECT_FALSE(w.ShowsSize());
    SetDriverSet(40, 100, 1);
    ASSERT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    Host();
    g_bAppConnected = true;
    w.Feed(MoSizeReport(7));
    EXPECT_EQ(Host(), (Log{"udp earh"}));

    // Outside MODE_NORMAL size reports do nothing, the display on or off.
    ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 4));
    for (int on : {0, 1}) {
        w.DoCommand(CMD_SHOW_DATA, on);
        w.Feed(MoSizeReport(7));
        w.Feed(MoSizeReport(200));
    }
    EXPECT_TRUE(Host().empty());
    EXPECT_TRUE(Mouse().empty());
}

// The thresholds and the UDP style: loaded at Init and by command 5. GESTURE_T exactly 1 gives the
// gesture style 3, any other value style 2 (2 is still detection on). A missing DriverSet element
// gives 0 for all three; a missing attribute keeps its value.
TEST_F(MoSizes, ReloadSetsTheThresholdsAndTheStyle)
{
    Probe<CQVBoardWorkMO>& w = Make();
    EXPECT_EQ(w.Thresholds().value1, 40);
    EXPECT_EQ(w.Thresholds().value2, 100);
    EXPECT_EQ(w.Thresholds().gesture, 1);
    const struct {
        int gesture;
        int style;
    } cases[] = {{1, 3}, {2, 2}, {0, 2}, {-1, 2}};
    for (const auto& c : cases) {
        SetConfigInt("DriverSet", "GESTURE_T", c.gesture);
        EXPECT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
        EXPECT_EQ(Host(), (Log{"style " + std::to_string(c.style)})) << c.gesture;
        EXPECT_EQ(w.Thresholds().gesture, c.gesture);
    }
    g_bAppConnected = true;
    w.Feed(MoSizeReport(50));
    EXPECT_EQ(Host(), (Log{"udp moue"})) << "GESTURE_T -1 is on";

    // Attributes missing: the values stay.
    std::string xml = install.Config();
    const size_t at = xml.find("<DriverSet VALUE1_T=\"40\"", xml.find("<QVBoardWorkMO>"));
    ASSERT_NE(at, std::string::npos);
    const size_t end = xml.find("/>", at);
    xml.replace(at, end + 2 - at, "<DriverSet VALUE2_T=\"60\" />");
    install.SetConfig(xml);
    ASSERT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    EXPECT_EQ(w.Thresholds().value1, 40);
    EXPECT_EQ(w.Thresholds().value2, 60);
    EXPECT_EQ(w.Thresholds().gesture, -1);

    // No DriverSet element: all 0, detection off.
    const size_t d = xml.find("<DriverSet VALUE2_T=\"60\" />");
    xml.erase(d, std::string("<DriverSet VALUE2_T=\"60\" />").size());
    install.SetConfig(xml);
    ASSERT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    EXPECT_EQ(w.Thresholds().value1, 0);
    EXPECT_EQ(w.Thresholds().value2, 0);
    EXPECT_EQ(w.Thresholds().gesture, 0);
    Host();
    w.Feed(MoSizeReport(0));
    EXPECT_TRUE(Host().empty());
}

// A reload on the main thread while sizes stream: every report sees the old thresholds or the new
// ones, never a mix. 40/100 makes 110 a pen, 120/150 an eraser; old lower 40 with new upper 150
// would make it a finger.
TEST_F(MoSizes, ReloadDuringAStreamNeverMixesOldAndNewThresholds)
{
    Probe<CQVBoardWorkMO>& w = Make();
    g_bAppConnected = true;
    std::atomic<bool> done{false};
    std::thread main([&] {
        for (int i = 0; i < 60; ++i) {
            const bool high = i % 2 == 0;
            SetDriverSet(high ? 120 : 40, high ? 150 : 100, 1);
            w.DoCommand(CMD_DRIVERSET, 0);
        }
        done = true;
    });
    int reports = 0;
    while (!done || reports < 1000) {
        w.Feed(MoSizeReport(110));
        ++reports;
    }
    main.join();
    int pend = 0, earh = 0;
    for (const std::string& call : Host()) {
        if (call == "udp pend") ++pend;
        else if (call == "udp earh") ++earh;
        else if (call.rfind("style ", 0) != 0) ADD_FAILURE() << call;
    }
    EXPECT_EQ(pend + earh, reports);
    EXPECT_GT(earh, 0);
}

// In a capture only pen-down reports feed it; at its end the pointer moves to the last sample
// without a press, the rest of the touch is drained, the calibration reloaded, and the next touch
// presses.
TEST_F(MoSizes, CaptureCompletion)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    Probe<CQVBoardWorkMO>& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 4));
    const int points[4][2] = {{1500, 1500}, {1500, 2500}, {2500, 1500}, {2500, 2500}};
    testing::internal::CaptureStdout();
    for (int t = 0; t < 4; ++t) {
        const int n = t < 3 ? 12 : 11;
        for (int i = 0; i < n; ++i) {
            w.Feed(MoReport('Q', points[t][0], points[t][1]));
            w.Feed(MoSizeReport(10));
            w.Feed(MoReport('P', 0, 0));
        }
        if (t < 3) w.Feed(MoReport('a', points[t][0], points[t][1]));
    }
    EXPECT_TRUE(Mouse().empty());
    EXPECT_EQ(host.Count("notice fin"), 3);
    EXPECT_EQ(host.Count("udp earh"), 0) << "no size report acts in a capture";
    for (int i = 0; i < 3; ++i) queue->push_back(MoReport('Q', 2500, 2500));
    queue->push_back(MoSizeReport(10));
    queue->push_back(MoReport('Q', 2500, 2500));
    const int slept = clock.slept;
    *reads = 0;
    w.Feed(MoReport('Q', 2500, 2500));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("....return true\n"), std::string::npos) << out;
    EXPECT_EQ(clock.slept - slept, 1000);
    EXPECT_EQ(*reads, 4) << "the drain ends at the first report that is not 'Q'";
    EXPECT_EQ(queue->size(), 1u);
    EXPECT_EQ(w.GetMode(), MODE_NORMAL);
    EXPECT_EQ(host.Count("notice fin"), 4);
    EXPECT_EQ(Mouse(), Log{"move 747,560"}) << "the old calibration, no press";
    EXPECT_NE(install.Config().find("dotNum=\"4\""), std::string::npos);

    w.Feed(MoReport('Q', 1500, 1500));
    EXPECT_EQ(Mouse(), (Log{"move 40,30", "ldown"})) << "the new calibration";
}

// Pen-tray keys: 0xA2 runs "orient" (Orient_Run) when its window ends, 0xC2 "eare"; an unknown code
// and every code on a board without pen-tray keys do nothing.
TEST_F(MoBoard, PenTrayKeys)
{
    const struct {
        bool handKeys;
        uint8_t code;
        Log afterWindow;
    } cases[] = {
        {true, 0xA2, {"event 1"}},   {true, 0xC2, {"udp eare"}}, {true, 0xA9, {"udp anew"}},
        {true, 0xA1, {"event 0"}},   {true, 0xB0, {}},           {true, 0xB9, {}},
        {false, 0xA2, {}},           {false, 0xC2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.code) << (c.handKeys ? " with keys" : " without"));
        Probe<CQVBoardWorkMO>& w = Make(c.handKeys);
        w.Feed(MoKeyReport(c.code));
        const Log pressed = Host();
        EXPECT_EQ(pressed, c.afterWindow.empty() ? Log{} : Log{"event 3"}) << "the key's window opens";
        WindowEnds();
        EXPECT_EQ(Host(), c.afterWindow);
        EXPECT_TRUE(Mouse().empty());
    }
    EXPECT_EQ(MoKeyReport(0xA2), Hex({0xEE, 0x00, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x4C}));
}

// A stroke on a soft side key fires the key once; after its pen-up the next tap fires again.
TEST_F(MoBoard, SoftSideKeyFiresOncePerStroke)
{
    SetConfigInt("Flag", "Enable_Soft_Sidekey", 1);
    {
        CConfigXML cfg;
        ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
        DoublePair keys[28] = {};
        keys[1] = {200, 1000};  // "save"
        ASSERT_TRUE(cfg.SetDoublePairList(Section(), "HOTKEY", "key", 28, keys));
        ASSERT_TRUE(cfg.Save());
        cfg.Close();
    }
    Probe<CQVBoardWorkMO>& w = Make();
    for (int tap = 0; tap < 2; ++tap) {
        SCOPED_TRACE(tap);
        for (int i = 0; i < 3; ++i) w.Feed(MoReport('Q', 210, 1010 + i));
        EXPECT_EQ(Host(), (Log{"event 3"})) << "one press per stroke";
        EXPECT_EQ(w.KeyDone(), 1);
        w.Feed(MoReport('a', 210, 1010));
        EXPECT_EQ(w.KeyDone(), 0);
        WindowEnds();
        EXPECT_EQ(Host(), (Log{"udp save"}));
        EXPECT_TRUE(Mouse().empty()) << "a key is not a touch";
    }
}

}  // namespace

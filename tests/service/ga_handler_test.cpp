// The GA/GAPD handler's behaviour: pen buttons, their settings, dual mode with the split of the
// soft side keys, and the end of a capture.
#include <sstream>

#include "OrientProcess.h"
#include "GaBoard.h"
#include "QVBoardWorkGAPD.h"
#include "handler_fixture.h"

namespace {

using namespace handlertest;
using qvboards::GaReport;
using qvboards::GapdReport;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

using GapdBoard = HandlerTest<CQVBoardWorkGAPD, 1>;
using GaBoard = HandlerTest<CQVBoardWorkGA, 0>;

// A held button fires once per press: one "front" key press, one "bard", one click; the next
// press after a pen-up fires again (and, within 500 ms, is the double press).
TEST_F(GapdBoard, FrontButtonFiresOncePerPress)
{
    Probe<CQVBoardWorkGAPD>& w = Make();
    g_bAppConnected = true;
    w.Feed(GapdReport(0x81, 2000, 2000));
    w.Feed(GapdReport(0x83, 2000, 2000));
    Mouse();
    const int sleptBefore = clock.slept;
    for (int i = 0; i < 5; ++i) w.Feed(GapdReport(0x85, 3000, 1000));
    EXPECT_EQ(Host(), (Log{"udp elfc", "event 3", "udp bard"}));
    EXPECT_EQ(Mouse(), (Log{"ldown", "lup"})) << "one click";
    EXPECT_EQ(clock.slept - sleptBefore, 20) << "one 20 ms wait for the application's answer";

    w.Feed(GapdReport(0x83, 3000, 1000));
    clock.AdvanceMs(100);
    w.Feed(GapdReport(0x85, 3000, 1000));
    EXPECT_EQ(Host(), (Log{"udp elfd", "udp bard"}));
    EXPECT_EQ(Mouse(), (Log{"ldown", "lup"}));
}

TEST_F(GapdBoard, FrontButtonClickDependsOnTheApplication)
{
    struct Case {
        const char* what;
        bool connected;
        bool inFrameBefore;
        bool answersInFrame;  // the application says "InBoardFrm" during the 20 ms wait
        Log host;
        bool click;
        int slept;
    } cases[] = {
        {"not connected: click at once", false, true, false, {"udp elfc", "event 3"}, true, 0},
        {"connected, no answer", true, true, false, {"udp elfc", "event 3", "udp bard"}, true, 20},
        {"connected, board window in front", true, false, true, {"udp elfc", "event 3", "udp bard"}, false, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe<CQVBoardWorkGAPD>& w = Make();
        g_bAppConnected = c.connected;
        g_bInBoardFrm = c.inFrameBefore;
        clock.slept = 0;
        clock.onSleep = [&](int) {
            EXPECT_FALSE(g_bInBoardFrm) << "cleared by the press";
            if (c.answersInFrame) g_bInBoardFrm = true;
        };
        w.Feed(GapdReport(0x85, 1000, 3000));
        clock.onSleep = nullptr;
        EXPECT_EQ(Host(), c.host);
        EXPECT_EQ(Mouse(), (c.click ? Log{"ldown", "lup"} : Log{}));
        EXPECT_EQ(clock.slept, c.slept);
        EXPECT_EQ(w.KeyDone(), 1);
        WindowEnds();
    }
}

TEST_F(GapdBoard, BackButtonRightClicksAtWindowEndUnlessTheBoardWindowIsInFront)
{
    Probe<CQVBoardWorkGAPD>& w = Make();
    g_bAppConnected = true;
    w.Feed(GapdReport(0x81, 1000, 1000));
    w.Feed(GapdReport(0x83, 1000, 1000));
    Mouse();
    for (int i = 0; i < 3; ++i) w.Feed(GapdReport(0x87, 3000, 3000));
    EXPECT_EQ(Host(), (Log{"udp bard", "udp elbc", "event 3"}));
    EXPECT_TRUE(Mouse().empty()) << "the back button neither moves nor clicks at once";
    WindowEnds();
    EXPECT_EQ(Mouse(), (Log{"lup", "rdown", "rup"})) << "this handler's pointer, where the pen last was";
    EXPECT_TRUE(Host().empty());

    // The application's board window came to the front during the window: no right click.
    w.Feed(GapdReport(0x83, 3000, 3000));
    g_bAppConnected = false;
    w.Feed(GapdReport(0x87, 3000, 3000));
    EXPECT_EQ(Host(), (Log{"udp elbc", "event 3"}));
    g_bInBoardFrm = true;
    WindowEnds();
    EXPECT_TRUE(Mouse().empty());

    // Twice within the window: "elbd" and the whiteboard application started.
    w.Feed(GapdReport(0x83, 3000, 3000));
    w.Feed(GapdReport(0x87, 3000, 3000));
    w.Feed(GapdReport(0x83, 3000, 3000));
    w.Feed(GapdReport(0x87, 3000, 3000));
    EXPECT_EQ(Host(), (Log{"udp elbc", "event 3", "udp elbd", "event 0"}));
}

TEST_F(GaBoard, ButtonsOfTheSecondPenHeaderAreIgnored)
{
    Probe<CQVBoardWorkGA>& w = Make(false);
    g_bAppConnected = true;
    w.Feed(GaReport(0x85, 100, 100, 0xAA));
    w.Feed(GaReport(0x87, 100, 100, 0xAA));
    EXPECT_TRUE(Host().empty());
    EXPECT_TRUE(Mouse().empty());
    EXPECT_EQ(w.KeyDone(), 0);
}

// The pen-button settings, applied one after another on the same handler: settings outside the
// table keep the words as they were.
TEST_F(GapdBoard, PenButtonSettingsTable)
{
    struct Case {
        const char* gapanset;  // the GAPANSET element, or null for none
        const char* front;
        const char* back;
    } cases[] = {
        {R"(<GAPANSET Is_Default="1" FRONT="3" BACK="3" />)", "elfc", "elbc"},
        {R"(<GAPANSET Is_Default="0" FRONT="6" BACK="4" />)", "earh", "moue"},
        {R"(<GAPANSET Is_Default="0" FRONT="11" BACK="4" />)", "earh", "moue"},
        {R"(<GAPANSET Is_Default="0" FRONT="2" BACK="-1" />)", "earh", "moue"},
        {R"(<GAPANSET Is_Default="2" FRONT="0" BACK="0" />)", "earh", "moue"},
        {R"(<GAPANSET Is_Default="0" FRONT="10" BACK="0" />)", "pend", "anew"},
        {R"(<GAPANSET Is_Default="1" />)", "elfc", "elbc"},
        {R"(<GAPANSET />)", "anew", "anew"},
        {R"(<GAPANSET Is_Default="0" FRONT="1" />)", "save", "anew"},
        {nullptr, "anew", "anew"},
    };
    const std::string original = install.Config();
    const std::string element = R"(<GAPANSET Is_Default="1" FRONT="0" BACK="0" />)";
    ASSERT_NE(original.find(element), std::string::npos);
    Probe<CQVBoardWorkGAPD>& w = Make();
    EXPECT_NE(initOutput.find("front:elfc back:elbc\n"), std::string::npos) << initOutput;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapanset ? c.gapanset : "no GAPANSET element");
        std::string xml = original;
        xml.replace(xml.find(element), element.size(), c.gapanset ? c.gapanset : "");
        install.SetConfig(xml);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(w.DoCommand(CMD_PENSET, 0));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("front:") + c.front + " back:" + c.back + "\n");
        EXPECT_EQ(w.FrontWord(), c.front);
        EXPECT_EQ(w.BackWord(), c.back);
    }
}

TEST_F(GapdBoard, UnknownPenButtonSettingsAtStartLeaveTheButtonsSilent)
{
    std::string xml = install.Config();
    const std::string element = R"(<GAPANSET Is_Default="1" FRONT="0" BACK="0" />)";
    xml.replace(xml.find(element), element.size(), R"(<GAPANSET Is_Default="7" />)");
    install.SetConfig(xml);
    Probe<CQVBoardWorkGAPD>& w = Make();
    EXPECT_NE(initOutput.find("\nfront: back:\n"), std::string::npos) << initOutput;
    w.Feed(GapdReport(0x85, 1000, 1000));
    WindowEnds();
    EXPECT_EQ(Host(), Log{"event 3"}) << "an empty word sends nothing";
}

TEST_F(GapdBoard, CustomButtonWordsReachTheWhiteboardApplication)
{
    SetConfigInt("GAPANSET", "Is_Default", 0);
    SetConfigInt("GAPANSET", "FRONT", 6);
    SetConfigInt("GAPANSET", "BACK", 4);
    Probe<CQVBoardWorkGAPD>& w = Make();
    w.Feed(GapdReport(0x85, 1000, 1000));
    EXPECT_EQ(Host(), Log{"event 3"}) << "a custom word waits for the window";
    WindowEnds();
    EXPECT_EQ(Host(), Log{"udp earh"});
    Mouse();
    w.Feed(GapdReport(0x83, 1000, 1000));
    w.Feed(GapdReport(0x87, 1000, 1000));
    w.Feed(GapdReport(0x83, 1000, 1000));
    w.Feed(GapdReport(0x87, 1000, 1000));
    EXPECT_EQ(Host(), (Log{"event 3", "udp moue", "udp moue", "event 0"}));
    EXPECT_TRUE(Mouse().empty()) << "no right click on a double press";

    // Back to the defaults while the handler runs.
    SetConfigInt("GAPANSET", "Is_Default", 1);
    ASSERT_TRUE(w.DoCommand(CMD_PENSET, 0));
    w.Feed(GapdReport(0x83, 1000, 1000));
    w.Feed(GapdReport(0x85, 1000, 1000));
    EXPECT_EQ(Host(), (Log{"udp elfc", "event 3"}));
}

TEST_F(GapdBoard, DualModeCommands)
{
    Probe<CQVBoardWorkGAPD>& w = Make();
    EXPECT_TRUE(w.DoCommand(CMD_START_DUAL, 5001));
    EXPECT_TRUE(w.IsDual());
    EXPECT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 5002));
    EXPECT_TRUE(w.IsDual());
    EXPECT_EQ(Host(), (Log{"open dual 5001", "open dual 5002"}));
    EXPECT_TRUE(w.DoCommand(CMD_SHUTDOWN_DUAL, 0));
    EXPECT_FALSE(w.IsDual());
    EXPECT_EQ(Host(), Log{"close dual"});
    EXPECT_FALSE(w.DoCommand(CMD_WORK_RECT, 500));
    EXPECT_FALSE(w.DoCommand(CMD_DRIVERSET, 0));
    work.reset();
    EXPECT_EQ(Host(), Log{"close dual"}) << "the handler closes the link when it ends";
}

TEST_F(GapdBoard, DualModeSendsTheSecondPenOverItsLink)
{
    Probe<CQVBoardWorkGAPD>& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL, 5001));
    Host();
    w.Feed(GapdReport(0x81, 1000, 1000, 0xAA));
    w.Feed(GapdReport(0x81, 3000, 3000));  // the first pen meanwhile
    w.Feed(GapdReport(0x83, 2000, 2000, 0xAA));
    w.Feed(GapdReport(0x83, 3000, 3000));
    // The release goes out where the second pointer last was.
    EXPECT_EQ(Host(), (Log{"dual 1 40,30", "dual 0 40,30", "dual 2 40,30"}));
    EXPECT_EQ(Mouse(), (Log{"move 983,737", "ldown", "lup"}));

    // No capture applies to the second pen in dual mode.
    ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 4));
    Host();
    w.Feed(GapdReport(0x81, 2000, 2000, 0xAA));
    EXPECT_EQ(Host(), (Log{"dual 1 512,384", "dual 0 512,384"}));
}

// Soft side keys: keys 0 to 13 belong to the first pen and 14 to 27 to the second in dual mode;
// outside it every key is the first pen's.
TEST_F(GapdBoard, SoftSideKeysSplitBetweenThePensInDualMode)
{
    SetConfigInt("Flag", "Enable_Soft_Sidekey", 1);
    {
        CConfigXML cfg;
        ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
        DoublePair keys[28];
        for (int i = 0; i < 28; ++i) {
            keys[i] = {i < 14 ? 200.0 : 15000.0, 1000.0 + 500 * (i % 14)};
        }
        ASSERT_TRUE(cfg.SetDoublePairList("QVBoardWorkGAPD", "HOTKEY", "key", 28, keys));
        ASSERT_TRUE(cfg.Save());
        cfg.Close();
    }
    // Key 6 ("rpen") at (200, 4000), key 20 (also "rpen") at (15000, 4000).
    struct Case {
        bool dual;
        uint8_t head;
        int x;
        Log sent;  // at the end of the key's window
    } cases[] = {
        {false, 0xEE, 200, {"udp rpen"}},      {false, 0xEE, 15000, {"udp rpen"}},
        {false, 0xAA, 15000, {"udp rpen"}},    {true, 0xEE, 200, {"udp rpen"}},
        {true, 0xEE, 15000, {}},               {true, 0xAA, 200, {}},
        {true, 0xAA, 15000, {"udp #QV@Sturpen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dual " << c.dual << " pen " << (c.head == 0xEE ? 1 : 2) << " x " << c.x);
        Probe<CQVBoardWorkGAPD>& w = Make();
        if (c.dual) {
            ASSERT_TRUE(w.DoCommand(CMD_START_DUAL, 5001));
        }
        Host();
        for (int i = 0; i < 3; ++i) w.Feed(GapdReport(0x81, c.x, 4000 + i, c.head));
        Log host = Host();
        EXPECT_EQ(host.size(), c.sent.empty() ? 0u : 1u) << "one press per stroke";
        WindowEnds();
        EXPECT_EQ(Host(), c.sent);
        EXPECT_TRUE(Mouse().empty()) << "a key is not a touch";
        // The stroke ends; the next one fires again.
        w.Feed(GapdReport(0x83, c.x, 4000, c.head));
        Host();
        w.Feed(GapdReport(0x81, c.x, 4000, c.head));
        EXPECT_EQ(Host().size(), c.sent.empty() ? 0u : 1u);
    }
}

// The end of a capture: after the target's last sample the pointer moves there (through the
// calibration in force) after 1 s, the rest of the touch is read and dropped, the new calibration
// or key positions are loaded, and the next touch works normally.
TEST_F(GaBoard, CaptureCompletion)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    SetConfigInt("Flag", "Enable_Soft_Sidekey", 1);
    const int perTarget = 8 + 3 + 1;  // skipped, kept, the one that completes
    const int points[4][2] = {{1500, 1500}, {1500, 2500}, {2500, 1500}, {2500, 2500}};
    for (int cmd : {CMD_ORIENT, CMD_SIDEKEY_PLACE}) {
        for (bool toolLeavesEarly : {false, true}) {
            SCOPED_TRACE(testing::Message() << "command " << cmd << (toolLeavesEarly ? ", tool leaves" : ""));
            StoreNinePointCalibration(Section());
            Probe<CQVBoardWorkGA>& w = Make(false);
            ASSERT_TRUE(w.DoCommand(cmd, 4));
            testing::internal::CaptureStdout();
            for (int t = 0; t < 4; ++t) {
                const int n = t < 3 ? perTarget : perTarget - 1;
                for (int i = 0; i < n; ++i) w.Feed(GaReport(0x51, points[t][0], points[t][1]));
                if (t < 3) w.Feed(GaReport(0x61, points[t][0], points[t][1]));
            }
            EXPECT_TRUE(Mouse().empty()) << "no pointer action during a capture";
            // The rest of the last touch is still on its way.
            for (int i = 0; i < 5; ++i) queue->push_back(GaReport(0x51, 2500, 2500));
            queue->push_back(GaReport(0x61, 2500, 2500));
            queue->push_back(GaReport(0x51, 1500, 1500));
            const int slept = clock.slept;
            *reads = 0;
            // The tool disconnects as soon as it has the last notice: the capture is ended from
            // the main thread during the 1 s pause.
            clock.onSleep = [&](int) {
                if (toolLeavesEarly) w.DoCommand(CMD_END_CAPTURE, 0);
            };
            w.Feed(GaReport(0x51, 2500, 2500));
            clock.onSleep = nullptr;
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("....return true\n"), std::string::npos) << out;
            EXPECT_EQ(clock.slept - slept, 1000);
            EXPECT_EQ(*reads, 6) << "the drain stops at the first report that is not a pen-down";
            EXPECT_EQ(queue->size(), 1u);
            EXPECT_EQ(w.GetMode(), MODE_NORMAL);
            EXPECT_EQ(host.Count("notice fin"), 4);
            // Old calibration: board 2500 is halfway between the targets at 512 and 983 (384 and
            // 737), rounded with ties toward zero.
            EXPECT_EQ(Mouse(), Log{"move 747,560"});

            w.Feed(GaReport(0x51, 1500, 1500));
            if (cmd == CMD_ORIENT) {
                // New calibration: the captured points are now the outer targets.
                EXPECT_EQ(Mouse(), (Log{"move 40,30", "ldown"}));
                EXPECT_NE(install.Config().find("dotNum=\"4\""), std::string::npos);
            } else {
                // The new key 0 at (1500, 1500) is a soft key now ("anew").
                EXPECT_TRUE(Mouse().empty());
                EXPECT_EQ(w.Sidekey()->GetPending(), "anew");
            }
        }
    }
}

}  // namespace

namespace {

using namespace handlertest;
using qvboards::GaReport;
using qvboards::GapdReport;
using GapdCapture = HandlerTest<CQVBoardWorkGAPD, 1>;

// The GAPD touch codes are drained as well: the rest of a GAPD touch is read and dropped.
TEST_F(GapdCapture, CompletionDrainsTheRestOfAGapdTouch)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    Probe<CQVBoardWorkGAPD>& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_SIDEKEY_PLACE, 1));
    for (int i = 0; i < 4; ++i) queue->push_back(GapdReport(0x81, 1500, 1500));
    queue->push_back(GapdReport(0x83, 1500, 1500));
    testing::internal::CaptureStdout();
    for (int i = 0; i < 12; ++i) w.Feed(GapdReport(0x81, 1500, 1500));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(*reads, 5);
    EXPECT_TRUE(queue->empty());
    EXPECT_EQ(w.GetMode(), MODE_NORMAL);
}

}  // namespace

namespace {

using namespace handlertest;
using qvboards::GaReport;
using qvboards::GapdReport;
using GaCapture = HandlerTest<CQVBoardWorkGA, 0>;

// A tool that starts a new capture while the previous one ends (during the 1 s pause) keeps it.
TEST_F(GaCapture, ACaptureStartedDuringThePauseIsKept)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    Probe<CQVBoardWorkGA>& w = Make(false);
    ASSERT_TRUE(w.DoCommand(CMD_SIDEKEY_PLACE, 1));
    clock.onSleep = [&](int) { w.DoCommand(CMD_ORIENT, 4); };
    testing::internal::CaptureStdout();
    for (int i = 0; i < 12; ++i) w.Feed(GaReport(0x51, 1500, 1500));
    testing::internal::GetCapturedStdout();
    clock.onSleep = nullptr;
    EXPECT_EQ(w.GetMode(), MODE_ORIENT);
    // The new capture takes the next touches.
    Mouse();
    for (int i = 0; i < 5; ++i) w.Feed(GaReport(0x51, 2000, 2000));
    EXPECT_TRUE(Mouse().empty());
}

// The same with a new capture of the same kind: the calibration tool started again while the
// previous calibration ends. The end must not take the new capture for the one that ended.
TEST_F(GaCapture, ACaptureOfTheSameKindStartedDuringThePauseIsKept)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    for (int cmd : {CMD_ORIENT, CMD_SIDEKEY_PLACE}) {
        SCOPED_TRACE(cmd);
        Probe<CQVBoardWorkGA>& w = Make(false);
        ASSERT_TRUE(w.DoCommand(cmd, 1));
        const int mode = w.GetMode();
        clock.onSleep = [&](int) { w.DoCommand(cmd, 4); };
        testing::internal::CaptureStdout();
        for (int i = 0; i < 12; ++i) w.Feed(GaReport(0x51, 1500, 1500));
        testing::internal::GetCapturedStdout();
        clock.onSleep = nullptr;
        EXPECT_EQ(w.GetMode(), mode) << "the new capture goes on";
        Mouse();
        for (int i = 0; i < 5; ++i) w.Feed(GaReport(0x51, 2000, 2000));
        EXPECT_TRUE(Mouse().empty()) << "its touches are samples, not pointer actions";
    }
}

}  // namespace

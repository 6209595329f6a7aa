// The two-touch boards WOB and VUX worked by the service's test link in its sandbox: emulated HID
// boards behind the board hub 1314:1055 (or another hub), a stand-in for the whiteboard
// application on UDP 10000, a TCP listener for the second pointer, a private 1024 x 768 X server
// watched by a second X client, and a 4-point calibration that makes a board point four times its
// pixel. The installed service, whose table has no entry for them, leaves them alone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "ConfigXML.h"
#include "FakeWhiteboard.h"
#include "TwoTouchBoard.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;
using qvboards::Lifted;
using qvboards::TouchAt;
using qvboards::TwoTouchReport;

namespace {

const char* const kWobSection = "QVBoardWorkWOB";
const char* const kVuxSection = "QVBoardWorkVUX";

bool StoreFourPoints(const std::string& config, const char* section)
{
    CConfigXML cfg;
    if (!cfg.Open(config.c_str())) return false;
    DoublePair dots[4];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            dots[i * 2 + j] = {4.0 * int((0.04 + 0.92 * i) * 1024), 4.0 * int((0.04 + 0.92 * j) * 768)};
    const bool ok = cfg.SetInt(section, "coordinate", "dotNum", 4) &&
                    cfg.SetDoublePairList(section, "coordinate", "dot", 4, dots) && cfg.Save();
    cfg.Close();
    return ok;
}

class TwoTouchE2E : public ::testing::Test {
protected:
    // The service (the test link unless installed), once the sections are set up.
    void StartService(bool installed = false)
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the service: needs the sandbox";
        // The X server first, so that it knows nothing of the testbed.
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        config = qvwb::PrivateConfig(QV_INSTALL_DIR);
        ASSERT_FALSE(config.empty()) << "no private configuration";
        for (const char* section : {kWobSection, kVuxSection}) {
            ASSERT_TRUE(StoreFourPoints(config, section));
            // Tool detection: sizes below 20 (VUX: 5 x size below 100) are the pen, above 60
            // (300) the eraser.
            ASSERT_TRUE(qvwb::SetConfigInt(config, section, "DriverSet", "GESTURE_T", 1));
            ASSERT_TRUE(qvwb::SetConfigInt(config, section, "DriverSet", "VALUE1_T", section == kWobSection ? 20 : 100));
            ASSERT_TRUE(qvwb::SetConfigInt(config, section, "DriverSet", "VALUE2_T", section == kWobSection ? 60 : 300));
        }
        tb.reset(new qvboards::Testbed);
        if (!tb->Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
        peer.reset(new qvwb::WhiteboardPeer);
        ASSERT_TRUE(peer->Ok());
        watch.reset(new qvwb::PointerWatch);
        ASSERT_TRUE(watch->Ok());
        ASSERT_TRUE(started = service.Start({installed ? QV_INSTALL_DIR "/QVBoardSVD" : QV_TEST_SERVICE_E2E}));
        ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();
    }
    void TearDown() override
    {
        if (board) board->Unplug();
        if (!started) return;
        EXPECT_TRUE(service.Running()) << "the service ended by itself:\n" << service.Output();
        EXPECT_EQ(service.Stop(), 0) << "a clean end on SIGTERM:\n" << service.Output();
        if (HasFailure()) std::printf("service output:\n%s\n", service.Output().c_str());
    }
    void Plug(const qvboards::BoardDescription& desc, const std::string& hubPid)
    {
        const std::string hub = qvboards::AddHub(*tb, "3-" + hubPid, hubPid);
        ASSERT_FALSE(hub.empty());
        board = qvboards::NewTwoTouchBoard(*tb, desc, hub, "3-" + hubPid + ".1");
        ASSERT_TRUE(board->Plug());
    }
    // A stroke of touch 1 at pixel (x, y) of the given size, lifted unless told otherwise.
    void Stroke(uint8_t id, int x, int y, int size, int samples = 4, bool lift = true)
    {
        for (int i = 0; i < samples; ++i) Send(TwoTouchReport(id, TouchAt(4 * x, 4 * y, size)));
        if (lift) Send(TwoTouchReport(id, Lifted(4 * x, 4 * y)));
    }
    void Send(const Bytes& report)
    {
        ASSERT_TRUE(board->SendReport(report));
        std::this_thread::sleep_for(milliseconds(5));
    }
    std::string CurrentRun()
    {
        const std::string xml = qvtest::ReadFile(config);
        const std::string key = "<CurrentRun TYPE=\"";
        const size_t at = xml.find(key);
        if (at == std::string::npos) return "?";
        return xml.substr(at + key.size(), xml.find('"', at + key.size()) - at - key.size());
    }
    size_t StartCommands(const Bytes& command)
    {
        size_t n = 0;
        for (const qvboards::Write& w : board->Writes()) n += w.bytes == command;
        return n;
    }

    std::string config;
    std::unique_ptr<qvboards::Testbed> tb;
    std::unique_ptr<qvwb::WhiteboardPeer> peer;
    std::unique_ptr<qvwb::PointerWatch> watch;
    std::unique_ptr<Board> board;
    qvtest::Child service;
    bool started = false;
};

TEST_F(TwoTouchE2E, WobBehindItsHubIsWorked)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(Plug(qvboards::kWobBoard, "1055"));
    const int connect = peer->WaitFor("#QV@Connect@StyleWOB", milliseconds(1500));
    ASSERT_GE(connect, 0) << service.Output();
    EXPECT_EQ(peer->WaitFor("#QV@IsStart", milliseconds(1000), connect), connect + 1);
    const auto announced = peer->Received()[connect].time - board->PlugTime();
    EXPECT_LE(duration_cast<milliseconds>(announced).count(), 1500 * qvtest::TimeScale());
    EXPECT_TRUE(board->WaitForWrites(2, milliseconds(1000)));
    EXPECT_EQ(StartCommands(qvboards::WobStartCommand()), 2u) << "at Init and before the first read";
    EXPECT_EQ(board->Writes().size(), 2u);
    EXPECT_EQ(CurrentRun(), kWobSection);

    // A small touch: the pen; the button goes down with the third sample, at the first one.
    size_t from = peer->Received().size();
    Stroke(1, 300, 200, 300, 4, false);
    EXPECT_GE(peer->WaitFor("pend", milliseconds(2000), from), 0);
    EXPECT_TRUE(watch->WaitAt(300, 200, 1, milliseconds(2000)));
    Send(TwoTouchReport(1, Lifted(1200, 800)));
    EXPECT_TRUE(watch->WaitAt(300, 200, 0, milliseconds(2000)));
    // A middle-sized one: the finger.
    from = peer->Received().size();
    Stroke(1, 700, 500, 600);
    EXPECT_GE(peer->WaitFor("moue", milliseconds(2000), from), 0);
    EXPECT_TRUE(watch->WaitAt(700, 500, 0, milliseconds(2000)));

    // Split mode at 500: a touch right of the line goes to the second pointer's listener.
    qvwb::DualListener listener(5016);
    ASSERT_TRUE(listener.Ok());
    ASSERT_TRUE(peer->Send("#QV@StartDualSplit@5016"));
    ASSERT_TRUE(listener.WaitUntil([&] { return listener.Connections() == 1; }, milliseconds(3000)));
    ASSERT_TRUE(peer->Send("#QV@WorkRect@0,0,1000,768"));
    ASSERT_TRUE(service.WaitForOutput("mid = 500", milliseconds(3000)));
    Stroke(1, 800, 100, 300, 3);
    ASSERT_TRUE(listener.WaitUntil([&] { return listener.Bytes().size() >= 3 * 20; }, milliseconds(3000)));
    const std::vector<qvwb::DualRecord> records = qvwb::ParseDualRecords(listener.Bytes());
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].type, 1);
    EXPECT_EQ(records[0].x, 800);
    EXPECT_EQ(records[0].y, 100);
    EXPECT_EQ(records[1].type, 0) << "the press";
    EXPECT_EQ(records.back().type, 2) << "the release";
    EXPECT_TRUE(watch->WaitAt(700, 500, 0, milliseconds(500))) << "the desktop pointer stayed";
    ASSERT_TRUE(peer->Send("#QV@ShutDownDual"));
    EXPECT_TRUE(listener.WaitUntil([&] { return listener.Closed() == 1; }, milliseconds(3000)));

    // The board falls silent: from the fourth failed read the start command goes out after each,
    // the ninth tells the application; the next report announces the board again.
    from = peer->Received().size();
    EXPECT_GE(peer->WaitFor("#QV@DisConnect@StyleWOB", milliseconds(8000), from), 0);
    EXPECT_GE(StartCommands(qvboards::WobStartCommand()), 2u + 6u);
    from = peer->Received().size();
    Send(TwoTouchReport(1, Lifted(0, 0)));
    const int again = peer->WaitFor("#QV@Connect@StyleWOB", milliseconds(2000), from);
    EXPECT_GE(again, 0);
    EXPECT_EQ(peer->WaitFor("#QV@IsStart", milliseconds(1000), again), again + 1);

    // Unplugged.
    from = peer->Received().size();
    board->Unplug();
    EXPECT_GE(peer->WaitFor("#QV@DisConnect@StyleWOB", milliseconds(3000), from), 0);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return CurrentRun().empty(); }, milliseconds(3000))) << CurrentRun();
}

TEST_F(TwoTouchE2E, WobBehindAnotherHubIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(Plug(qvboards::kWobBoard, "1056"));
    EXPECT_TRUE(service.WaitForOutput("HUB: vid:1314, pid:1056\n", milliseconds(3000))) << service.Output();
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_TRUE(board->Writes().empty());
    EXPECT_TRUE(peer->Texts().empty());
    EXPECT_NE(CurrentRun(), kWobSection);
}

TEST_F(TwoTouchE2E, VuxSendsItsTrayKeysAndTouches)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(Plug(qvboards::kVuxBoard, "1055"));
    const int connect = peer->WaitFor("#QV@Connect@StyleVUXG", milliseconds(1500));
    ASSERT_GE(connect, 0) << service.Output();
    EXPECT_EQ(peer->WaitFor("#QV@IsStart", milliseconds(1000), connect), connect + 1);
    EXPECT_TRUE(board->WaitForWrites(1, milliseconds(1000)));
    EXPECT_EQ(CurrentRun(), kVuxSection);

    size_t from = peer->Received().size();
    Send(qvboards::VuxTrayReport(qvboards::VUX_TRAY_RED));
    Send(qvboards::VuxTrayReport(qvboards::VUX_TRAY_FOURTH));
    const int red = peer->WaitFor("rpen", milliseconds(2000), from);
    EXPECT_GE(red, 0);
    EXPECT_EQ(peer->WaitFor("lpen", milliseconds(2000), from), red + 1);

    // Thresholds compare five times the size: 300 gives 75, the pen.
    from = peer->Received().size();
    Stroke(5, 600, 300, 300, 4, false);
    EXPECT_GE(peer->WaitFor("pend", milliseconds(2000), from), 0);
    EXPECT_TRUE(watch->WaitAt(600, 300, 1, milliseconds(2000)));
    Send(TwoTouchReport(5, Lifted(0, 0)));
    EXPECT_TRUE(watch->WaitAt(600, 300, 0, milliseconds(2000)));

    // A silent board is never announced gone, and gets no further start command.
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_EQ(board->Writes().size(), 1u);
    EXPECT_EQ(StartCommands(qvboards::VuxStartCommand()), 1u);
    for (const std::string& t : peer->Texts()) EXPECT_EQ(t.find("DisConnect"), std::string::npos) << t;
}

TEST_F(TwoTouchE2E, InstalledServiceLeavesThemAlone)
{
    ASSERT_NO_FATAL_FAILURE(StartService(true));
    ASSERT_NO_FATAL_FAILURE(Plug(qvboards::kWobBoard, "1055"));
    Board vux(*tb, qvboards::kVuxDualBoard, "4-1");
    vux.SetReportPrefix({});
    ASSERT_TRUE(vux.Plug());
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_TRUE(board->Writes().empty());
    EXPECT_TRUE(vux.Writes().empty());
    EXPECT_TRUE(peer->Texts().empty());
    vux.Unplug();
}

}  // namespace

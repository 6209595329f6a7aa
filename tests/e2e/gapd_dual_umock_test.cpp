// A two-pen GAPD board worked by the service application in this process: its real hot-plug
// notifier, with a device-table entry whose identification gives the GAPD board type, finds the
// emulated HID board; the real UDP link, second-pen link and XTest output do the rest. "StartDual"
// from the whiteboard application sends the second pen to a TCP listener as 20-byte records while
// the first pen keeps the desktop pointer. (The built-in table identifies only GA boards: the
// installed service's end-to-end tests cannot reach a second pen.)
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "BoardEmulator.h"
#include "ConfigXML.h"
#include "FakeWhiteboard.h"
#include "QVBoardDualSock.h"
#include "QVBoardNotifyBase.h"
#include "QVBoardApp.h"
#include "QVBoardWorkBase.h"
#include "GaBoard.h"
#include "qvtest.h"

using namespace std::chrono;

namespace {

using qvboards::Board;
using qvboards::Bytes;
using qvboards::GapdReport;

class TestApp : public CQVBoardApp {
public:
    // The hot-plug notifier with one table entry: the HID board, identified as a board of the
    // second query kind (a GA-family reply gives the GAPD board type).
    bool StartGapdNotifier()
    {
        CQVBoardNotifyBase* notifier = CQVBoardNotifyBase::Create(m_notifySink);
        if (!notifier) return false;
        notifier->AddDeviceId(0x1314, 0x1000, DEVICE_KIND_HID, BOARD_QUERY_B, 0);
        m_notifier = notifier;
        return notifier->Start();
    }
    // The service's end of the second-pen link is made (the listener may accept first; records
    // sent before this are dropped by design).
    bool DualLinkMade()
    {
        std::lock_guard<std::mutex> lock(m_dualMutex);
        return m_dualSock && m_dualSock->IsConnected();
    }
};

TestApp* g_app = nullptr;
qvboards::Testbed* g_tb = nullptr;

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) return;
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        g_tb = new qvboards::Testbed;
        if (!g_tb->Usable()) return;
        m_install = new qvtest::TempInstall();
        g_app = new TestApp();
        wxApp::SetInstance(g_app);
        static int argc = 1;
        static char name[] = "qvtest";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv));
        ASSERT_TRUE(g_app->StartGapdNotifier());
    }
    void TearDown() override
    {
        // As the service's own end: OnExit stops the notifier and joins its thread before the
        // cleanup deletes the application (whose destructor's OnExit then has nothing left to do).
        if (g_app) {
            g_app->OnExit();
            wxEntryCleanup();
        }
        g_app = nullptr;
        delete m_install;
        delete g_tb;
        g_tb = nullptr;
    }

private:
    qvtest::TempInstall* m_install = nullptr;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

bool Pump(const std::function<bool()>& cond, milliseconds timeout = milliseconds(3000))
{
    const auto end = steady_clock::now() + timeout;
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        if (cond()) return true;
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

// A GAPD board worked in dual mode, its second pen linked to a listener on port.
class DualBoard {
public:
    // The HID board of the built-in ids, on this notifier's second placeholder.
    explicit DualBoard(int port) : listener(port), board(*g_tb, qvboards::kGaHidBoard) {}
    // Plugs the board in and starts dual mode; a fatal failure when something does not come up.
    void Start(const std::string& port)
    {
        // 9-point calibration: board 1000, 2000, 3000 give x 40, 512, 983 and y 30, 384, 737.
        ASSERT_TRUE(qvwb::StoreNinePoints("Config/config.xml", "QVBoardWorkGAPD", 1000, 1000));
        ASSERT_TRUE(peer.Ok() && watch.Ok() && listener.Ok());
        board.SetIdentifyReplies({{0xE5, 0xEF, 0, 0, 0, 0, 0, 0}});
        ASSERT_TRUE(board.Plug());
        ASSERT_GE(peer.WaitFor("#QV@Connect@StyleGAD", milliseconds(3000)), 0);
        ASSERT_TRUE(g_app->HasWork());
        ASSERT_TRUE(peer.Send("#QV@StartDual@" + port));
        ASSERT_TRUE(Pump([&] { return listener.Connections() == 1 && g_app->DualLinkMade(); }));
    }
    qvwb::WhiteboardPeer peer;
    qvwb::PointerWatch watch;
    qvwb::DualListener listener;
    Board board;
};

TEST(GapdDual, SecondPenGoesToTheListenerAsRecords)
{
    if (!g_app) GTEST_SKIP() << "needs the sandbox and umockdev-wrapper";
    DualBoard dual(5002);
    ASSERT_NO_FATAL_FAILURE(dual.Start("5002"));
    qvwb::WhiteboardPeer& peer = dual.peer;
    qvwb::PointerWatch& watch = dual.watch;
    qvwb::DualListener& listener = dual.listener;
    Board& board = dual.board;

    // Pen 2 touches, moves and lifts; pen 1 touches meanwhile.
    auto send = [&](const Bytes& r) {
        ASSERT_TRUE(board.SendReport(r));
        std::this_thread::sleep_for(milliseconds(5));
    };
    send(GapdReport(0x81, 1000, 1000, 0xAA));
    send(GapdReport(0x81, 3000, 3000, 0xEE));
    send(GapdReport(0x81, 2000, 2000, 0xAA));
    send(GapdReport(0x83, 2000, 2000, 0xAA));
    EXPECT_TRUE(Pump([&] { return listener.Bytes().size() >= 4 * 20; }));
    EXPECT_TRUE(watch.WaitAt(983, 737, 1, milliseconds(2000))) << "the first pen keeps the desktop pointer";
    send(GapdReport(0x83, 3000, 3000, 0xEE));
    EXPECT_TRUE(watch.WaitAt(983, 737, 0, milliseconds(2000)));

    const Bytes bytes = listener.Bytes();
    ASSERT_EQ(bytes.size() % 20, 0u);
    const std::vector<qvwb::DualRecord> records = qvwb::ParseDualRecords(bytes);
    ASSERT_GE(records.size(), 4u);
    for (const auto& r : records) {
        EXPECT_EQ(r.marker1, -1);
        EXPECT_EQ(r.marker2, -1);
    }
    // Move and press at the touch, a move toward the second point, the release.
    EXPECT_EQ(records[0].type, 1);
    EXPECT_EQ(records[1].type, 0);
    EXPECT_EQ(records[0].x, 40);
    EXPECT_EQ(records[0].y, 30);
    EXPECT_EQ(records[1].x, 40);
    EXPECT_EQ(records[1].y, 30);
    EXPECT_EQ(records.back().type, 2);

    ASSERT_TRUE(peer.Send("#QV@ShutDownDual"));
    EXPECT_TRUE(Pump([&] { return listener.Closed() == 1; }));
    board.Unplug();
    EXPECT_GE(peer.WaitFor("#QV@DisConnect@StyleGAD", milliseconds(3000)), 0);
    EXPECT_TRUE(Pump([&] { return !g_app->HasWork(); }));
}

// Unplugged with both pens down in dual mode: the desktop pointer's button is let go and the
// second pen's peer gets the release record of its touch.
TEST(GapdDual, UnplugWithBothPensDownReleasesBothPointers)
{
    if (!g_app) GTEST_SKIP() << "needs the sandbox and umockdev-wrapper";
    DualBoard dual(5003);
    ASSERT_NO_FATAL_FAILURE(dual.Start("5003"));
    qvwb::WhiteboardPeer& peer = dual.peer;
    qvwb::PointerWatch& watch = dual.watch;
    qvwb::DualListener& listener = dual.listener;
    Board& board = dual.board;

    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(board.SendReport(GapdReport(0x81, 2000, 2000, 0xAA)));
        ASSERT_TRUE(board.SendReport(GapdReport(0x81, 1000, 3000, 0xEE)));
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_TRUE(watch.WaitAt(40, 737, 1, milliseconds(2000)));
    ASSERT_TRUE(Pump([&] { return listener.Bytes().size() >= 2 * 20; }));
    board.Unplug();
    EXPECT_GE(peer.WaitFor("#QV@DisConnect@StyleGAD", milliseconds(3000)), 0);
    EXPECT_TRUE(Pump([&] { return !g_app->HasWork(); }));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return !watch.ButtonDown(1); }, milliseconds(2000)));
    // The handler's end sends the release after the announcement; the listener reads it in its own time.
    EXPECT_TRUE(Pump([&] {
        const std::vector<qvwb::DualRecord> sofar = qvwb::ParseDualRecords(listener.Bytes());
        return !sofar.empty() && sofar.back().type == 2;
    }));
    const std::vector<qvwb::DualRecord> records = qvwb::ParseDualRecords(listener.Bytes());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[1].type, 0) << "the second pen's press";
    EXPECT_EQ(records.back().type, 2) << "and its release";
    EXPECT_EQ(records.back().x, 512);
    EXPECT_EQ(records.back().y, 384);
}

}  // namespace

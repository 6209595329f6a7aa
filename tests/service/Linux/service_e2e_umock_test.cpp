// The installed QVBoardSVD, run as a child of this test inside its sandbox, finds, identifies and
// works emulated boards; the printed lines tell what the service found. The eight-byte pen board
// (type 0) has its handler; the pressure board (type 2) has none yet, so the service closes it
// again right away.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

const Bytes kZero = Bytes(8, 0);

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
        // The X server first, so that it knows nothing of the testbed.
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        tb.reset(new qvboards::Testbed);
        if (!tb->Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
    }
    void TearDown() override
    {
        if (!started) return;
        // Nothing ends the service but a signal.
        EXPECT_TRUE(service.Running()) << "the service ended by itself:\n" << service.Output();
        EXPECT_EQ(service.Stop(), 0) << "a clean end on SIGTERM:\n" << service.Output();
    }
    void StartService()
    {
        ASSERT_TRUE(started = service.Start({QV_INSTALL_DIR "/QVBoardSVD"}));
        ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();
    }
    int64_t FirstQueryMs(Board& board)
    {
        return duration_cast<milliseconds>(board.Writes().at(0).time - board.PlugTime()).count();
    }

    std::unique_ptr<qvboards::Testbed> tb;
    qvtest::Child service;
    bool started = false;
};

}  // namespace

TEST_F(ServiceTest, PluggedHidBoardIsIdentifiedWorkedAndLetGo)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    Board mouse(*tb, Board::HID, "1-3");
    mouse.SetIds("046d", "c077");
    ASSERT_TRUE(mouse.Plug());
    Board board(*tb, Board::HID);
    board.SetIdentifyReplies({kZero, kZero, {0xE5, 0xED, 0, 0, 0, 0, 0, 0}}, false);
    ASSERT_TRUE(board.Plug());
    ASSERT_TRUE(board.WaitForQueries(1, milliseconds(1500))) << service.Output();
    EXPECT_LT(FirstQueryMs(board), 1500 * qvtest::TimeScale());
    EXPECT_EQ(board.Writes()[0].bytes, (Bytes{0x02, 0x08, 0xCE, 0, 0, 0, 0, 0, 0, 0}));
    const std::string path = board.InterfaceDevpath();
    ASSERT_TRUE(service.WaitForOutput("[Server]board identified: type 0, pen-tray keys yes, path " + path + "\n",
                                      milliseconds(5000)))
        << service.Output();
    EXPECT_GE(board.Queries(), 3u);  // "00" twice: asked again

    // While it is worked, a second supported board is ignored and another device going changes
    // nothing.
    Board second(*tb, Board::BRIDGE, "1-2");
    second.SetIdentifyReplies({{0xE5, 0xED, 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(second.Plug());
    mouse.Unplug();
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(second.Queries(), 0u);
    EXPECT_EQ(service.Output().find("its work has stopped"), std::string::npos) << service.Output();

    board.Unplug();
    EXPECT_TRUE(service.WaitForOutput("[Server]the worked board is gone, its work has stopped: path " + path + "\n",
                                      milliseconds(3000)))
        << service.Output();
    // The second board stays ignored until it is plugged in again.
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(second.Queries(), 0u);
    second.Unplug();

    // Plugged in again, the first board is found again.
    Board again(*tb, Board::HID);
    again.SetIdentifyReplies({{0xEC, 0xDA, 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(again.Plug());
    EXPECT_TRUE(service.WaitForOutput("[Server]board identified: type 0, pen-tray keys no", milliseconds(5000)))
        << service.Output();
}

TEST_F(ServiceTest, PluggedBridgeBoardRunsAt19200EightNoneOneRaw)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    Board bridge(*tb, Board::BRIDGE);
    bridge.SetIdentifyReplies({kZero, {0xC8, 0xCA, 0, 0, 0, 0, 0, 0}}, false);
    ASSERT_TRUE(bridge.Plug());
    ASSERT_TRUE(bridge.WaitForQueries(1, milliseconds(1500))) << service.Output();
    EXPECT_LT(FirstQueryMs(bridge), 1500 * qvtest::TimeScale());
    EXPECT_EQ(bridge.Writes()[0].bytes, qvboards::kQuery);
    EXPECT_EQ(bridge.LineProblems(B19200), "");
    ASSERT_TRUE(service.WaitForOutput(
        "[Server]board identified: type 2, pen-tray keys yes, path " + bridge.InterfaceDevpath() + "\n",
        milliseconds(5000)))
        << service.Output();
    // The pressure board is worked: its handler's start command is the query once more.
    EXPECT_TRUE(service.WaitForOutput("ggg:", milliseconds(3000))) << service.Output();
    EXPECT_TRUE(bridge.WaitForQueries(3, milliseconds(2000))) << service.Output();
}

TEST_F(ServiceTest, BoardPresentAtStartIsFoundByTheStartUpScan)
{
    Board board(*tb, Board::HID);
    board.SetIdentifyReplies({{0xE5, 0xED, 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(board.Plug());
    Board mouse(*tb, Board::HID, "1-2");
    mouse.SetIds("046d", "c077");
    ASSERT_TRUE(mouse.Plug());
    ASSERT_NO_FATAL_FAILURE(StartService());
    EXPECT_TRUE(service.WaitForOutput("[Server]board identified: type 0, pen-tray keys yes", milliseconds(5000)))
        << service.Output();
    EXPECT_EQ(mouse.Writes().size(), 0u);
    // Unplugging another device changes nothing; the service keeps running.
    mouse.Unplug();
    std::this_thread::sleep_for(milliseconds(500));
}

// A board whose device node refuses access: the line names the node, the error and how to get
// access (the udev rule for the HID board, the dialout group for the bridge). The service runs
// without the right to override file modes, as a desktop user's service does.
TEST_F(ServiceTest, BoardThatCannotBeOpenedIsToldWithItsNodeAndHowToGetAccess)
{
    ASSERT_TRUE(started = service.Start({"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                         "--bounding-set=-dac_override,-dac_read_search",
                                         QV_INSTALL_DIR "/QVBoardSVD"}));
    if (!service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) {
        const std::string out = service.Output();
        started = false;
        service.Stop();
        GTEST_SKIP() << "cannot run the service without the right to override file modes:\n" << out;
    }
    const struct {
        Board::Kind kind;
        const char* hint;
    } cases[] = {
        {Board::HID, "; the udev rule that the install adds (TAG+=\"uaccess\") gives the desktop user access to this "
                     "board: install it, then plug the board in again\n"},
        {Board::BRIDGE, "; to use the serial bridge, join the group of its device node: sudo usermod -aG dialout "
                        "$USER, then log in again\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind == Board::HID ? "HID" : "bridge");
        Board board(*tb, c.kind);
        board.SetIdentifyReplies({{0xE5, 0xED, 0, 0, 0, 0, 0, 0}});
        ASSERT_TRUE(board.Plug());
        ASSERT_TRUE(board.DenyAccess());
        const std::string ids = c.kind == Board::HID ? "1314:1000" : "10c4:ea60";
        const std::string line = "[Server]board not started: cannot open " + board.DevNode() + " (" + ids + " at " +
                                 board.InterfaceDevpath() + "): Permission denied" + c.hint;
        EXPECT_TRUE(service.WaitForOutput(line, milliseconds(5000))) << service.Output();
        EXPECT_EQ(board.Queries(), 0u);
        board.Unplug();
    }
}

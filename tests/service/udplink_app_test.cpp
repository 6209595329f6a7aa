// The application's side of the whiteboard application link: opened by StartWork off the main
// thread, the application's words dispatched on the main thread, the second-pen link opened,
// replaced and closed by those words.
#include "udplink_app.h"

#include "QVBoardGlobals.h"
#include "QVBoardIPCSock.h"
#include "dualsock_util.h"
#include "udplink_util.h"

using apptest::App;
using apptest::Command;
using apptest::Pump;
using dualtest::Listener;
using udptest::UdpSocket;

static ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new apptest::AppEnvironment);

namespace {

std::vector<std::string> ReceiveAll(UdpSocket& s, size_t n, int timeoutMs = 2000)
{
    std::vector<std::string> out;
    std::string d;
    while (out.size() < n && s.Recv(&d, timeoutMs)) out.push_back(d);
    return out;
}

}  // namespace

TEST(AppLink, LinkFollowsTheWorkedBoard)
{
    UdpSocket whiteboard(QV_LINK_APP_PORT);
    ASSERT_TRUE(whiteboard.Bound());
    UdpSocket sender;

    ASSERT_TRUE(apptest::StartWorkOffMain(0));
    EXPECT_EQ(ReceiveAll(whiteboard, 2), (std::vector<std::string>{"#QV@Connect@StyleGA", "#QV@IsStart"}));
    EXPECT_NE(udptest::Run("ss -lunH").find("127.0.0.1:9999"), std::string::npos);
    apptest::RecordingWork* work = App()->Work();
    ASSERT_NE(work, nullptr);

    // "Start" is answered from the main thread.
    g_bAppConnected = false;
    ASSERT_TRUE(sender.SendTo("#QV@Start", QV_LINK_LOCAL_PORT));
    std::string reply;
    ASSERT_TRUE(Pump([&] { return whiteboard.Recv(&reply, 0); }));
    EXPECT_EQ(reply, "#QV@Connect@StyleGA");
    EXPECT_TRUE(g_bAppConnected);

    // Work commands reach the handler once each, on the main thread.
    ASSERT_TRUE(sender.SendTo("#QV@WorkRect@100,0,800,600", QV_LINK_LOCAL_PORT));
    ASSERT_TRUE(sender.SendTo("#QV@InBoardFrm", QV_LINK_LOCAL_PORT));
    ASSERT_TRUE(Pump([&] { return g_bInBoardFrm.load(); }));
    EXPECT_EQ(work->Commands(), (std::vector<Command>{{CMD_WORK_RECT, 500, true}}));

    // "StartDual" opens the second-pen link to the port it names.
    Listener first, second;
    ASSERT_TRUE(sender.SendTo("#QV@StartDual@" + std::to_string(first.Port()), QV_LINK_LOCAL_PORT));
    ASSERT_TRUE(Pump([&] { return work->Commands().size() == 2; }));
    EXPECT_EQ(g_dualPort, first.Port());
    ASSERT_TRUE(first.Accept());
    GetWorkHost().SendDualPoint(1, 640, 480);
    EXPECT_EQ(first.Read(20).size(), 20u);

    // A second one closes the first link before it opens the next.
    ASSERT_TRUE(sender.SendTo("#QV@StartDualSplit@" + std::to_string(second.Port()), QV_LINK_LOCAL_PORT));
    ASSERT_TRUE(Pump([&] { return work->Commands().size() == 3; }));
    EXPECT_TRUE(first.SawEnd());
    ASSERT_TRUE(second.Accept());
    GetWorkHost().SendDualPoint(0, 1, 2);
    EXPECT_EQ(second.Read(20).size(), 20u);

    ASSERT_TRUE(sender.SendTo("#QV@ShutDownDual", QV_LINK_LOCAL_PORT));
    ASSERT_TRUE(Pump([&] { return work->Commands().size() == 4; }));
    EXPECT_TRUE(second.SawEnd());
    EXPECT_EQ(work->Commands(),
              (std::vector<Command>{{CMD_WORK_RECT, 500, true},
                                    {CMD_START_DUAL, first.Port(), true},
                                    {CMD_START_DUAL_SPLIT, second.Port(), true},
                                    {CMD_SHUTDOWN_DUAL, 0, true}}));

    // Action words of the handlers go out as given.
    GetWorkHost().SendToLocalSock("anew", 4);
    EXPECT_EQ(ReceiveAll(whiteboard, 1), std::vector<std::string>{"anew"});

    // Unplugged: "DisConnect", then the link is gone and the port free.
    ASSERT_TRUE(apptest::StopWorkOffMain());
    EXPECT_EQ(ReceiveAll(whiteboard, 1), std::vector<std::string>{"#QV@DisConnect@StyleGA"});
    EXPECT_EQ(udptest::Run("ss -lunH").find(":9999"), std::string::npos);
    GetWorkHost().SendToLocalSock("save", 4);
    EXPECT_FALSE(whiteboard.Recv(&reply, 100));
    g_bInBoardFrm = false;
}

TEST(AppLink, DatagramQueuedWhenTheLinkGoesIsDropped)
{
    UdpSocket whiteboard(QV_LINK_APP_PORT);
    UdpSocket sender;
    ASSERT_TRUE(apptest::StartWorkOffMain(0));
    ReceiveAll(whiteboard, 2);

    // The datagram is read and queued to the main thread, but the board goes before it runs.
    ASSERT_TRUE(sender.SendTo("#QV@Start", QV_LINK_LOCAL_PORT));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(apptest::StopWorkOffMain());
    EXPECT_EQ(ReceiveAll(whiteboard, 1), std::vector<std::string>{"#QV@DisConnect@StyleGA"});
    Pump([] { return false; }, std::chrono::milliseconds(100));
    std::string d;
    EXPECT_FALSE(whiteboard.Recv(&d, 100));
}

TEST(AppLink, OpenDualSockRefusesPortsOutsideTheRange)
{
    Listener peer;
    ASSERT_TRUE(GetWorkHost().OpenDualSock(peer.Port()));
    ASSERT_TRUE(peer.Accept());
    for (int bad : {0, -1, 65536, 100000}) {
        EXPECT_FALSE(GetWorkHost().OpenDualSock(bad)) << bad;
    }
    EXPECT_TRUE(peer.SawEnd());  // the previous link was closed all the same
    GetWorkHost().SendDualPoint(1, 2, 3);  // no link: nothing
    GetWorkHost().CloseDualSock();
}

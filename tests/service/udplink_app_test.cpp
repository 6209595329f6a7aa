// The application's side of the whiteboard application link: opened by StartWork off the main
// thread, the application's words dispatched on the main thread, the second-pen link opened,
// replaced and closed by those words.
#include "udplink_app.h"

#include <cstdlib>
#include <functional>

#include "QVBoardDualSock.h"
#include "QVBoardGlobals.h"
#include "QVBoardIPCSock.h"
#include "dualsock_util.h"
#include "udplink_util.h"
#include "timescale.h"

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

// The second-pen link is made off the main thread, and points sent before it is made are dropped:
// sends one point after the other until the peer has one.
bool PointArrives(Listener& peer, int type, int x, int y)
{
    return qvtest::WaitUntil(
        [&] {
            GetWorkHost().SendDualPoint(type, x, y, 0);
            return peer.Read(20, 10).size() == 20u;
        },
        std::chrono::seconds(3));
}

// What this process prints to standard output while fn runs.
std::string Stdout(const std::function<void()>& fn)
{
    std::fflush(stdout);
    char path[] = "/tmp/qvstdout.XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) return "";
    const int saved = dup(1);
    dup2(file, 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(file);
    const std::string out = qvtest::ReadFile(path);
    unlink(path);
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
    EXPECT_TRUE(PointArrives(first, 1, 640, 480));

    // A second one closes the first link before it opens the next.
    ASSERT_TRUE(sender.SendTo("#QV@StartDualSplit@" + std::to_string(second.Port()), QV_LINK_LOCAL_PORT));
    ASSERT_TRUE(Pump([&] { return work->Commands().size() == 3; }));
    EXPECT_TRUE(first.SawEnd());
    ASSERT_TRUE(second.Accept());
    EXPECT_TRUE(PointArrives(second, 0, 1, 2));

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
    GetWorkHost().SendDualPoint(1, 2, 3, 0);  // no link: nothing
    GetWorkHost().CloseDualSock();
}

// The whiteboard application asks for the second-pen link to a peer that does not answer (its
// queue of connections is full): the main thread goes on answering at once, and the next
// "StartDual" replaces the connect still waiting.
TEST(AppLink, AStartDualToAPeerThatDoesNotAnswerNeverHoldsTheMainThread)
{
    UdpSocket whiteboard(QV_LINK_APP_PORT);
    UdpSocket sender;
    ASSERT_TRUE(apptest::StartWorkOffMain(0));
    ReceiveAll(whiteboard, 2);
    apptest::RecordingWork* work = App()->Work();
    ASSERT_NE(work, nullptr);
    dualtest::JammedListener jammed;
    ASSERT_NE(jammed.Port(), 0);

    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(sender.SendTo("#QV@StartDual@" + std::to_string(jammed.Port()), QV_LINK_LOCAL_PORT));
    ASSERT_TRUE(sender.SendTo("#QV@Start", QV_LINK_LOCAL_PORT));
    std::string reply;
    ASSERT_TRUE(Pump([&] { return whiteboard.Recv(&reply, 0); }, std::chrono::seconds(30)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::printf("ten StartDual to a peer that does not answer, then Start: answered after %lld ms\n",
                static_cast<long long>(took.count()));
    EXPECT_EQ(reply, "#QV@Connect@StyleGA");
    // Each StartDual that held the main thread would cost a second.
    EXPECT_LT(took, qvtest::Scaled(std::chrono::milliseconds(1000)));
    EXPECT_EQ(work->Commands().size(), 10u);

    Listener good;
    ASSERT_TRUE(sender.SendTo("#QV@StartDual@" + std::to_string(good.Port()), QV_LINK_LOCAL_PORT));
    ASSERT_TRUE(Pump([&] { return work->Commands().size() == 11; }));
    ASSERT_TRUE(good.Accept());
    EXPECT_TRUE(PointArrives(good, 1, 5, 5));
    // Past the time a connect may take: the one given up never takes the link's place.
    std::this_thread::sleep_for(std::chrono::milliseconds(CQVBoardDualSock::kConnectTimeoutMs + 200));
    GetWorkHost().SendDualPoint(1, 6, 6, 0);
    EXPECT_EQ(good.Read(20).size(), 20u);
    GetWorkHost().CloseDualSock();
    EXPECT_TRUE(good.SawEnd());
    ASSERT_TRUE(apptest::StopWorkOffMain());
}

// Words arrive faster than the main thread takes them (here it takes none until the end): the
// newest kMaxQueued wait, in order, the older ones are dropped and one line says so.
TEST(AppLink, WordsWaitingForTheMainThreadAreBoundedAndTheOldestGo)
{
    UdpSocket whiteboard(QV_LINK_APP_PORT);
    UdpSocket sender;
    ASSERT_TRUE(apptest::StartWorkOffMain(0));
    ReceiveAll(whiteboard, 2);
    apptest::RecordingWork* work = App()->Work();
    ASSERT_NE(work, nullptr);

    const int total = 10000;
    const int kept = 4096;  // words the link keeps for the main thread
    const std::string out = Stdout([&] {
        for (int i = 0; i < total;) {
            for (int k = 0; k < 100 && i < total; ++k, ++i)
                ASSERT_TRUE(sender.SendTo("#QV@WorkRect@" + std::to_string(i) + ",0,0,0", QV_LINK_LOCAL_PORT));
            // The link's reader has taken them off the socket.
            ASSERT_TRUE(qvtest::WaitUntil([] { return udptest::RxQueue(QV_LINK_LOCAL_PORT) == 0; },
                                          std::chrono::seconds(5)));
        }
        ASSERT_TRUE(Pump([&] { return work->Commands().size() >= static_cast<size_t>(kept); }));
        Pump([] { return false; }, std::chrono::milliseconds(100));
    });
    const std::vector<Command> commands = work->Commands();
    ASSERT_EQ(commands.size(), static_cast<size_t>(kept));
    for (int k = 0; k < kept; ++k) ASSERT_EQ(commands[k], (Command{CMD_WORK_RECT, total - kept + k, true})) << k;
    size_t lines = 0;
    for (size_t at = out.find("beyond 4096 the oldest are dropped"); at != std::string::npos;
         at = out.find("beyond 4096 the oldest are dropped", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << out.substr(0, 400);
    ASSERT_TRUE(apptest::StopWorkOffMain());
}

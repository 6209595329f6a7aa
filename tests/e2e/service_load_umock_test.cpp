// The installed QVBoardSVD working an emulated GA board in the sandbox, under load and faults: a
// tool flooding its requests while others connect, a second-pen peer that never answers while the
// whiteboard application's words flood in, and the link's port held by another program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../service/dualsock_util.h"
#include "../service/udplink_util.h"
#include "../tools/common/wxipc_wire.h"
#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

const Bytes kGaWithKeys = {0xE5, 0xED, 0, 0, 0, 0, 0, 0};

class ServiceLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        tb.reset(new qvboards::Testbed);
        if (!tb->Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
    }
    void TearDown() override
    {
        if (board) board->Unplug();
        if (!started) return;
        EXPECT_TRUE(service.Running()) << "the service ended by itself:\n" << service.Output();
        EXPECT_EQ(service.Stop(), 0) << "a clean end on SIGTERM:\n" << service.Output().substr(0, 4000);
        if (HasFailure()) std::printf("service output:\n%s\n", service.Output().substr(0, 4000).c_str());
    }
    void StartService()
    {
        // Under AddressSanitizer, freed memory is held back in a quarantine (256 MB by default)
        // before it is used again, so the resident size would grow with every short-lived event
        // of a flood and say nothing of what the service keeps. A small quarantine still catches
        // a use after free of the last few megabytes freed.
        std::vector<std::string> env;
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            env.push_back(std::string("ASAN_OPTIONS=") + asan + ":quarantine_size_mb=4");
        ASSERT_TRUE(started = service.Start({QV_INSTALL_DIR "/QVBoardSVD"}, env));
        ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();
    }
    void Plug()
    {
        board.reset(new Board(*tb, Board::HID));
        board->SetIdentifyReplies({kGaWithKeys}, true);
        ASSERT_TRUE(board->Plug());
    }

    std::unique_ptr<qvboards::Testbed> tb;
    std::unique_ptr<Board> board;
    qvtest::Child service;
    bool started = false;
};

// A tool floods StartAdvise "0" without reading the answers while other tools connect and leave:
// each new tool replaces the flooding one, whose requests still on their way must never run, and
// the service goes on working its board.
TEST_F(ServiceLoadTest, AFloodingToolReplacedByOthersLeavesNothingBehind)
{
    qvwb::WhiteboardPeer peer;
    ASSERT_TRUE(peer.Ok());
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(Plug());
    ASSERT_GE(peer.WaitFor("#QV@IsStart", milliseconds(5000)), 0) << service.Output();

    // Bursts of a hundred StartAdvise "0", never reading the answers.
    std::string burst;
    for (int i = 0; i < 100; ++i) burst += std::string("\x04\x01\x00\x00\x00\x30", 6);
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flooder([&] {
        while (!stop) {
            const int fd = wire::DialLoopback(4869);
            if (fd < 0) continue;
            wire::SendAll(fd, wire::Message(wire::CONNECT, "Orient"));
            fcntl(fd, F_SETFL, O_NONBLOCK);
            while (!stop) {
                const ssize_t n = send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
                if (n > 0) sent += n;
                else if (errno != EAGAIN) break;  // dropped by the service
                std::this_thread::sleep_for(microseconds(500));
            }
            close(fd);
        }
    });
    int others = 0;
    const auto until = steady_clock::now() + seconds(6);
    while (steady_clock::now() < until && service.Running()) {
        std::this_thread::sleep_for(milliseconds(60));
        const int fd = wire::DialLoopback(4869);
        if (fd < 0) continue;
        wire::SendAll(fd, wire::Message(wire::CONNECT, "SideKey"));
        close(fd);
        ++others;
    }
    stop = true;
    flooder.join();
    std::printf("%ld bytes of requests flooded, %d other tools connected and left\n", sent.load(), others);
    ASSERT_TRUE(service.Running()) << service.Output().substr(0, 4000);

    // The board is still worked and a tool is served.
    wire::WireClient tool(nullptr);
    ASSERT_TRUE(tool.Connect(4869, "PENSET", 2000));
    EXPECT_EQ(tool.StartAdvise("PENSET", 2000), wire::ADVISE_START);
}

// Ten "StartDual" to a peer whose queue of connections is full, while a flood of words comes in:
// the service answers "Start" at once, stays small, and the next "StartDual" to a peer that
// listens gets the link.
TEST_F(ServiceLoadTest, AStartDualToAPeerThatDoesNotAnswerHoldsNothingUpWhileWordsFlood)
{
    qvwb::WhiteboardPeer peer;
    ASSERT_TRUE(peer.Ok());
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(Plug());
    ASSERT_GE(peer.WaitFor("#QV@IsStart", milliseconds(5000)), 0) << service.Output();
    dualtest::JammedListener jammed;
    ASSERT_NE(jammed.Port(), 0);
    const long rssBefore = qvtest::ProcStatusKb(service.Pid(), "VmRSS");

    const auto t0 = steady_clock::now();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(peer.Send("#QV@StartDual@" + std::to_string(jammed.Port())));
    // Words the service reads and ignores, as fast as the socket takes them.
    const int flood = 300000;
    for (int i = 0; i < flood; ++i) peer.Send("#QV@Earea");
    // The service's reader has taken them off its socket (a full socket would drop the next word).
    ASSERT_TRUE(qvtest::WaitUntil([] { return udptest::RxQueue(9999) == 0; }, seconds(10)));
    const size_t from = peer.Received().size();
    const auto sent = steady_clock::now();
    ASSERT_TRUE(peer.Send("#QV@Start"));
    const int reply = peer.WaitFor("#QV@Connect@StyleGA", milliseconds(30000), from);
    const auto answered = steady_clock::now();
    const long rssAfter = qvtest::ProcStatusKb(service.Pid(), "VmRSS"), hwm = qvtest::ProcStatusKb(service.Pid(), "VmHWM");
    const long flooding = static_cast<long>(duration_cast<milliseconds>(sent - t0).count());
    const long latency = static_cast<long>(duration_cast<milliseconds>(answered - sent).count());
    std::printf("ten StartDual to a peer that does not answer, then %d words in %ld ms: Start answered %ld ms after "
                "it was sent; RSS %ld -> %ld kB (peak %ld kB)\n",
                flood, flooding, latency, rssBefore, rssAfter, hwm);
    ASSERT_GE(reply, 0) << "Start not answered";
    EXPECT_LT(latency, 1000);
    EXPECT_LT(hwm - rssBefore, 32 * 1024);

    qvwb::DualListener good(5055);  // the sandbox's own loopback: the port is free
    ASSERT_TRUE(good.Ok());
    ASSERT_TRUE(peer.Send("#QV@StartDual@5055"));
    EXPECT_TRUE(good.WaitUntil([&] { return good.Connections() == 1; }, milliseconds(2000)));
}

// Another program holds UDP 9999: after the service's usual "not ok" line, one more line names the
// port and the cause; the board is worked all the same.
TEST_F(ServiceLoadTest, APortAnotherProgramHoldsIsNamed)
{
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9999);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(Plug());
    const std::string notOk = "_________socket is not ok 98\n";
    ASSERT_TRUE(service.WaitForOutput(notOk, milliseconds(5000))) << service.Output();
    ASSERT_TRUE(service.WaitForOutput(notOk + "[Server]", milliseconds(1000))) << service.Output();
    const std::string out = service.Output();
    const size_t at = out.find(notOk) + notOk.size();
    EXPECT_EQ(out.substr(at, out.find('\n', at) + 1 - at),
              "[Server]local socket: UDP port 9999 of 127.0.0.1 cannot be used: Address already in use (another "
              "program holds the port); the whiteboard application's words do not reach the service\n");
    close(holder);
}

}  // namespace

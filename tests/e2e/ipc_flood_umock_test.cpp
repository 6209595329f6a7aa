// The installed QVBoardSVD working an emulated GA board while a tool floods its requests without
// reading the answers and other tools connect and leave: each new tool replaces the flooding one,
// whose requests still on their way must never run, and the service goes on working.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "../tools/common/wxipc_wire.h"
#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

// Opens a TCP connection to the service's tool port 4869 on loopback and returns its descriptor;
// when connect fails, the socket is closed and -1 is returned, which callers treat as "try again".
int Dial()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4869);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Before each test, the fixture starts the installed service, plugs an emulated HID board with a
// queued identification reply, and waits for "#QV@IsStart", so every test begins with a board
// being worked.
class IpcFloodTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        tb.reset(new qvboards::Testbed);
        if (!tb->Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
        ASSERT_TRUE(peer.Ok());
        // started is set only when the child starts, so TearDown checks and signals only a service
        // that ran.
        ASSERT_TRUE(started = service.Start({QV_INSTALL_DIR "/QVBoardSVD"}));
        ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();
        board.reset(new Board(*tb, Board::HID));
        board->SetIdentifyReplies({{0xE5, 0xED, 0, 0, 0, 0, 0, 0}}, true);
        ASSERT_TRUE(board->Plug());
        ASSERT_GE(peer.WaitFor("#QV@IsStart", milliseconds(5000)), 0) << service.Output();
    }
    void TearDown() override
    {
        // The board is unplugged before SIGTERM, and the service gets up to 5 s to exit; printed
        // output is cut to 4000 characters.
        if (board) board->Unplug();
        if (!started) return;
        EXPECT_TRUE(service.Running()) << "the service ended by itself:\n" << service.Output();
        service.Kill(SIGTERM);
        service.Wait(milliseconds(5000));
        if (HasFailure()) std::printf("service output:\n%s\n", service.Output().substr(0, 4000).c_str());
    }

    std::unique_ptr<qvboards::Testbed> tb;
    std::unique_ptr<Board> board;
    qvwb::WhiteboardPeer peer;
    qvtest::Child service;
    bool started = false;
};

TEST_F(IpcFloodTest, AFloodingToolReplacedByOthersLeavesNothingBehind)
{
    // Bursts of a hundred StartAdvise "0", never reading the answers.
    std::string burst;
    // A hundred 6-byte requests make a 600-byte burst that goes out in one send call.
    for (int i = 0; i < 100; ++i) burst += std::string("\x04\x01\x00\x00\x00\x30", 6);
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flooder([&] {
        while (!stop) {
            const int fd = Dial();
            if (fd < 0) continue;
            wire::SendAll(fd, wire::Message(wire::CONNECT, "Orient"));
            // Non-blocking is switched on only after SendAll, so the CONNECT message goes out
            // whole; from then on a full socket buffer gives EAGAIN instead of blocking the
            // flooder.
            fcntl(fd, F_SETFL, O_NONBLOCK);
            while (!stop) {
                const ssize_t n = send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
                // sent counts only bytes the kernel took, not requests the service ran.
                if (n > 0) sent += n;
                else if (errno != EAGAIN) break;  // dropped by the service
                std::this_thread::sleep_for(microseconds(500));
            }
            close(fd);
        }
    });
    int others = 0;
    const auto until = steady_clock::now() + seconds(6);
    // Every 60 ms for 6 s, another tool connects and closes at once; the loop ends early if the
    // service dies.
    while (steady_clock::now() < until && service.Running()) {
        std::this_thread::sleep_for(milliseconds(60));
        const int fd = Dial();
        if (fd < 0) continue;
        wire::SendAll(fd, wire::Message(wire::CONNECT, "SideKey"));
        close(fd);
        ++others;
    }
    // Setting stop ends both the inner send loop and the outer redial loop, so join returns.
    stop = true;
    flooder.join();
    std::printf("%ld bytes of requests flooded, %d other tools connected and left\n", sent.load(), others);
    ASSERT_TRUE(service.Running()) << service.Output().substr(0, 4000);

    // The board is still worked and a tool is served.
    wire::WireClient tool(nullptr);
    // A fresh tool must still connect within 2000 ms and get ADVISE_START back.
    ASSERT_TRUE(tool.Connect(4869, "PENSET", 2000));
    EXPECT_EQ(tool.StartAdvise("PENSET", 2000), wire::ADVISE_START);
}

}  // namespace

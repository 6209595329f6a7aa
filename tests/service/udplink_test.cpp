// The whiteboard application link over real loopback sockets: words from the application on
// 127.0.0.1:9999, frames to it on 127.0.0.1:10000.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "QVBoardGlobals.h"
#include "QVBoardIPCSock.h"
#include "qvtest.h"
#include "udplink_util.h"

using udptest::UdpSocket;
using Commands = std::vector<std::pair<int, int>>;

namespace {

// An open link whose datagrams are dispatched on its reader thread, with the work commands it
// issues recorded, the application's end on 10000 and a sender.
class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(app.Bound()) << "port 10000 taken";
        link.SetCommandSink([this](int cmd, int arg) {
            std::lock_guard<std::mutex> lock(mutex);
            commands.emplace_back(cmd, arg);
        });
        link.SetReceiver([this](const char* data, int len) {
            link.OnReceive(data, len);
            ++handled;
        });
        ASSERT_TRUE(link.Open());
        ASSERT_TRUE(link.IsUsable());
    }

    // Sends a datagram to the link and waits until it has been dispatched.
    void Deliver(const std::string& datagram)
    {
        const int before = handled;
        ASSERT_TRUE(sender.SendTo(datagram, QV_LINK_LOCAL_PORT));
        ASSERT_TRUE(qvtest::WaitUntil([&] { return handled > before; }, std::chrono::seconds(2)))
            << "not handled: " << datagram;
    }

    Commands TakeCommands()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(commands, {});
    }

    // Every datagram that reached the application so far (the link's sends are complete when
    // Deliver returns: loopback delivers within the send).
    std::vector<std::string> Replies()
    {
        std::vector<std::string> out;
        std::string d;
        while (app.Recv(&d, 0)) out.push_back(d);
        return out;
    }

    UdpSocket app{QV_LINK_APP_PORT};
    UdpSocket sender;
    CQVBoardIPCSock link;
    std::mutex mutex;
    Commands commands;
    std::atomic<int> handled{0};
};

struct WordCase {
    std::string datagram;
    int style;
    std::vector<std::string> replies;
    Commands commands;
    int connected;  // g_bAppConnected afterwards (it starts as the opposite); -1: unchanged
    int inFrame;    // g_bInBoardFrm likewise
    int dualPort;   // g_dualPort afterwards (it starts at 1); -1: unchanged
};

}  // namespace

TEST_F(LinkFixture, IncomingWordTable)
{
    // 60 bytes whose first 50 end with the port 5001; the last 10 would make it another number.
    const std::string longDatagram = "#QV@StartDual@" + std::string(32, '0') + "5001" + "7777777777";
    ASSERT_EQ(longDatagram.size(), 60u);

    const WordCase cases[] = {
        {"#QV@Start", 0, {"#QV@Connect@StyleGA"}, {}, 1, -1, -1},
        {"#QV@Start", 19, {"#QV@Connect@StyleGAPD"}, {}, 1, -1, -1},
        {"#QV@Start", -1, {"#QV@DisConnect"}, {}, 1, -1, -1},
        {"*QV!Start", 0, {"#QV@Connect@StyleGA"}, {}, 1, -1, -1},  // first and fourth bytes are free
        {"#QV@Close", 0, {}, {{10, 0}}, 0, -1, -1},
        {"#QV@StartDualSplit@5000", 0, {}, {{9, 5000}}, -1, -1, 5000},
        {"#QV@StartDual@5001", 0, {}, {{8, 5001}}, -1, -1, 5001},
        {"#QV@StartDual", 0, {}, {{8, 0}}, -1, -1, 0},
        {"#QV@StartDual@x", 0, {}, {{8, 0}}, -1, -1, 0},
        {longDatagram, 0, {}, {{8, 5001}}, -1, -1, 5001},
        {"#QV@ShutDownDual", 0, {}, {{10, 0}}, -1, -1, -1},
        {"#QV@WorkRect@100,0,800,600", 0, {}, {{11, 500}}, -1, -1, -1},
        {"#QV@WorkRect@-7,0,3,600", 0, {}, {{11, -6}}, -1, -1, -1},
        {"#QV@WorkRect@2147483000,0,2000,1", 0, {}, {}, -1, -1, -1},  // centre beyond an int
        {"#QV@WorkRect@100,0,800", 0, {}, {}, -1, -1, -1},
        {"#QV@WorkRect@100;0;800;600", 0, {}, {}, -1, -1, -1},
        {"#QV@WorkRect", 0, {}, {}, -1, -1, -1},
        {"#QV@WorkRect@99999999999,0,2,2", 0, {}, {}, -1, -1, -1},
        {"#QV@InBoardFrm", 0, {}, {}, -1, 1, -1},
        {"#QV@NotInBoardFrm", 0, {}, {}, -1, 0, -1},
        {"#QV@Earea", 0, {}, {}, -1, -1, -1},
        {"#QV@Mouse", 0, {}, {}, -1, -1, -1},
        {"#QV@Pen", 0, {}, {}, -1, -1, -1},
        {"#QV@start", 0, {}, {}, -1, -1, -1},
        {"#XY@Start", 0, {}, {}, -1, -1, -1},
        {"#QV@Starts", 0, {}, {}, -1, -1, -1},
        {"#QV@Start ", 0, {}, {}, -1, -1, -1},
        {std::string("#QV@Start\0Close", 15), 0, {"#QV@Connect@StyleGA"}, {}, 1, -1, -1},  // text ends at NUL
        {"#QV", 0, {}, {}, -1, -1, -1},
        {"", 0, {}, {}, -1, -1, -1},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE("datagram \"" + c.datagram + "\" style " + std::to_string(c.style));
        link.SetStyle(c.style);
        g_bAppConnected = c.connected != 1;
        g_bInBoardFrm = c.inFrame != 1;
        g_dualPort = 1;
        const bool connectedBefore = g_bAppConnected, inFrameBefore = g_bInBoardFrm;

        Deliver(c.datagram);

        EXPECT_EQ(Replies(), c.replies);
        EXPECT_EQ(TakeCommands(), c.commands);
        EXPECT_EQ(g_bAppConnected.load(), c.connected == -1 ? connectedBefore : c.connected == 1);
        EXPECT_EQ(g_bInBoardFrm.load(), c.inFrame == -1 ? inFrameBefore : c.inFrame == 1);
        EXPECT_EQ(g_dualPort.load(), c.dualPort == -1 ? 1 : c.dualPort);
    }
}

TEST(LinkFrames, OutgoingFramesHaveNoNul)
{
    UdpSocket app(QV_LINK_APP_PORT);
    ASSERT_TRUE(app.Bound());
    CQVBoardIPCSock link;
    ASSERT_TRUE(link.Open());

    struct FrameCase {
        unsigned index;
        int style;
        const char* frame;
    };
    const FrameCase cases[] = {
        {0, 16, "#QV@DisConnect@StyleWOB"}, {0, -1, "#QV@DisConnect"},   {1, 0, "#QV@Connect@StyleGA"},
        {1, 10, "#QV@Connect@StyleVUXG"},   {1, 20, "#QV@Connect"},      {2, 0, "#QV@EnableGuesture"},
        {3, 0, "#QV@DisableGuesture"},      {4, 0, "#QV@IsStart"},       {5, 3, "#QV@DouPenEnabled"},
        {6, 0, "#QV"},                      {1000, 0, "#QV"},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.frame);
        link.SetStyle(c.style);
        link.SendCommand(c.index);
        std::string got;
        ASSERT_TRUE(app.Recv(&got, 1000));
        EXPECT_EQ(got, std::string(c.frame));  // same length: no NUL sent
    }

    // Action words go out as given, the second pen's behind its prefix.
    for (const std::string word : {"anew", "#QV@Stubpen"}) {
        link.OnSend(word.data(), static_cast<int>(word.size()));
        std::string got;
        ASSERT_TRUE(app.Recv(&got, 1000));
        EXPECT_EQ(got, word);
    }
}

TEST(LinkSocket, BoundToLoopbackOnlyWhileOpen)
{
    {
        CQVBoardIPCSock link;
        ASSERT_TRUE(link.Open());
        const std::string ss = udptest::Run("ss -lunH 2>&1");
        EXPECT_NE(ss.find("127.0.0.1:9999"), std::string::npos) << ss;
        EXPECT_EQ(ss.find("0.0.0.0:9999"), std::string::npos) << ss;

        // The port is the link's alone: no one binds it beside it, with or without address reuse.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(QV_LINK_LOCAL_PORT);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    // Deleted: the port is free again for the next board.
    EXPECT_EQ(udptest::Run("ss -lunH 2>&1").find(":9999"), std::string::npos);
    CQVBoardIPCSock again;
    again.Open();
    EXPECT_TRUE(again.IsUsable());
}

TEST(LinkSocket, PortTakenLeavesAnUnusableLink)
{
    UdpSocket squatter(QV_LINK_LOCAL_PORT);
    ASSERT_TRUE(squatter.Bound());
    UdpSocket app(QV_LINK_APP_PORT);
    CQVBoardIPCSock link;
    EXPECT_TRUE(link.Open());  // the board is worked anyway
    EXPECT_FALSE(link.IsUsable());
    link.SetStyle(0);
    link.SendCommand(1);  // goes nowhere
    std::string got;
    EXPECT_FALSE(app.Recv(&got, 100));
}

TEST_F(LinkFixture, DatagramsFromOtherAddressesAreDropped)
{
    // A second address on the loopback device stands for a sender that is not a loopback address.
    if (!qvtest::InSandbox()) GTEST_SKIP() << "needs the sandbox's own network namespace";
    ASSERT_EQ(udptest::Run("ip addr add 198.51.100.7/32 dev lo 2>&1; echo $?"), "0\n");
    UdpSocket stranger(0, "198.51.100.7");
    ASSERT_TRUE(stranger.Bound());

    link.SetStyle(0);
    g_bAppConnected = false;
    ASSERT_TRUE(stranger.SendTo("#QV@StartDual@5001", QV_LINK_LOCAL_PORT));
    ASSERT_TRUE(stranger.SendTo("#QV@Start", QV_LINK_LOCAL_PORT));
    Deliver("#QV@Pen");  // after this one, the stranger's datagrams have been read
    EXPECT_TRUE(TakeCommands().empty());
    EXPECT_TRUE(Replies().empty());
    EXPECT_FALSE(g_bAppConnected);
}

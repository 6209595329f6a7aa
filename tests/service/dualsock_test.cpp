// The second-pen link against a loopback TCP listener.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "QVBoardDualSock.h"
#include "dualsock_util.h"
#include "qvtest.h"

using dualtest::Listener;

namespace {

// The socket of this process connected to the peer's port: the link's own.
int LinkSocket(const Listener& peer)
{
    int found = -1;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        sockaddr_in a = {};
        socklen_t len = sizeof a;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
            ntohs(a.sin_port) == peer.Port())
            found = fd;
    }
    closedir(dir);
    return found;
}

// Whether the thread tid of this process is blocked in poll().
bool InPoll(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    if (!(in >> nr)) return false;  // "running"
#ifdef SYS_poll
    if (nr == SYS_poll) return true;
#endif
    return nr == SYS_ppoll;
}

std::vector<std::vector<int>> Records(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<int>> out;
    for (size_t k = 0; k + sizeof(DualPenRecord) <= bytes.size(); k += sizeof(DualPenRecord)) {
        DualPenRecord rec;
        std::memcpy(&rec, &bytes[k], sizeof rec);
        out.push_back({rec.marker1, rec.marker2, rec.type, rec.x, rec.y});
    }
    return out;
}

}  // namespace

TEST(DualSock, SendPointWritesOneRecord)
{
    Listener peer;
    ASSERT_NE(peer.Port(), 0);
    CQVBoardDualSock link;
    ASSERT_TRUE(link.Connect(peer.Port()));
    ASSERT_TRUE(peer.Accept());

    link.SendPoint(1, 640, 480);
    const std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00,
                                           0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x00};
    EXPECT_EQ(peer.Read(20), expected);

    link.SendPoint(3, -2, 70000);
    const std::vector<uint8_t> second = peer.Read(20);
    ASSERT_EQ(second.size(), 20u);
    DualPenRecord rec;
    std::memcpy(&rec, second.data(), sizeof rec);
    EXPECT_EQ(rec.marker1, -1);
    EXPECT_EQ(rec.marker2, -1);
    EXPECT_EQ(rec.type, 3);
    EXPECT_EQ(rec.x, -2);
    EXPECT_EQ(rec.y, 70000);

    link.Close();
    EXPECT_FALSE(link.IsConnected());
    EXPECT_TRUE(peer.SawEnd());
}

TEST(DualSock, NoPeerNoLink)
{
    int port;
    {
        Listener gone;  // a port that was free a moment ago and now has no listener
        port = gone.Port();
    }
    CQVBoardDualSock link;
    EXPECT_FALSE(link.Connect(port));
    EXPECT_FALSE(link.IsConnected());
    link.SendPoint(1, 1, 1);  // nothing, no crash

    for (int bad : {0, -1, 65536, 1 << 30}) {
        EXPECT_FALSE(link.Connect(bad)) << bad;
    }
}

TEST(DualSock, StalledPeerNeverBlocksAndKeepsRecordsWhole)
{
    Listener peer(8192);
    CQVBoardDualSock link;
    ASSERT_TRUE(link.Connect(peer.Port()));
    ASSERT_TRUE(peer.Accept());

    // The peer reads nothing while far more than the socket buffers hold is sent.
    const int stalled = 200000;  // 4 MB of records
    auto worst = std::chrono::nanoseconds(0);
    for (int i = 0; i < stalled; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        link.SendPoint(1, i, i);
        const auto dt = std::chrono::steady_clock::now() - t0;
        if (dt > worst) worst = dt;
    }
    // A send that waited for the peer would wait for good; the bound leaves room for a loaded
    // machine taking the thread off the processor now and then.
    EXPECT_LT(worst, std::chrono::milliseconds(500));

    // The peer reads again; the link goes on, then ends with a release.
    std::vector<uint8_t> all;
    std::thread reader([&] {
        for (;;) {
            std::vector<uint8_t> chunk = peer.Read(1 << 16, 2000);
            if (chunk.empty()) break;
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
    });
    for (int i = stalled; i < stalled + 200; ++i) {
        link.SendPoint(1, i, i);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    link.SendPoint(2, -5, -5);
    link.Close();
    reader.join();

    // A run of whole records in order, the stalled ones left out, the last ones all there.
    ASSERT_EQ(all.size() % 20, 0u);
    const size_t count = all.size() / 20;
    ASSERT_GT(count, 200u);
    EXPECT_LT(count, static_cast<size_t>(stalled));
    int last = -1;
    for (size_t k = 0; k + 1 < count; ++k) {
        DualPenRecord rec;
        std::memcpy(&rec, &all[k * 20], sizeof rec);
        ASSERT_EQ(rec.marker1, -1) << k;
        ASSERT_EQ(rec.marker2, -1) << k;
        ASSERT_EQ(rec.type, 1) << k;
        ASSERT_EQ(rec.x, rec.y) << k;
        ASSERT_GT(rec.x, last) << k;
        last = rec.x;
    }
    DualPenRecord end;
    std::memcpy(&end, &all[(count - 1) * 20], sizeof end);
    EXPECT_EQ(end.type, 2);
    EXPECT_EQ(last, stalled + 199);
}

TEST(DualSock, ConnectingOffTheCallersThreadNeitherWaitsNorLingers)
{
    using Ms = std::chrono::milliseconds;
    auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t);
    };
    dualtest::JammedListener jammed;
    ASSERT_NE(jammed.Port(), 0);
    CQVBoardDualSock link;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(link.ConnectAsync(jammed.Port()));
    // A connect made on the caller's thread would wait for the peer: seconds, not this.
    EXPECT_LT(since(t0), qvtest::Scaled(Ms(250)));
    EXPECT_TRUE(link.IsConnecting());
    link.SendPoint(1, 1, 1);  // no link yet: dropped at once
    // Closing gives the connect up at once.
    t0 = std::chrono::steady_clock::now();
    link.Close();
    EXPECT_LT(since(t0), qvtest::Scaled(Ms(250)));
    EXPECT_FALSE(link.IsConnecting());
    EXPECT_FALSE(link.IsConnected());

    Listener peer;
    EXPECT_TRUE(link.ConnectAsync(peer.Port()));
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !link.IsConnecting(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(link.IsConnected());
    link.SendPoint(1, 640, 480);
    EXPECT_EQ(peer.Read(20).size(), 20u);
    // A new connect replaces the link.
    for (int bad : {0, -1, 65536}) EXPECT_FALSE(link.ConnectAsync(bad)) << bad;
    EXPECT_TRUE(peer.SawEnd());
    EXPECT_FALSE(link.IsConnected());
}

// A link that ends while its peer holds a pressed pointer lets go of it first, at the last point
// sent: a press can reach a link just after the stroke's owner released it there and before the
// link is replaced or closed. A stroke that was released gets nothing more.
TEST(DualSock, ALinkEndingLetsGoOfItsPeersPressedPointer)
{
    struct Case {
        std::vector<std::vector<int>> sent;  // type, x, y
        std::vector<std::vector<int>> peerSees;
    } cases[] = {
        {{{1, 10, 20}, {0, 10, 20}, {1, 30, 40}}, {{1, 10, 20}, {0, 10, 20}, {1, 30, 40}, {2, 30, 40}}},
        {{{0, 10, 20}, {2, 35, 45}}, {{0, 10, 20}, {2, 35, 45}}},
        {{{0, 10, 20}, {2, 35, 45}, {3, 35, 45}}, {{0, 10, 20}, {2, 35, 45}, {3, 35, 45}}},
        {{{1, 10, 20}}, {{1, 10, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sent));
        Listener peer;
        CQVBoardDualSock link;
        ASSERT_TRUE(link.Connect(peer.Port()));
        ASSERT_TRUE(peer.Accept());
        for (const auto& r : c.sent) EXPECT_TRUE(link.SendPoint(r[0], r[1], r[2]));
        link.Close();
        const std::vector<uint8_t> all = peer.Read(20 * (c.peerSees.size() + 1), 500);
        std::vector<std::vector<int>> seen;
        for (size_t k = 0; k + 20 <= all.size(); k += 20) {
            DualPenRecord rec;
            std::memcpy(&rec, &all[k], sizeof rec);
            seen.push_back({rec.type, rec.x, rec.y});
        }
        EXPECT_EQ(seen, c.peerSees);
        EXPECT_TRUE(peer.SawEnd());
    }
}

// A record counts as sent only when it went out: never before the link is made.
TEST(DualSock, SendPointTellsWhetherTheRecordWentOut)
{
    CQVBoardDualSock link;
    Listener peer;
    ASSERT_TRUE(link.ConnectAsync(peer.Port()));
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(qvtest::WaitUntil([&] { return link.SendPoint(0, 2, 2); }, std::chrono::seconds(2)));
    const std::vector<uint8_t> first = peer.Read(20);
    ASSERT_EQ(first.size(), 20u);
    DualPenRecord rec;
    std::memcpy(&rec, first.data(), sizeof rec);
    EXPECT_EQ(rec.type, 0) << "the press that went out is the first record the peer gets";
}

// A link closing while its peer's pointer is pressed and the buffers are full with a record the
// socket took only in part: the peer reads again while the link closes, and gets that record
// whole and then the release, not the record cut or the release lost behind it.
TEST(DualSock, ClosingFinishesTheRecordBegunBeforeItsRelease)
{
    // Small buffers on both ends: a few hundred records fill them, with these sizes part-way
    // through a record.
    Listener peer(4096);
    CQVBoardDualSock link;
    ASSERT_TRUE(link.Connect(peer.Port()));
    ASSERT_TRUE(peer.Accept());
    const int fd = LinkSocket(peer);
    ASSERT_GE(fd, 0);
    const int sndbuf = 8192;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf), 0);

    // The stroke's press, then its moves until the stalled peer's link drops one.
    ASSERT_TRUE(link.SendPoint(DUAL_PRESS, 0, 0));
    int moves = 0;
    while (moves < 100000 && link.SendPoint(DUAL_MOVE, moves + 1, 2 * (moves + 1))) ++moves;
    ASSERT_LT(moves, 100000) << "the buffers never filled";

    // The peer reads again only once the closing link waits for it to make room, so that the
    // release has met the full buffer by then.
    const pid_t closer = static_cast<pid_t>(syscall(SYS_gettid));
    std::atomic<bool> closed{false};
    std::vector<uint8_t> all;
    std::thread reader([&] {
        qvtest::WaitUntil([&] { return closed || InPoll(closer); }, std::chrono::seconds(5));
        for (;;) {
            const std::vector<uint8_t> chunk = peer.Read(1 << 16, 2000);
            if (chunk.empty()) break;
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
    });
    link.Close();
    closed = true;
    reader.join();

    EXPECT_EQ(all.size() % sizeof(DualPenRecord), 0u) << "a record cut";
    const std::vector<std::vector<int>> seen = Records(all);
    ASSERT_EQ(seen.size(), static_cast<size_t>(moves) + 2) << "the press, every move that went out, the release";
    EXPECT_EQ(seen.front(), (std::vector<int>{-1, -1, DUAL_PRESS, 0, 0}));
    for (int k = 1; k <= moves; ++k) ASSERT_EQ(seen[k], (std::vector<int>{-1, -1, DUAL_MOVE, k, 2 * k})) << k;
    EXPECT_EQ(seen.back(), (std::vector<int>{-1, -1, DUAL_RELEASE, moves, 2 * moves}));
}

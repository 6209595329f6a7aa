// A hot-plug storm: the installed QVBoardSVD while a GA board over HID and one behind the bridge
// are plugged and unplugged in turn, most of them pulled out in the middle of a stroke with the
// pen down, some in the middle of their identification. Afterwards the service still runs, no
// button is held, its descriptors, threads and memory are where they were after the first
// cycles (within 5 %), and every plug of a worked board was announced with "Connect" and every
// unplug with "DisConnect".
//
// QV_STORM_CYCLES sets the number of cycles (a few by default; scripts/reliability.sh runs 1000).
#include <gtest/gtest.h>


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "EmulatedSession.h"
#include "FakeWhiteboard.h"
#include "GaBoard.h"
#include "ProcessUsage.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;

namespace {

int Cycles()
{
    return qvtest::RunLengthFromEnv("QV_STORM_CYCLES", 6);
}

size_t CountOf(qvwb::WhiteboardPeer& peer, const std::string& word)
{
    size_t n = 0;
    for (const qvwb::Datagram& d : peer.Received()) n += d.text == word;
    return n;
}

TEST(HotplugStorm, BoardsComingAndGoingLeaveTheServiceAsItWas)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
    qvwb::SessionOptions o;
    o.kind = Board::HID;
    o.limitCount = 0;
    qvwb::EmulatedSession s;
    std::string error;
    ASSERT_TRUE(s.Start(o, &error)) << error;
    Board bridge(s.Testbed(), qvboards::kGaBridgeBoard, "1-2");
    Board* boards[2] = {&s.Board(), &bridge};

    const int cycles = Cycles();
    const int settled = cycles >= 100 ? 20 : 2;  // cycles after which the figures must stay put
    const int pid = s.Service().Pid();
    size_t workedPlugs = 1, workedUnplugs = 0, identifyUnplugs = 0;
    qvtest::ProcessUsage base;
    const auto t0 = steady_clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        Board& b = *boards[(cycle - 1) % 2];
        if (cycle > 1 && cycle % 5 == 3) {
            // Pulled out while the service waits for its identification reply.
            b.SetIdentifyReplies({}, true);
            b.ClearWrites();
            ASSERT_TRUE(b.Plug());
            ASSERT_TRUE(b.WaitForQueries(1, milliseconds(5000))) << s.Service().Output();
            b.Unplug();
            b.SetIdentifyReplies({qvboards::GaIdentifyReply(true)}, true);
            ++identifyUnplugs;
            continue;
        }
        if (cycle > 1) {
            const size_t from = s.Peer().Received().size();
            ASSERT_TRUE(b.Plug());
            ASSERT_GE(s.Peer().WaitFor("#QV@Connect@StyleGA", milliseconds(10000), from), 0) << s.Service().Output();
            ++workedPlugs;
        }
        // A stroke at a point of its own, and the board pulled out with the pen down.
        const int bx = 500 + (cycle * 97) % 3000, by = 500 + (cycle * 61) % 3000;
        for (int k = 0; k < 40 && !(k >= 2 && s.Watch().ButtonDown(1)); ++k) {
            ASSERT_TRUE(b.SendReport(qvboards::GaReport(0x51, bx, by)));
            std::this_thread::sleep_for(milliseconds(5));
        }
        ASSERT_TRUE(qvtest::WaitUntil([&] { return s.Watch().ButtonDown(1); }, milliseconds(2000)));
        const size_t from = s.Peer().Received().size();
        b.Unplug();
        ++workedUnplugs;
        ASSERT_GE(s.Peer().WaitFor("#QV@DisConnect@StyleGA", milliseconds(5000), from), 0);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return !s.Watch().ButtonDown(1); }, milliseconds(2000)))
            << "button 1 held after unplug " << cycle;
        ASSERT_TRUE(qvtest::WaitUntil(
            [&] {
                const std::string out = s.Service().Output();
                size_t n = 0;
                for (size_t at = out.find("its work has stopped"); at != std::string::npos;
                     at = out.find("its work has stopped", at + 1))
                    ++n;
                return n >= workedUnplugs;
            },
            milliseconds(5000)));
        const qvtest::ProcessUsage u = qvtest::UsageOf(pid);
        if (base.fds < 0 && cycle >= settled) base = u;
        if (cycle == 1 || cycle % 100 == 0 || cycle == cycles)
            std::printf("cycle %d: %d fds, %d threads, RSS %ld kB\n", cycle, u.fds, u.threads, u.rssKb);
    }
    // What the last cycles left: the figures once the work of the last unplug has ended.
    const qvtest::ProcessUsage last = qvtest::UsageOf(pid);
    std::printf("%d cycles in %lld s: %zu plugs of a worked board, %zu unplugs in a stroke, %zu in identification\n",
                cycles, static_cast<long long>(duration_cast<seconds>(steady_clock::now() - t0).count()), workedPlugs,
                workedUnplugs, identifyUnplugs);
    std::printf("after cycle %d: %d fds, %d threads, RSS %ld kB; at the end: %d fds, %d threads, RSS %ld kB\n", settled,
                base.fds, base.threads, base.rssKb, last.fds, last.threads, last.rssKb);
    EXPECT_TRUE(s.Service().Running());
    for (int button : {1, 2, 3}) EXPECT_FALSE(s.Watch().ButtonDown(button)) << "button " << button;
    EXPECT_TRUE(qvtest::Within5Percent(last.fds, base.fds)) << "descriptors";
    EXPECT_TRUE(qvtest::Within5Percent(last.threads, base.threads)) << "threads";
    if (!qvtest::kSanitizedBuild) {
        EXPECT_TRUE(qvtest::Within5Percent(last.rssKb, base.rssKb)) << "memory";
    }
    EXPECT_EQ(CountOf(s.Peer(), "#QV@Connect@StyleGA"), workedPlugs);
    EXPECT_EQ(CountOf(s.Peer(), "#QV@DisConnect@StyleGA"), workedUnplugs);
    EXPECT_EQ(s.Service().Stop(), 0) << "a clean end on SIGTERM";
}

}  // namespace

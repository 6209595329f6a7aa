// Plugging and unplugging a board with the pen down, again and again: after every unplug no button
// is held, and the service's descriptors, threads and memory stay flat once the first cycles are
// done. The installed QVBoardSVD, a GA board over HID and behind the bridge. QV_PLUG_CYCLES sets
// the number of cycles per board (a few by default; the acceptance run uses 200).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BoardEmulator.h"
#include "GaBoard.h"
#include "EmulatedSession.h"
#include "FakeWhiteboard.h"
#include "ProcessUsage.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;

namespace {

int Cycles()
{
    return qvtest::RunLengthFromEnv("QV_PLUG_CYCLES", 8);
}

const char* KindName(const testing::TestParamInfo<Board::Kind>& info)
{
    return info.param == Board::HID ? "Hid" : "Bridge";
}

class PlugCycles : public ::testing::TestWithParam<Board::Kind> {};

TEST_P(PlugCycles, UnplugWithThePenDownHoldsNoButtonAndLeaksNothing)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
    qvwb::SessionOptions o;
    o.kind = GetParam();
    o.limitCount = 0;
    qvwb::EmulatedSession s;
    std::string error;
    ASSERT_TRUE(s.Start(o, &error)) << error;
    const int cycles = Cycles();
    const int settled = cycles >= 10 ? 5 : 2;  // cycles after which the figures must stay flat
    const int pid = s.Service().Pid();
    qvtest::ProcessUsage base;
    const auto t0 = steady_clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        if (cycle > 1) {
            const size_t from = s.Peer().Received().size();
            ASSERT_TRUE(s.Board().Plug());
            ASSERT_GE(s.Peer().WaitFor("#QV@Connect@StyleGA", milliseconds(5000), from), 0) << s.Service().Output();
        }
        // A stroke at a point of its own, and the board pulled out in the middle of it.
        const int bx = 500 + (cycle * 97) % 3000, by = 500 + (cycle * 61) % 3000;
        bool down = false;
        for (int k = 0; k < 20 && !down; ++k) {
            ASSERT_TRUE(s.Board().SendReport(qvboards::GaReport(0x51, bx, by)));
            std::this_thread::sleep_for(milliseconds(5));
            down = k >= 2 && s.Watch().ButtonDown(1);
        }
        ASSERT_TRUE(qvtest::WaitUntil([&] { return s.Watch().ButtonDown(1); }, milliseconds(2000)));
        const size_t from = s.Peer().Received().size();
        s.Board().Unplug();
        ASSERT_GE(s.Peer().WaitFor("#QV@DisConnect@StyleGA", milliseconds(5000), from), 0);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return !s.Watch().ButtonDown(1); }, milliseconds(2000)))
            << "button 1 held after unplug " << cycle;
        // The work has ended when the notifier says so.
        ASSERT_TRUE(qvtest::WaitUntil(
            [&] {
                const std::string out = s.Service().Output();
                size_t n = 0;
                for (size_t at = out.find("its work has stopped"); at != std::string::npos;
                     at = out.find("its work has stopped", at + 1))
                    ++n;
                return n >= static_cast<size_t>(cycle);
            },
            milliseconds(5000)));
        const qvtest::ProcessUsage u = qvtest::UsageOf(pid);
        if (cycle == settled) base = u;
        if (cycle == 1 || cycle == settled || cycle % 25 == 0 || cycle == cycles)
            std::printf("cycle %d: %d fds, %d threads, RSS %ld kB\n", cycle, u.fds, u.threads, u.rssKb);
        if (cycle > settled) {
            EXPECT_EQ(u.fds, base.fds) << "descriptors grow";
            EXPECT_EQ(u.threads, base.threads) << "threads grow";
        }
    }
    const qvtest::ProcessUsage last = qvtest::UsageOf(pid);
    const long growth = last.rssKb - base.rssKb;
    std::printf("%d cycles in %lld s; RSS %ld kB after cycle %d, %ld kB at the end (%+ld kB)\n", cycles,
                static_cast<long long>(duration_cast<seconds>(steady_clock::now() - t0).count()), base.rssKb, settled,
                last.rssKb, growth);
    std::printf("this test's own process: %d fds\n", qvtest::UsageOf(getpid()).fds);
    if (!qvtest::kSanitizedBuild) {
        EXPECT_LT(growth, 2048) << "memory grows with the cycles";
    }
    EXPECT_TRUE(s.Service().Running());
    EXPECT_EQ(s.Service().Stop(), 0) << "a clean end on SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Boards, PlugCycles, ::testing::Values(Board::HID, Board::BRIDGE), KindName);

}  // namespace

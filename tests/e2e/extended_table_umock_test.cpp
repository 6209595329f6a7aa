// The service's test link reaches the boards the built-in table does not: a pen board on the
// second placeholder entry is identified as a two-pen GAPD board and announced with its style.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>

#include "BoardEmulator.h"
#include "GaBoard.h"
#include "FakeWhiteboard.h"
#include "qvtest.h"

using namespace std::chrono;

namespace {

TEST(ExtendedTable, PenBoardOnTheSecondPlaceholderIsWorkedAsGapd)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the service: needs the sandbox";
    // The X server first, so that it knows nothing of the testbed.
    ASSERT_FALSE(qvtest::EnsureXvfb().empty());
    qvboards::Testbed tb;
    if (!tb.Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
    qvwb::WhiteboardPeer peer;
    ASSERT_TRUE(peer.Ok());
    qvtest::Child service;
    ASSERT_TRUE(service.Start({QV_TEST_SERVICE_E2E}));
    ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();

    qvboards::Board board(tb, qvboards::kGapdHidBoard);
    board.SetIdentifyReplies({qvboards::GaIdentifyReply(true)});
    ASSERT_TRUE(board.Plug());
    EXPECT_GE(peer.WaitFor("#QV@Connect@StyleGAD", milliseconds(3000)), 0) << service.Output();
    board.Unplug();
    EXPECT_GE(peer.WaitFor("#QV@DisConnect@StyleGAD", milliseconds(3000)), 0) << service.Output();

    EXPECT_TRUE(service.Running()) << service.Output();
    EXPECT_EQ(service.Stop(), 0) << "a clean end on SIGTERM:\n" << service.Output();
}

}  // namespace

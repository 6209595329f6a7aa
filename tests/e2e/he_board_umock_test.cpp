// The HE pen board end to end: the service's test link (whose device table has an entry of board
// type 12 for the HID board 1314:F012) in its sandbox with an emulated HE board, a stand-in for the
// whiteboard application on UDP 10000, a private 1024 x 768 X server watched by a second X client
// and a stored 9-point calibration. The installed QVBoardSVD does not know the board.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "GaBoard.h"
#include "HeBoard.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;
using qvboards::HE_FRONT_KEY;
using qvboards::HE_PEN_DOWN;
using qvboards::HE_PEN_UP;

namespace {

const char* const kSection = "QVBoardWorkHE";

// Calibration targets (i, j) at board (1000 + 16000 sqrt 2 i, 1000 + 16000 sqrt 2 j): the targets
// (1, 0) and (2, 1) are where the pen is at b = -16000, far from the board's middle; (1, 1) is
// at b = 0. On 1024 x 768 the targets' pixels are x 40, 512, 983 and y 30, 384, 737.
constexpr double kLo = 1000, kStep = 22627.417;
const int kPixelX[3] = {40, 512, 983};
const int kPixelY[3] = {30, 384, 737};

Bytes At(uint8_t code, int i, int j)
{
    return qvboards::HeReportAt(code, kLo + kStep * i, kLo + kStep * j, 90);
}

// One drag step of the pointer's smoothing with the weights of a pen far out (0.1 of the new sample).
int Smoothed(int pen, int last)
{
    volatile float rc1 = 0.1f, rc2 = 0.9f;
    return static_cast<int>(rc1 * static_cast<float>(pen) + rc2 * static_cast<float>(last));
}

class HeBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the service: needs the sandbox";
        // The X server first, so that it knows nothing of the testbed.
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        static const std::string config = qvwb::PrivateConfig(QV_INSTALL_DIR);
        ASSERT_FALSE(config.empty()) << "no private configuration";
        ASSERT_TRUE(qvwb::StoreNinePoints(config, kSection, kLo, kStep));
        ASSERT_EQ(std::abs(qvboards::HeRawB(kLo + kStep, kLo)), 16000);
        ASSERT_EQ(std::abs(qvboards::HeRawB(kLo + 2 * kStep, kLo + kStep)), 16000);
        tb.reset(new qvboards::Testbed);
        if (!tb->Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
        peer.reset(new qvwb::WhiteboardPeer);
        ASSERT_TRUE(peer->Ok());
        watch.reset(new qvwb::PointerWatch);
        ASSERT_TRUE(watch->Ok());
    }
    void TearDown() override
    {
        if (board) board->Unplug();
        if (!started) return;
        EXPECT_TRUE(service.Running()) << "the service ended by itself:\n" << service.Output();
        EXPECT_EQ(service.Stop(), 0) << "a clean end on SIGTERM:\n" << service.Output();
        if (HasFailure()) std::printf("service output:\n%s\n", service.Output().c_str());
    }
    void StartService(const char* program)
    {
        ASSERT_TRUE(started = service.Start({program}));
        ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();
    }
    void Send(const Bytes& report)
    {
        ASSERT_TRUE(board->SendReport(report));
        std::this_thread::sleep_for(milliseconds(5));
    }

    std::unique_ptr<qvboards::Testbed> tb;
    std::unique_ptr<qvwb::WhiteboardPeer> peer;
    std::unique_ptr<qvwb::PointerWatch> watch;
    std::unique_ptr<Board> board;
    qvtest::Child service;
    bool started = false;
};

TEST_F(HeBoardTest, WorkedThroughTheTestLinksTable)
{
    ASSERT_NO_FATAL_FAILURE(StartService(QV_TEST_SERVICE_E2E));
    board.reset(new Board(*tb, qvboards::kHeHidBoard));
    ASSERT_TRUE(board->Plug());
    const int connect = peer->WaitFor("#QV@Connect@StyleHE", milliseconds(3000));
    ASSERT_GE(connect, 0) << service.Output();
    EXPECT_EQ(peer->WaitFor("#QV@IsStart", milliseconds(1000), connect), connect + 1);
    EXPECT_NE(qvtest::ReadFile(QV_INSTALL_DIR "/Config/config.xml").find("<CurrentRun TYPE=\"QVBoardWorkHE\""),
              std::string::npos);

    // The pen down at target (1, 0), b -16000. The first report is a jump from the previous b (0
    // when the service starts) and is dropped; the second presses.
    Send(At(HE_PEN_DOWN, 1, 0));
    Send(At(HE_PEN_DOWN, 1, 0));
    ASSERT_TRUE(watch->WaitAt(kPixelX[1], kPixelY[0], 1, milliseconds(2000)));
    int x = kPixelX[1], y = kPixelY[0];

    // Dragged to target (2, 1), also at b -16000: every sample moves the pointer a tenth of the
    // way toward the pen.
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const int nx = Smoothed(kPixelX[2], x), ny = Smoothed(kPixelY[1], y);
        EXPECT_LT(std::hypot(kPixelX[2] - nx, kPixelY[1] - ny), std::hypot(kPixelX[2] - x, kPixelY[1] - y));
        Send(At(HE_PEN_DOWN, 2, 1));
        ASSERT_TRUE(watch->WaitAt(nx, ny, 1, milliseconds(2000))) << "toward the pen from " << x << "," << y;
        x = nx;
        y = ny;
    }

    // A jump to the board's middle is dropped, and so is the jump back; the next sample goes on
    // from where the pointer was.
    Send(At(HE_PEN_DOWN, 1, 1));
    Send(At(HE_PEN_DOWN, 2, 1));
    Send(At(HE_PEN_DOWN, 2, 1));
    x = Smoothed(kPixelX[2], x);
    y = Smoothed(kPixelY[1], y);
    ASSERT_TRUE(watch->WaitAt(x, y, 1, milliseconds(2000)));

    // A pen-up whose sample is a jump still lets go of the button, where the pointer is.
    Send(At(HE_PEN_UP, 1, 1));
    EXPECT_TRUE(watch->WaitAt(x, y, 0, milliseconds(2000)));

    // The front button: the pointer to its point, "elfc" and a click.
    const int presses = watch->Presses(1), releases = watch->Releases(1);
    const size_t from = peer->Received().size();
    for (int k = 0; k < 3; ++k) Send(At(HE_FRONT_KEY, 1, 1));
    EXPECT_GE(peer->WaitFor("elfc", milliseconds(2000), from), 0);
    EXPECT_TRUE(watch->WaitAt(kPixelX[1], kPixelY[1], 0, milliseconds(2000)));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return watch->Releases(1) == releases + 1; }, milliseconds(2000)));
    EXPECT_EQ(watch->Presses(1), presses + 1) << "one click for the press";
    EXPECT_EQ(peer->Texts().size(), from + 1) << "nothing but the word";

    EXPECT_TRUE(board->Writes().empty()) << "the board gets no write at all";
    board->Unplug();
    EXPECT_GE(peer->WaitFor("#QV@DisConnect@StyleHE", milliseconds(3000)), 0);
}

// The installed service's table does not have the board: it is never opened. A GA board plugged
// in after it is worked, so the service has seen the HE board by then.
TEST_F(HeBoardTest, TheInstalledServiceIgnoresIt)
{
    ASSERT_NO_FATAL_FAILURE(StartService(QV_INSTALL_DIR "/QVBoardSVD"));
    board.reset(new Board(*tb, qvboards::kHeHidBoard, "1-1"));
    ASSERT_TRUE(board->Plug());
    ASSERT_TRUE(board->SendReport(At(HE_PEN_DOWN, 1, 1)));
    Board ga(*tb, qvboards::kGaHidBoard, "1-2");
    ASSERT_TRUE(ga.Plug());
    const int connect = peer->WaitFor("#QV@Connect@StyleGA", milliseconds(3000));
    ASSERT_GE(connect, 0) << service.Output();
    EXPECT_EQ(connect, 0) << "no word for the HE board";
    EXPECT_TRUE(board->Writes().empty());
    ga.Unplug();
    EXPECT_GE(peer->WaitFor("#QV@DisConnect@StyleGA", milliseconds(3000)), 0);
}

}  // namespace

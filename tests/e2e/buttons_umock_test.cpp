// A stroke that gets no pen-up never leaves the X pointer's button down: the installed QVBoardSVD in
// its sandbox, an emulated GA board (HID and behind the bridge) with the pen down, and a second X
// client that watches the buttons. The board is unplugged, falls silent after a damaged pen-up, or
// the service is asked to end by a signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "GaBoard.h"
#include "EmulatedSession.h"
#include "FakeWhiteboard.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the leak check at exit alone takes seconds
#else
constexpr bool kSanitized = false;
#endif

const std::string kConnect = "#QV@Connect@StyleGA";
const std::string kDisConnect = "#QV@DisConnect@StyleGA";

// The session's calibration: targets (i, j) at board (500 + 1500 i, 500 + 1500 j), pixels x 40,
// 512, 983 and y 30, 384, 737 on 1024 x 768.
const int kPixelX[3] = {40, 512, 983};
const int kPixelY[3] = {30, 384, 737};

Bytes GaReport(uint8_t type, int i, int j)
{
    return qvboards::GaReport(type, 500 + 1500 * i, 500 + 1500 * j);
}

// The pen down on target (i, j) until the watcher sees button 1 held there.
bool PenDown(qvwb::EmulatedSession& s, int i, int j)
{
    for (int k = 0; k < 3; ++k) {
        if (!s.Board().SendReport(GaReport(0x51, i, j))) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return s.Watch().WaitAt(kPixelX[i], kPixelY[j], 1, milliseconds(2000));
}

bool ButtonReleased(qvwb::EmulatedSession& s, milliseconds timeout)
{
    return qvtest::WaitUntil([&] { return !s.Watch().ButtonDown(1); }, timeout);
}

const char* KindName(const testing::TestParamInfo<Board::Kind>& info)
{
    return info.param == Board::HID ? "Hid" : "Bridge";
}

class StrokeWithoutPenUp : public ::testing::TestWithParam<Board::Kind> {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
    }
    bool Start(bool answerEveryQuery = true)
    {
        qvwb::SessionOptions o;
        o.kind = GetParam();
        o.answerEveryQuery = answerEveryQuery;
        std::string error;
        if (s.Start(o, &error)) return true;
        ADD_FAILURE() << error;
        return false;
    }
    void TearDown() override
    {
        if (!s.Service().Pid()) return;
        s.Board().Unplug();
        EXPECT_EQ(s.Service().Stop(), 0) << "a clean end on SIGTERM";
        if (HasFailure()) std::printf("service output:\n%s\n", s.Service().Output().c_str());
    }
    qvwb::EmulatedSession s;
};

TEST_P(StrokeWithoutPenUp, UnpluggedBoardLetsGoOfTheButtonAndTheNextStrokeIsANewPress)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(PenDown(s, 0, 0));
    const size_t from = s.Peer().Received().size();
    s.Board().Unplug();
    ASSERT_GE(s.Peer().WaitFor(kDisConnect, milliseconds(3000), from), 0);
    EXPECT_TRUE(ButtonReleased(s, milliseconds(2000))) << "button 1 still held after the unplug";

    // Plugged in again, a stroke elsewhere starts with a press where it touches.
    ASSERT_TRUE(s.Board().Plug());
    ASSERT_GE(s.Peer().WaitFor(kConnect, milliseconds(3000), from), 0);
    s.Watch().Drain();
    const int presses = s.Watch().Presses(1);
    ASSERT_TRUE(PenDown(s, 2, 2));
    s.Watch().Drain();
    EXPECT_EQ(s.Watch().Presses(1), presses + 1);
    ASSERT_TRUE(s.Board().SendReport(GaReport(0x61, 2, 2)));
    EXPECT_TRUE(ButtonReleased(s, milliseconds(2000)));
}

TEST_P(StrokeWithoutPenUp, DamagedPenUpAndSilenceLetGoAtTheDisconnection)
{
    // The board answers its identification and then only what the test sends.
    ASSERT_TRUE(Start(false));
    ASSERT_TRUE(PenDown(s, 1, 1));
    Bytes up = GaReport(0x61, 1, 1);
    up[7] ^= 0x20;  // a wrong check byte: dropped
    const size_t from = s.Peer().Received().size();
    ASSERT_TRUE(s.Board().SendReport(up));
    const int gone = s.Peer().WaitFor(kDisConnect, milliseconds(8000), from);
    ASSERT_GE(gone, 0) << "the silent board is announced gone";
    EXPECT_TRUE(ButtonReleased(s, milliseconds(500))) << "button 1 still held after the disconnection";
    EXPECT_TRUE(s.Service().Running());
}

INSTANTIATE_TEST_SUITE_P(Boards, StrokeWithoutPenUp, ::testing::Values(Board::HID, Board::BRIDGE), KindName);

// SIGTERM, SIGINT, SIGHUP and SIGQUIT end the service through its normal shut-down: the button is
// let go, the whiteboard application hears "DisConnect", the device is closed, CurrentRun is
// cleared, the instance lock is released, and the exit status is 0.
TEST(EndSignals, EndTheServiceThroughItsNormalShutDown)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
    const struct {
        int sig;
        const char* name;
    } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
    for (const auto& sg : signals) {
        SCOPED_TRACE(sg.name);
        qvwb::EmulatedSession s;
        std::string error;
        ASSERT_TRUE(s.Start(qvwb::SessionOptions(), &error)) << error;
        EXPECT_NE(qvtest::ReadFile(s.ConfigPath()).find("<CurrentRun TYPE=\"QVBoardWorkGAPD\""), std::string::npos);
        ASSERT_TRUE(PenDown(s, 2, 0));
        const size_t from = s.Peer().Received().size();
        const auto t0 = steady_clock::now();
        s.Service().Kill(sg.sig);
        const int status = s.Service().Wait(milliseconds(15000));
        const auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
        std::printf("%s: the service ended %lld ms after the signal\n", sg.name, static_cast<long long>(ms));
        EXPECT_EQ(status, 0) << s.Service().Output();
        EXPECT_LT(ms, kSanitized ? 10000 : 2000);
        EXPECT_FALSE(s.Watch().ButtonDown(1)) << "button 1 still held";
        EXPECT_GE(s.Peer().WaitFor(kDisConnect, milliseconds(500), from), 0);
        const std::string out = s.Service().Output();
        EXPECT_NE(out.find("[Server]close hid successfully!"), std::string::npos) << out;
        EXPECT_NE(qvtest::ReadFile(s.ConfigPath()).find("<CurrentRun TYPE=\"\""), std::string::npos);
        struct stat st;
        EXPECT_NE(stat("/tmp/CQVBoardAppGAMO", &st), 0) << "the instance lock is left behind";
    }
}

}  // namespace

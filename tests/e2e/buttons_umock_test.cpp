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
#include "FakeWhiteboard.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

const char* const kSection = "QVBoardWorkGAPD";
const Bytes kGaWithKeys = {0xE5, 0xED, 0, 0, 0, 0, 0, 0};
const std::string kConnect = "#QV@Connect@StyleGA";
const std::string kDisConnect = "#QV@DisConnect@StyleGA";

// Calibration targets (i, j) at board (500 + 1500 i, 500 + 1500 j): pixels x 40, 512, 983 and
// y 30, 384, 737 on 1024 x 768.
constexpr double kLo = 500, kStep = 1500;
const int kPixelX[3] = {40, 512, 983};
const int kPixelY[3] = {30, 384, 737};

Bytes GaReport(uint8_t type, int i, int j)
{
    const int x = int(kLo + kStep * i), y = int(kLo + kStep * j);
    Bytes r = {0xEE, 0, type, uint8_t((x >> 6) & 0x3F), uint8_t(x & 0x3F), uint8_t((y >> 6) & 0x3F),
               uint8_t(y & 0x3F), 0};
    for (int k = 0; k < 7; ++k) r[7] ^= r[k];
    return r;
}

class ServiceWithBoard {
public:
    // Everything up to a board of the kind announced; false with a failure added.
    bool Start(Board::Kind kind, bool answerEveryQuery = true)
    {
        if (qvtest::EnsureXvfb().empty()) return Fail("no X server");
        static const std::string config = qvwb::PrivateConfig(QV_INSTALL_DIR);
        if (config.empty()) return Fail("no private configuration");
        if (!qvwb::StoreNinePoints(config, kSection, kLo, kStep)) return Fail("calibration not stored");
        configPath = config;
        tb.reset(new qvboards::Testbed);
        if (!tb->Usable()) return Fail("needs umockdev-wrapper");
        peer.reset(new qvwb::WhiteboardPeer);
        watch.reset(new qvwb::PointerWatch);
        if (!peer->Ok() || !watch->Ok()) return Fail("no whiteboard peer or pointer watch");
        if (!service.Start({QV_INSTALL_DIR "/QVBoardSVD"})) return Fail("the service did not start");
        if (!service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000)))
            return Fail("the service is not looking for boards:\n" + service.Output());
        board.reset(new Board(*tb, kind));
        board->SetIdentifyReplies({kGaWithKeys}, answerEveryQuery);
        if (!board->Plug()) return Fail("plug");
        if (peer->WaitFor(kConnect, milliseconds(3000)) < 0) return Fail("no Connect:\n" + service.Output());
        return true;
    }
    // The pen down on target (i, j) until the watcher sees button 1 held there.
    bool PenDown(int i, int j)
    {
        for (int k = 0; k < 3; ++k) {
            if (!board->SendReport(GaReport(0x51, i, j))) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return watch->WaitAt(kPixelX[i], kPixelY[j], 1, milliseconds(2000));
    }
    bool ButtonReleased(milliseconds timeout)
    {
        return qvtest::WaitUntil([&] { return !watch->ButtonDown(1); }, timeout);
    }
    bool Fail(const std::string& why)
    {
        ADD_FAILURE() << why;
        return false;
    }

    std::string configPath;
    std::unique_ptr<qvboards::Testbed> tb;
    std::unique_ptr<qvwb::WhiteboardPeer> peer;
    std::unique_ptr<qvwb::PointerWatch> watch;
    std::unique_ptr<Board> board;
    qvtest::Child service;
};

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
    void TearDown() override
    {
        if (s.board) s.board->Unplug();
        if (!s.service.Pid()) return;
        EXPECT_EQ(s.service.Stop(), 0) << "a clean end on SIGTERM";
        if (HasFailure()) std::printf("service output:\n%s\n", s.service.Output().c_str());
    }
    ServiceWithBoard s;
};

TEST_P(StrokeWithoutPenUp, UnpluggedBoardLetsGoOfTheButtonAndTheNextStrokeIsANewPress)
{
    ASSERT_TRUE(s.Start(GetParam()));
    ASSERT_TRUE(s.PenDown(0, 0));
    const size_t from = s.peer->Received().size();
    s.board->Unplug();
    ASSERT_GE(s.peer->WaitFor(kDisConnect, milliseconds(3000), from), 0);
    EXPECT_TRUE(s.ButtonReleased(milliseconds(2000))) << "button 1 still held after the unplug";

    // Plugged in again, a stroke elsewhere starts with a press where it touches.
    s.board.reset(new Board(*s.tb, GetParam()));
    s.board->SetIdentifyReplies({kGaWithKeys});
    ASSERT_TRUE(s.board->Plug());
    ASSERT_GE(s.peer->WaitFor(kConnect, milliseconds(3000), from), 0);
    s.watch->Drain();
    const int presses = s.watch->Presses(1);
    ASSERT_TRUE(s.PenDown(2, 2));
    s.watch->Drain();
    EXPECT_EQ(s.watch->Presses(1), presses + 1);
    ASSERT_TRUE(s.board->SendReport(GaReport(0x61, 2, 2)));
    EXPECT_TRUE(s.ButtonReleased(milliseconds(2000)));
}

TEST_P(StrokeWithoutPenUp, DamagedPenUpAndSilenceLetGoAtTheDisconnection)
{
    // The board answers its identification and then only what the test sends.
    ASSERT_TRUE(s.Start(GetParam(), false));
    ASSERT_TRUE(s.PenDown(1, 1));
    Bytes up = GaReport(0x61, 1, 1);
    up[7] ^= 0x20;  // a wrong check byte: dropped
    const size_t from = s.peer->Received().size();
    ASSERT_TRUE(s.board->SendReport(up));
    const int gone = s.peer->WaitFor(kDisConnect, milliseconds(8000), from);
    ASSERT_GE(gone, 0) << "the silent board is announced gone";
    EXPECT_TRUE(s.ButtonReleased(milliseconds(500))) << "button 1 still held after the disconnection";
    EXPECT_TRUE(s.service.Running());
}

INSTANTIATE_TEST_SUITE_P(Boards, StrokeWithoutPenUp, ::testing::Values(Board::HID, Board::BRIDGE), KindName);

// SIGTERM, SIGINT and SIGHUP end the service through its normal shut-down: the button is let go,
// the whiteboard application hears "DisConnect", the device is closed, CurrentRun is cleared, the
// instance lock is released, and the exit status is 0.
TEST(EndSignals, EndTheServiceThroughItsNormalShutDown)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
    const struct {
        int sig;
        const char* name;
    } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& sg : signals) {
        SCOPED_TRACE(sg.name);
        ServiceWithBoard s;
        ASSERT_TRUE(s.Start(Board::HID));
        EXPECT_NE(qvtest::ReadFile(s.configPath).find("<CurrentRun TYPE=\"QVBoardWorkGAPD\""), std::string::npos);
        ASSERT_TRUE(s.PenDown(2, 0));
        const size_t from = s.peer->Received().size();
        const auto t0 = steady_clock::now();
        s.service.Kill(sg.sig);
        const int status = s.service.Wait(milliseconds(5000));
        const auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
        std::printf("%s: the service ended %lld ms after the signal\n", sg.name, static_cast<long long>(ms));
        EXPECT_EQ(status, 0) << s.service.Output();
        EXPECT_LT(ms, 2000);
        EXPECT_FALSE(s.watch->ButtonDown(1)) << "button 1 still held";
        EXPECT_GE(s.peer->WaitFor(kDisConnect, milliseconds(500), from), 0);
        const std::string out = s.service.Output();
        EXPECT_NE(out.find("[Server]close hid successfully!"), std::string::npos) << out;
        EXPECT_NE(qvtest::ReadFile(s.configPath).find("<CurrentRun TYPE=\"\""), std::string::npos);
        struct stat st;
        EXPECT_NE(stat("/tmp/CQVBoardAppGAMO", &st), 0) << "the instance lock is left behind";
        s.board->Unplug();
    }
}

}  // namespace

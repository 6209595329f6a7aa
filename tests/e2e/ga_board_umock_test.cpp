// The installed QVBoardSVD in its sandbox with an emulated GA board (on the HID entry and again
// behind the serial bridge), a stand-in for the whiteboard application on UDP 10000, a private
// 1024 x 768 X server watched by a second X client, and a stored 9-point calibration.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "GaBoard.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;
using qvboards::GaReport;

namespace {

const char* const kSection = "QVBoardWorkGAPD";
const Bytes kGaWithKeys = qvboards::GaIdentifyReply(true);
const Bytes kGaWithoutKeys = qvboards::GaIdentifyReply(false);
const std::string kConnect = "#QV@Connect@StyleGA";
const std::string kIsStart = "#QV@IsStart";
const std::string kDisConnect = "#QV@DisConnect@StyleGA";

// Calibration targets (i, j) at board (500 + 1500 i, 500 + 1500 j): on 1024 x 768 the targets'
// pixels are x 40, 512, 983 and y 30, 384, 737.
constexpr double kLo = 500, kStep = 1500;
const int kPixelX[3] = {40, 512, 983};
const int kPixelY[3] = {30, 384, 737};

const char* KindName(const testing::TestParamInfo<Board::Kind>& info)
{
    return info.param == Board::HID ? "Hid" : "Bridge";
}

class GaBoardTest : public ::testing::TestWithParam<Board::Kind> {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
        // The X server first, so that it knows nothing of the testbed.
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        static const std::string config = qvwb::PrivateConfig(QV_INSTALL_DIR);
        ASSERT_FALSE(config.empty()) << "no private configuration";
        ASSERT_TRUE(qvwb::StoreNinePoints(config, kSection, kLo, kStep));
        // A pen held still for more than 30 reports becomes a right click.
        ASSERT_TRUE(qvwb::SetConfigInt(config, kSection, "Constants", "LIMIT_COUNT", 30));
        tb.reset(new qvboards::Testbed);
        if (!tb->Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
        peer.reset(new qvwb::WhiteboardPeer);
        ASSERT_TRUE(peer->Ok());
        watch.reset(new qvwb::PointerWatch);
        ASSERT_TRUE(watch->Ok());
        ASSERT_TRUE(started = service.Start({QV_INSTALL_DIR "/QVBoardSVD"}));
        ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();
    }
    void TearDown() override
    {
        if (board) board->Unplug();
        if (!started) return;
        EXPECT_TRUE(service.Running()) << "the service ended by itself:\n" << service.Output();
        EXPECT_EQ(service.Stop(), 0) << "a clean end on SIGTERM:\n" << service.Output();
        if (HasFailure()) std::printf("service output:\n%s\n", service.Output().c_str());
    }
    // Plugs a GA board in and waits until the whiteboard application has been told; the index of
    // "IsStart" among the datagrams.
    int PlugAndConnect(const Bytes& reply = kGaWithKeys, bool answerEveryQuery = true)
    {
        board.reset(new Board(*tb, GetParam() == Board::HID ? qvboards::kGaHidBoard : qvboards::kGaBridgeBoard));
        board->SetIdentifyReplies({reply}, answerEveryQuery);
        const size_t from = peer->Received().size();
        if (!board->Plug()) {
            ADD_FAILURE() << "plug";
            return -1;
        }
        const int connect = peer->WaitFor(kConnect, milliseconds(3000), from);
        if (connect < 0) {
            ADD_FAILURE() << "no Connect";
            return -1;
        }
        const int isStart = peer->WaitFor(kIsStart, milliseconds(1000), connect);
        EXPECT_EQ(isStart, connect + 1) << "IsStart right after Connect";
        return isStart;
    }
    void Report(uint8_t type, int i, int j, uint8_t head = 0xEE)
    {
        ASSERT_TRUE(board->SendReport(GaReport(type, int(kLo + kStep * i), int(kLo + kStep * j), head)));
        std::this_thread::sleep_for(milliseconds(5));
    }
    void Press(int i, int j, int reports = 3)
    {
        for (int k = 0; k < reports; ++k) Report(0x51, i, j);
    }

    std::unique_ptr<qvboards::Testbed> tb;
    std::unique_ptr<qvwb::WhiteboardPeer> peer;
    std::unique_ptr<qvwb::PointerWatch> watch;
    std::unique_ptr<Board> board;
    qvtest::Child service;
    bool started = false;
};

TEST_P(GaBoardTest, AnnouncedWithinOneAndAHalfSecondsAndDrivesThePointerThroughTheCalibration)
{
    const int isStart = PlugAndConnect();
    ASSERT_GE(isStart, 0);
    const auto announced = peer->Received()[isStart].time - board->PlugTime();
    EXPECT_LE(duration_cast<milliseconds>(announced).count(), 1500 * qvtest::TimeScale());
    EXPECT_EQ(peer->Texts()[0], kConnect) << "nothing before the announcement";

    // The application answers; the service confirms the board's style.
    const size_t before = peer->Received().size();
    ASSERT_TRUE(peer->Send("#QV@Start"));
    EXPECT_GE(peer->WaitFor(kConnect, milliseconds(1000), before), 0);

    // Three targets: the pointer on the target's pixel with button 1 down; the pen-up releases.
    const int targets[3][2] = {{0, 2}, {1, 1}, {2, 0}};
    for (const auto& t : targets) {
        SCOPED_TRACE(testing::Message() << "target " << t[0] << "," << t[1]);
        Press(t[0], t[1]);
        EXPECT_TRUE(watch->WaitAt(kPixelX[t[0]], kPixelY[t[1]], 1, milliseconds(2000)));
        Report(0x61, t[0], t[1]);
        EXPECT_TRUE(watch->WaitAt(kPixelX[t[0]], kPixelY[t[1]], 0, milliseconds(2000)));
    }
    EXPECT_EQ(watch->Presses(1), 3);
    EXPECT_EQ(watch->Releases(1), 3);

    // A long press: one right click, however long the pen stays.
    Press(1, 1, 90);
    EXPECT_TRUE(watch->WaitAt(kPixelX[1], kPixelY[1], -1, milliseconds(2000)));
    Report(0x61, 1, 1);
    EXPECT_TRUE(watch->WaitAt(kPixelX[1], kPixelY[1], 0, milliseconds(2000)));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(watch->Presses(3), 1);
    EXPECT_EQ(watch->Releases(3), 1);
    // The right click lifts button 1 first; the pen-up then sends its own release as well.
    EXPECT_EQ(watch->Presses(1), 4);
    EXPECT_EQ(watch->Releases(1), 5);
    EXPECT_FALSE(watch->ButtonDown(1));
}

TEST_P(GaBoardTest, PenTrayKeyWordsAfterTheirWindowAndTheDoublePress)
{
    ASSERT_GE(PlugAndConnect(kGaWithKeys), 0);
    size_t from = peer->Received().size();
    const auto pressed = qvwb::Clock::now();
    ASSERT_TRUE(board->SendReport(GaReport(0xFA, 0, 0)));  // "anew"
    const int anew = peer->WaitFor("anew", milliseconds(2000), from);
    ASSERT_GE(anew, 0);
    const auto after = duration_cast<milliseconds>(peer->Received()[anew].time - pressed).count();
    EXPECT_GE(after, 490);
    EXPECT_LE(after, 500 + 300 * qvtest::TimeScale());

    // "bpen" twice within 500 ms: the double form alone.
    from = peer->Received().size();
    ASSERT_TRUE(board->SendReport(GaReport(0xFF, 0, 0)));
    std::this_thread::sleep_for(milliseconds(200));
    ASSERT_TRUE(board->SendReport(GaReport(0xDF, 0, 0)));
    EXPECT_GE(peer->WaitFor("bped", milliseconds(1000), from), 0);
    // Then "save": its word comes after its own window, and a "bpen" left pending by the double
    // press would have gone out before it (at the end of its window, or when "save" came).
    ASSERT_TRUE(board->SendReport(GaReport(0xFB, 0, 0)));
    ASSERT_GE(peer->WaitFor("save", milliseconds(2000), from), 0);
    std::vector<std::string> words;
    for (size_t i = from; i < peer->Texts().size(); ++i) words.push_back(peer->Texts()[i]);
    EXPECT_EQ(words, (std::vector<std::string>{"bped", "save"}));

    // A board without pen-tray keys ignores the same report.
    board->Unplug();
    ASSERT_GE(peer->WaitFor(kDisConnect, milliseconds(3000)), 0);
    ASSERT_GE(PlugAndConnect(kGaWithoutKeys), 0);
    from = peer->Received().size();
    ASSERT_TRUE(board->SendReport(GaReport(0xFA, 0, 0)));
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_EQ(peer->Received().size(), from);
}

TEST_P(GaBoardTest, StartDualConnectsTheSecondPenLinkAndShutDownDualClosesIt)
{
    ASSERT_GE(PlugAndConnect(), 0);
    qvwb::DualListener listener(5001);
    ASSERT_TRUE(listener.Ok());
    ASSERT_TRUE(peer->Send("#QV@StartDual@5001"));
    EXPECT_TRUE(listener.WaitUntil([&] { return listener.Connections() == 1; }, milliseconds(2000)));
    // The GA board has one pen: a report with the second pen's header still drives the desktop
    // pointer, and nothing goes over the second-pen link.
    Press(0, 0);
    EXPECT_TRUE(watch->WaitAt(kPixelX[0], kPixelY[0], 1, milliseconds(2000)));
    Report(0x61, 0, 0, 0xAA);
    EXPECT_TRUE(watch->WaitAt(kPixelX[0], kPixelY[0], 0, milliseconds(2000)));
    EXPECT_TRUE(listener.Bytes().empty());
    // A second "StartDual" replaces the link: the first one ends.
    ASSERT_TRUE(peer->Send("#QV@StartDual@5001"));
    EXPECT_TRUE(listener.WaitUntil([&] { return listener.Connections() == 2 && listener.Closed() == 1; },
                                   milliseconds(2000)));
    ASSERT_TRUE(peer->Send("#QV@ShutDownDual"));
    EXPECT_TRUE(listener.WaitUntil([&] { return listener.Closed() == 2; }, milliseconds(2000)));
}

TEST_P(GaBoardTest, UnplugAnnouncesTheDisconnectionAndTheBoardWorksAgainWhenPluggedBack)
{
    ASSERT_GE(PlugAndConnect(), 0);
    Press(2, 2);
    EXPECT_TRUE(watch->WaitAt(kPixelX[2], kPixelY[2], 1, milliseconds(2000)));
    Report(0x61, 2, 2);
    const size_t from = peer->Received().size();
    board->Unplug();
    EXPECT_GE(peer->WaitFor(kDisConnect, milliseconds(3000), from), 0);

    ASSERT_GE(PlugAndConnect(), 0);
    Press(0, 1);
    EXPECT_TRUE(watch->WaitAt(kPixelX[0], kPixelY[1], 1, milliseconds(2000)));
    Report(0x61, 0, 1);
    EXPECT_TRUE(watch->WaitAt(kPixelX[0], kPixelY[1], 0, milliseconds(2000)));
}

TEST_P(GaBoardTest, SilentBoardIsAnnouncedGoneAfterNineFailedReadsAndBackWithTheNextReport)
{
    // The board answers the identification and then stays silent.
    ASSERT_GE(PlugAndConnect(kGaWithKeys, false), 0);
    const size_t from = peer->Received().size();
    const auto silentSince = qvwb::Clock::now();
    const int gone = peer->WaitFor(kDisConnect, milliseconds(8000), from);
    ASSERT_GE(gone, 0);
    // Nine reads of 500 ms each.
    const auto after = duration_cast<milliseconds>(peer->Received()[gone].time - silentSince).count();
    EXPECT_GE(after, 4000);
    EXPECT_LE(after, 4500 + 1500 * qvtest::TimeScale());
    EXPECT_EQ(peer->Received().size(), from + 1) << "announced once";
    // From the fourth failure on the start command goes out again after every failed read.
    EXPECT_GE(board->Queries(), 1u + 1u + 6u);

    Press(1, 0);
    const int back = peer->WaitFor(kConnect, milliseconds(2000), gone);
    ASSERT_GE(back, 0);
    EXPECT_EQ(peer->WaitFor(kIsStart, milliseconds(1000), back), back + 1);
    EXPECT_TRUE(watch->WaitAt(kPixelX[1], kPixelY[0], 1, milliseconds(2000)));
    Report(0x61, 1, 0);
    EXPECT_TRUE(watch->WaitAt(kPixelX[1], kPixelY[0], 0, milliseconds(2000)));
}

INSTANTIATE_TEST_SUITE_P(Boards, GaBoardTest, ::testing::Values(Board::HID, Board::BRIDGE), KindName);

}  // namespace

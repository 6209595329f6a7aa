// The installed QVBoardSVD in its sandbox with an emulated pressure board MO (on the HID entry and
// again behind the serial bridge), a stand-in for the whiteboard application on UDP 10000, a
// private 1024 x 768 X server watched by a second X client, a 4-point calibration that divides
// board points by four, and tool detection with thresholds 40 and 100.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "MoBoard.h"
#include "QVBoardApp.h"
#include "ReportStream.h"
#include "pressure_e2e.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;
using qvboards::MoReport;
using qvboards::MoSizeReport;

namespace {

const char* const kSection = "QVBoardWorkMO";
const std::string kConnect = "#QV@Connect@StyleMO";
const std::string kIsStart = "#QV@IsStart";
const std::string kDisConnect = "#QV@DisConnect@StyleMO";

const char* KindName(const testing::TestParamInfo<Board::Kind>& info)
{
    return info.param == Board::HID ? "Hid" : "Bridge";
}

bool PrepareMo(const std::string& config)
{
    return pressuree2e::StoreDriverSet(config, kSection, "_T", 40, 100, 1);
}

class MoBoardTest : public pressuree2e::ServiceTest<::testing::TestWithParam<Board::Kind>> {
protected:
    void SetUp() override { StartService(QV_INSTALL_DIR "/QVBoardSVD", kSection, PrepareMo); }
    // Plugs the board in and waits for its announcement; the index of "IsStart".
    int PlugAndConnect()
    {
        board.reset(new Board(*tb, GetParam() == Board::HID ? qvboards::kMoHidBoard : qvboards::kMoBridgeBoard));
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
    // Sends a size report and waits for the word it gives.
    bool SizeGives(int size, const std::string& word)
    {
        const size_t from = peer->Received().size();
        if (!Send(MoSizeReport(size))) return false;
        return peer->WaitFor(word, milliseconds(2000), from) >= 0;
    }
};

TEST_P(MoBoardTest, AnnouncedDrivesThePointerAndTellsTheToolBySize)
{
    ASSERT_GE(PlugAndConnect(), 0);
    EXPECT_NE(qvtest::ReadFile(config).find("<CurrentRun TYPE=\"QVBoardWorkMO\""), std::string::npos);

    // The report of the board point (2048, 1024): the pointer at (512, 256) with button 1 down.
    ASSERT_TRUE(Send({0xEE, 0x00, 0x51, 0x10, 0x00, 0x20, 0x00, 0x8F}));
    EXPECT_TRUE(watch->WaitAt(512, 256, 1, milliseconds(2000)));
    ASSERT_TRUE(Send(MoReport('a', 0, 0)));
    EXPECT_TRUE(watch->WaitAt(512, 256, 0, milliseconds(2000))) << "released where the stroke was";

    // While the application has not answered, an eraser also starts it (nothing to start here).
    EXPECT_TRUE(SizeGives(7, "earh"));
    EXPECT_TRUE(SizeGives(41, "moue"));
    EXPECT_TRUE(SizeGives(100, "moue"));
    EXPECT_TRUE(SizeGives(101, "pend"));
    const size_t started = peer->Received().size();
    ASSERT_TRUE(peer->Send("#QV@Start"));
    ASSERT_GE(peer->WaitFor(kConnect, milliseconds(1000), started), 0) << "the answer to Start";
    EXPECT_TRUE(SizeGives(40, "earh"));
    EXPECT_TRUE(SizeGives(0, "earh"));

    // A stream of sizes at 100 a second: one word for each report, repeats included.
    const size_t from = peer->Received().size();
    qvboards::ReportStream stream(*board, 100, [](int) { return MoSizeReport(150); });
    std::this_thread::sleep_for(milliseconds(300));
    stream.Stop();
    const int sent = stream.Sent();
    const auto end = steady_clock::now() + milliseconds(2000 * qvtest::TimeScale());
    auto pends = [&] {
        const auto words = pressuree2e::TextsFrom(*peer, from);
        return static_cast<int>(std::count(words.begin(), words.end(), std::string("pend")));
    };
    while (pends() < sent && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_GE(sent, 20);
    EXPECT_EQ(pends(), sent);
    EXPECT_EQ(pressuree2e::TextsFrom(*peer, from).size(), static_cast<size_t>(sent)) << "nothing else";
}

// While the whiteboard application has not answered, every eraser size asks for it; the board
// sends about 100 size reports a second. A launcher of the test's own counts its starts: one for
// a 2 s erase.
TEST_P(MoBoardTest, AnEraserStartsTheApplicationOnce)
{
    const char* const log = "/tmp/board-software.log";
    unlink(log);
    if (!qvtest::WriteProgram(QV_BOARD_SOFTWARE, std::string("#!/bin/sh\necho started >> ") + log + "\n"))
        GTEST_SKIP() << "no private folder for the whiteboard application";
    struct Remove {
        ~Remove() { unlink(QV_BOARD_SOFTWARE); }
    } remove;
    auto starts = [&] {
        const std::string text = qvtest::ReadFile(log);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    ASSERT_GE(PlugAndConnect(), 0);

    const size_t from = peer->Received().size();
    qvboards::ReportStream stream(*board, 100, [](int) { return MoSizeReport(7); });
    std::this_thread::sleep_for(milliseconds(2000));
    stream.Stop();
    // Each eraser word follows its request; the answer to "Start" comes from the main thread
    // after every request queued before it.
    auto erasers = [&] {
        const auto words = pressuree2e::TextsFrom(*peer, from);
        return static_cast<int>(std::count(words.begin(), words.end(), std::string("earh")));
    };
    EXPECT_TRUE(qvtest::WaitUntil([&] { return erasers() >= stream.Sent(); }, milliseconds(2000)));
    const size_t started = peer->Received().size();
    ASSERT_TRUE(peer->Send("#QV@Start"));
    ASSERT_GE(peer->WaitFor(kConnect, milliseconds(2000), started), 0) << "the answer to Start";
    EXPECT_TRUE(qvtest::WaitUntil([&] { return starts() >= 1; }, milliseconds(3000)));
    EXPECT_FALSE(qvtest::WaitUntil([&] { return starts() > 1; }, milliseconds(500)));
    std::printf("%d eraser sizes in 2 s started the whiteboard application %d times\n", stream.Sent(), starts());
    EXPECT_GE(stream.Sent(), 150);
    EXPECT_EQ(starts(), 1);
}

TEST_P(MoBoardTest, UnplugAnnouncesTheDisconnectionAndClearsTheCurrentRun)
{
    ASSERT_GE(PlugAndConnect(), 0);
    ASSERT_TRUE(Send(MoReport('Q', 2048, 1536)));
    EXPECT_TRUE(watch->WaitAt(512, 384, 1, milliseconds(2000)));
    const size_t from = peer->Received().size();
    board->Unplug();
    EXPECT_GE(peer->WaitFor(kDisConnect, milliseconds(3000), from), 0);
    EXPECT_TRUE(watch->WaitAt(512, 384, 0, milliseconds(2000))) << "the held button is let go";
    const auto end = steady_clock::now() + milliseconds(3000);
    while (qvtest::ReadFile(config).find("<CurrentRun TYPE=\"\"") == std::string::npos && steady_clock::now() < end)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_NE(qvtest::ReadFile(config).find("<CurrentRun TYPE=\"\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Boards, MoBoardTest, ::testing::Values(Board::HID, Board::BRIDGE), KindName);

}  // namespace

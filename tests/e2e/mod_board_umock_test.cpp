// The service's test link in its sandbox with an emulated two-pen pressure board MOD on the HID
// entry 1314:F022 (identified by its reply C8 EF), a stand-in for the whiteboard application on
// UDP 10000, a private 1024 x 768 X server watched by a second X client, and a 4-point
// calibration that divides board points by four.
#include <gtest/gtest.h>

#include <X11/X.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "MoBoard.h"
#include "ReportStream.h"
#include "pressure_e2e.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;
using qvboards::ModSizeReport;
using qvboards::MoReport;

namespace {

const char* const kSection = "QVBoardWorkMOD";
const std::string kConnect = "#QV@Connect@StyleMOD";
const std::string kIsStart = "#QV@IsStart";
const std::string kDisConnect = "#QV@DisConnect@StyleMOD";
constexpr uint8_t P1 = qvboards::MOD_FIRST_PEN, P2 = qvboards::MOD_SECOND_PEN;

bool PrepareMod(const std::string& config)
{
    return pressuree2e::StoreDriverSet(config, kSection, "_T", 100, 200, 1) &&
           pressuree2e::StoreDriverSet(config, kSection, "_S", 50, 150, 1);
}

class ModBoardTest : public pressuree2e::ServiceTest<::testing::Test> {
protected:
    void SetUp() override
    {
        StartService(QV_TEST_SERVICE_E2E, kSection, PrepareMod);
        if (!Ready()) return;
        board.reset(new Board(*tb, qvboards::kModHidBoard));
        ASSERT_TRUE(board->Plug());
        const int connect = peer->WaitFor(kConnect, milliseconds(3000));
        ASSERT_GE(connect, 0) << service.Output();
        EXPECT_EQ(peer->WaitFor(kIsStart, milliseconds(1000), connect), connect + 1);
        // The application has answered: erasers start nothing and do not pause the board.
        ASSERT_TRUE(peer->Send("#QV@Start"));
        ASSERT_GE(peer->WaitFor(kConnect, milliseconds(1000), connect + 1), 0);
    }
    bool ButtonOneDown()
    {
        int x, y;
        unsigned mask = 0;
        return watch->Query(&x, &y, &mask) && (mask & Button1Mask);
    }
};

TEST_F(ModBoardTest, WorkedPointerAndWordsPerPen)
{
    EXPECT_NE(qvtest::ReadFile(config).find("<CurrentRun TYPE=\"QVBoardWorkMOD\""), std::string::npos);
    ASSERT_TRUE(Send({0xAA, 0x00, 0x51, 0x10, 0x00, 0x20, 0x00, 0xCB}));
    EXPECT_TRUE(watch->WaitAt(512, 256, 1, milliseconds(2000)));
    ASSERT_TRUE(Send(MoReport('a', 2048, 1024, P1)));
    EXPECT_TRUE(watch->WaitAt(512, 256, 0, milliseconds(2000)));

    const struct {
        int size;
        uint8_t head;
        const char* word;
    } cases[] = {{300, P1, "pend"}, {100, P1, "earh"}, {100, P2, "moue"}, {50, P2, "earh"}, {151, P2, "pend"}};
    for (const auto& c : cases) {
        const size_t from = peer->Received().size();
        ASSERT_TRUE(Send(ModSizeReport(c.size, c.head)));
        EXPECT_GE(peer->WaitFor(c.word, milliseconds(2000), from), 0) << c.size;
    }

    const size_t from = peer->Received().size();
    board->Unplug();
    EXPECT_GE(peer->WaitFor(kDisConnect, milliseconds(3000), from), 0);
}

// Ten 'b' reports 50 ms apart hold button 1; a pen-up among them changes nothing; the button is
// let go about 100 ms after the service took the last (the pointer's jump to its far point).
TEST_F(ModBoardTest, AutoTouchReleasedAHundredMillisecondsAfterItsLastReport)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 9; ++i) {
            ASSERT_TRUE(board->SendReport(MoReport('b', 2048 + 8 * i, 1024, P1)));
            if (i == 5) {
                ASSERT_TRUE(board->SendReport(MoReport('a', 2048, 1024, P1)));
            }
            std::this_thread::sleep_for(milliseconds(50));
            EXPECT_TRUE(ButtonOneDown()) << "report " << i;
        }
        int x0, y0, x, y;
        unsigned mask;
        ASSERT_TRUE(watch->Query(&x0, &y0, &mask));
        ASSERT_TRUE(board->SendReport(MoReport('b', 3200, 2000, P1)));
        const auto sent = steady_clock::now();
        while (watch->Query(&x, &y, &mask) && x == x0 && y == y0 &&
               steady_clock::now() < sent + milliseconds(1000 * qvtest::TimeScale()))
            std::this_thread::sleep_for(milliseconds(1));
        const auto last = steady_clock::now();
        ASSERT_NE(x, x0) << "the last report moved the pointer";
        const auto end = last + milliseconds(1000 * qvtest::TimeScale());
        while (ButtonOneDown() && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(1));
        const auto after = duration_cast<milliseconds>(steady_clock::now() - last).count();
        EXPECT_FALSE(ButtonOneDown());
        EXPECT_GE(after, 70);
        EXPECT_LE(after, 130 + 100 * (qvtest::TimeScale() - 1));
    }
}

// Dual mode: the board gets the dual-on command with the HID header, the second pen drives the
// remote pointer over the second-pen link.
TEST_F(ModBoardTest, DualModeTellsTheBoardAndSendsTheSecondPen)
{
    qvwb::DualListener listener(5002);
    ASSERT_TRUE(listener.Ok());
    board->ClearWrites();
    ASSERT_TRUE(peer->Send("#QV@StartDual@5002"));
    ASSERT_TRUE(board->WaitForWrites(1, milliseconds(2000)));
    EXPECT_EQ(board->Writes()[0].bytes, (Bytes{0x02, 0x08, 0xDE, 0, 0, 0, 0, 0, 0, 0xDE}));
    ASSERT_TRUE(listener.WaitUntil([&] { return listener.Connections() == 1; }, milliseconds(2000)));

    ASSERT_TRUE(Send(MoReport('Q', 2048, 1024, P2)));
    ASSERT_TRUE(listener.WaitUntil([&] { return listener.Bytes().size() >= 2 * 20; }, milliseconds(2000)));
    const auto records = qvwb::ParseDualRecords(listener.Bytes());
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].x, 512);
    EXPECT_EQ(records[0].y, 256);
    EXPECT_FALSE(ButtonOneDown()) << "the desktop pointer is the first pen's";
}

}  // namespace

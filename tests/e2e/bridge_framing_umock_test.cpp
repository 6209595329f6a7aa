// The serial bridge carries the board's reports as a plain byte stream: the installed QVBoardSVD
// keeps a report cut by a pause at its read's time-out, and finds its step again after a stray
// byte, so that no stroke is lost. A GA board behind the emulated bridge, a private X server
// watched by a second client.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BoardEmulator.h"
#include "GaBoard.h"
#include "EmulatedSession.h"
#include "FakeWhiteboard.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

// Board points of the session's calibration targets and their pixels on 1024 x 768.
int BoardAt(int i) { return 500 + 1500 * i; }
const int kPixelX[3] = {40, 512, 983};
const int kPixelY[3] = {30, 384, 737};

Bytes Report(uint8_t type, int i, int j)
{
    return qvboards::GaReport(type, BoardAt(i), BoardAt(j));
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class BridgeFraming : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
        qvwb::SessionOptions o;
        o.kind = Board::BRIDGE;
        o.limitCount = 0;  // a long stroke in one place stays a left-button drag
        std::string error;
        ASSERT_TRUE(s.Start(o, &error)) << error;
    }
    void TearDown() override
    {
        if (!s.Service().Pid()) return;
        s.Board().Unplug();
        EXPECT_EQ(s.Service().Stop(), 0) << "a clean end on SIGTERM";
        if (HasFailure()) std::printf("service output:\n%s\n", s.Service().Output().c_str());
    }
    // A stroke at target (i, j) is seen whole: one press, and the pen-up's release there.
    void ExpectStroke(int i, int j, int pressesBefore)
    {
        EXPECT_TRUE(qvtest::WaitUntil(
            [&] {
                s.Watch().Drain();
                return s.Watch().Releases(1) > pressesBefore;
            },
            milliseconds(3000)))
            << "the stroke's pen-up never arrived";
        EXPECT_EQ(s.Watch().Presses(1), pressesBefore + 1);
        EXPECT_EQ(s.Watch().Releases(1), pressesBefore + 1);
        EXPECT_TRUE(s.Watch().WaitAt(kPixelX[i], kPixelY[j], 0, milliseconds(500)));
    }
    qvwb::EmulatedSession s;
};

TEST_F(BridgeFraming, AReportCutByAPauseAtTheReadsTimeOutIsKept)
{
    s.Watch().Drain();
    const int presses = s.Watch().Presses(1);
    const Bytes first = Report(0x51, 2, 1);
    // Five bytes, a pause longer than a read's time-out, then the rest and the stroke.
    ASSERT_TRUE(s.Board().SendReport(Bytes(first.begin(), first.begin() + 5)));
    std::this_thread::sleep_for(milliseconds(700));
    std::vector<Bytes> rest = {Bytes(first.begin() + 5, first.end())};
    for (int k = 0; k < 10; ++k) rest.push_back(Report(0x51, 2, 1));
    rest.push_back(Report(0x61, 2, 1));
    ASSERT_TRUE(s.Board().SendReport(Concat(rest)));
    ExpectStroke(2, 1, presses);
}

TEST_F(BridgeFraming, OneStrayByteBeforeAStrokeLosesNothing)
{
    s.Watch().Drain();
    const int presses = s.Watch().Presses(1);
    // A stray byte, then a stroke of 200 reports and its pen-up, as the board sends them.
    std::vector<Bytes> stroke = {Bytes{0x3C}};
    for (int k = 0; k < 200; ++k) stroke.push_back(Report(0x51, 0, 2));
    stroke.push_back(Report(0x61, 0, 2));
    const Bytes all = Concat(stroke);
    for (size_t at = 0; at < all.size(); at += 64) {
        ASSERT_TRUE(s.Board().SendReport(Bytes(all.begin() + at, all.begin() + std::min(all.size(), at + 64))));
        std::this_thread::sleep_for(milliseconds(2));
    }
    ExpectStroke(0, 2, presses);
}

}  // namespace

// GA and GAPD reports: the parse and classification tables, the check, where a report moves the
// pointer, and the pen-tray key map on boards with and without pen-tray keys.
#include "GaBoard.h"
#include "QVBoardWorkGAPD.h"
#include "handler_fixture.h"

namespace {

using namespace handlertest;
using qvboards::GaReport;
using qvboards::GapdReport;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

Bytes Raw(std::initializer_list<uint8_t> seven)
{
    return qvboards::WithXor(Bytes(seven), 7);
}

TEST(GaReports, ParseAndClassifyTable)
{
    struct Case {
        bool ga;
        Bytes report;
        double x, y;
        int type;
    } cases[] = {
        // GA: 12-bit coordinates, six bits from each byte; the header does not name a pen.
        {true, Raw({0xEE, 0x00, 0x51, 0x3F, 0x3F, 0x01, 0x02}), 4095, 66, DATA_PEN_DOWN},
        {true, Raw({0xAA, 0x00, 0x51, 0x00, 0x01, 0x3F, 0x00}), 1, 4032, DATA_PEN_DOWN},
        {true, Raw({0xEE, 0xFF, 0x61, 0xFF, 0xC1, 0x40, 0x80}), 4033, 0, DATA_PEN_UP},  // high bits ignored
        {true, Raw({0xEE, 0x00, 0x85, 0x10, 0x00, 0x10, 0x00}), 1024, 1024, DATA_FRONT_KEY},
        {true, Raw({0xEE, 0x00, 0x87, 0x00, 0x00, 0x00, 0x00}), 0, 0, DATA_BACK_KEY},
        {true, Raw({0xEE, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00}), 0, 0, DATA_OTHER},
        {true, Raw({0xAA, 0x00, 0x83, 0x00, 0x00, 0x00, 0x00}), 0, 0, DATA_OTHER},
        {true, Raw({0xEE, 0x00, 0xF9, 0x00, 0x00, 0x00, 0x00}), 0, 0, DATA_OTHER},
        // GAPD: mirrored 14-bit coordinates, seven bits from each byte; the header names the pen.
        {false, Raw({0xAA, 0x00, 0x81, 0x00, 0x00, 0x7F, 0x7F}), 16384, 1, DATA_PEN2_DOWN},
        {false, Raw({0xEE, 0x00, 0x81, 0x40, 0x00, 0x00, 0x01}), 8192, 16383, DATA_PEN_DOWN},
        {false, Raw({0xEE, 0x00, 0x83, 0xFF, 0xFF, 0x80, 0x80}), 1, 16384, DATA_PEN_UP},  // high bit ignored
        {false, Raw({0xAA, 0x00, 0x83, 0x00, 0x00, 0x00, 0x00}), 16384, 16384, DATA_PEN2_UP},
        {false, Raw({0xEE, 0x00, 0x85, 0x00, 0x00, 0x00, 0x00}), 16384, 16384, DATA_FRONT_KEY},
        {false, Raw({0xAA, 0x00, 0x87, 0x00, 0x00, 0x00, 0x00}), 16384, 16384, DATA_BACK_KEY},
        {false, Raw({0xEE, 0x00, 0x51, 0x00, 0x00, 0x00, 0x00}), 16384, 16384, DATA_OTHER},
        {false, Raw({0xEE, 0x00, 0x61, 0x00, 0x00, 0x00, 0x00}), 16384, 16384, DATA_OTHER},
        {false, Raw({0xBB, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00}), 16384, 16384, DATA_OTHER},
        {false, Raw({0xBB, 0x00, 0x83, 0x00, 0x00, 0x00, 0x00}), 16384, 16384, DATA_OTHER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.report));
        EXPECT_EQ(CheckEightByteReport(c.report.data()), c.report[0] == 0xEE || c.report[0] == 0xAA);
        double x = -1, y = -1;
        (c.ga ? GaReportPoint : GapdReportPoint)(c.report.data(), &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ((c.ga ? GaReportType : GapdReportType)(c.report.data()), c.type);
    }
}

// The handlers decode with those functions, under the type name GA and GAPD boards share.
TEST(GaReports, HandlersOfBothBoards)
{
    qvtest::TempInstall install;  // outlives the handlers, whose release writes to it
    Probe<CQVBoardWorkGA> ga(*BoardFamilyOf(0));
    Probe<CQVBoardWorkGAPD> gapd(*BoardFamilyOf(1));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ga.Init(new QueueDevice(0, false)));
    ASSERT_TRUE(gapd.Init(new QueueDevice(1, false)));
    testing::internal::GetCapturedStdout();
    const Bytes report = Raw({0xAA, 0x00, 0x81, 0x00, 0x01, 0x7F, 0x7F});
    const ParsedReport a = ga.Parse(report), d = gapd.Parse(report);
    EXPECT_TRUE(a.checked);
    EXPECT_EQ(a.x, 1);
    EXPECT_EQ(a.y, 4095);
    EXPECT_EQ(a.type, DATA_OTHER);
    EXPECT_EQ(d.x, 16383);
    EXPECT_EQ(d.y, 1);
    EXPECT_EQ(d.type, DATA_PEN2_DOWN);
    EXPECT_EQ(ga.GetRunType(), "QVBoardWorkGAPD");
    EXPECT_EQ(gapd.GetRunType(), "QVBoardWorkGAPD");
}

using GaBoard = HandlerTest<CQVBoardWorkGA, 0>;
using GapdBoard = HandlerTest<CQVBoardWorkGAPD, 1>;

TEST_F(GaBoard, PenDownPressesAtTheCalibratedPixelAndBadReportsAreDropped)
{
    Probe<CQVBoardWorkGA>& w = Make(false);
    Bytes badCheck = GaReport(0x51, 3000, 3000);
    badCheck[7] ^= 0x01;
    Bytes badHead = GaReport(0x51, 3000, 3000);
    badHead[0] = 0xEF;
    badHead = qvboards::WithXor(badHead, 7);
    w.Feed(GaReport(0x51, 1000, 1000));
    w.Feed(badCheck);
    w.Feed(badHead);
    w.Feed(GaReport(0x51, 2000, 2000));
    w.Feed(GaReport(0x61, 3000, 3000));
    // The GA pen-up also moves the pointer to its own point.
    EXPECT_EQ(Mouse(), (Log{"move 40,30", "ldown", "move 512,384", "lup", "move 983,737"}));
    EXPECT_TRUE(Host().empty());
}

TEST_F(GapdBoard, MirroredPointsAndPenUpOnlyReleases)
{
    Probe<CQVBoardWorkGAPD>& w = Make();
    w.Feed(GapdReport(0x81, 3000, 1000));
    w.Feed(GapdReport(0x81, 2000, 3000));
    w.Feed(GapdReport(0x83, 1000, 1000));
    EXPECT_EQ(Mouse(), (Log{"move 983,30", "ldown", "move 512,737", "lup"}));
    // Outside dual mode the second pen drives the desktop pointer like the first.
    w.Feed(GapdReport(0x81, 2000, 2000, 0xAA));
    w.Feed(GapdReport(0x83, 2000, 2000, 0xAA));
    EXPECT_EQ(Mouse(), (Log{"move 512,384", "ldown", "lup"}));
    EXPECT_TRUE(Host().empty());
}

// Every pen-tray code of both ranges names its key, on a board that has pen-tray keys; a board
// without them ignores the same reports.
TEST_F(GapdBoard, PenTrayKeyMap)
{
    const char* names[] = {"anew", "save", "prev", "next", "mous", "bpen", "rpen",
                           "lpen", "gpen", "eare", "cust", "cusp", "orient", "board"};
    const uint8_t codes[] = {0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9};
    for (bool handKeys : {true, false}) {
        for (int range = 0; range < 2; ++range) {
            for (int k = 0; k < 14; ++k) {
                const uint8_t code = range == 0 ? codes[k] : uint8_t(codes[k] - 0x20);
                SCOPED_TRACE(testing::Message() << "hand keys " << handKeys << " code " << std::hex << int(code));
                Probe<CQVBoardWorkGAPD>& w = Make(handKeys);
                w.Feed(GapdReport(code, 2000, 2000));
                if (handKeys) {
                    EXPECT_EQ(w.Sidekey()->GetPending(), names[k]);
                    EXPECT_EQ(Host(), Log{"event 3"}) << "the 500 ms window is armed";
                } else {
                    EXPECT_EQ(w.Sidekey()->GetPending(), "");
                    EXPECT_TRUE(Host().empty());
                }
                EXPECT_TRUE(Mouse().empty());
            }
        }
    }
    // Codes outside the map, and a report that fails its check, do nothing.
    Probe<CQVBoardWorkGAPD>& w = Make(true);
    Bytes bad = GapdReport(0xFA, 1, 1);
    bad[7] ^= 0x80;
    for (const Bytes& r : {GapdReport(0xF0, 1, 1), GapdReport(0xE0, 1, 1), GapdReport(0xD1, 1, 1), bad}) w.Feed(r);
    EXPECT_TRUE(Host().empty());
    EXPECT_EQ(w.Sidekey()->GetPending(), "");
}

TEST_F(GaBoard, PenTrayKeysGoOutWhenTheirWindowEnds)
{
    Probe<CQVBoardWorkGA>& w = Make(true);
    w.Feed(GaReport(0x81, 0, 0));  // not a key code on any board
    EXPECT_TRUE(Host().empty());

    // "board" starts the whiteboard application when its window ends.
    w.Feed(GaReport(0xF9, 0, 0));
    EXPECT_EQ(Host(), Log{"event 3"});
    WindowEnds();
    EXPECT_EQ(Host(), Log{"event 0"});

    // A pen key once: its word at the window's end; twice within the window: the double form.
    w.Feed(GaReport(0xFF, 0, 0));
    WindowEnds();
    EXPECT_EQ(Host(), (Log{"event 3", "udp bpen"}));
    w.Feed(GaReport(0xDF, 0, 0));
    clock.AdvanceMs(300);
    w.Feed(GaReport(0xFF, 0, 0));
    WindowEnds();
    EXPECT_EQ(Host(), (Log{"event 3", "udp bped"}));

    // "anew" then "save" 200 ms later: "anew" goes out at the second press.
    w.Feed(GaReport(0xFA, 0, 0));
    clock.AdvanceMs(200);
    w.Feed(GaReport(0xFB, 0, 0));
    EXPECT_EQ(Host(), (Log{"event 3", "udp anew", "event 3"}));
    WindowEnds();
    EXPECT_EQ(Host(), Log{"udp save"});
}

}  // namespace

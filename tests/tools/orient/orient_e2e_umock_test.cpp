// A calibration as a user makes it: the installed service works an emulated GA board, QVOrient is
// started and nine targets are chosen with the keyboard, the board is touched at each target's
// board point; the marks turn green, the tool closes, the grid is stored and applied. Another
// tool starting during a capture ends it and leaves the stored grid alone.
// A desktop user who is not root runs it too (tests/harness/desktop-user.sh).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/tooltest.h"
#include "../common/wxipc_wire.h"
#include "BoardEmulator.h"
#include "GaBoard.h"
#include "ConfigXML.h"
#include "qvtest.h"

// Last: Xlib defines short macro names.
#include "../common/xpointer.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

const std::string kService = tooltest::kInstall + "/QVBoardSVD";
const std::string kOrient = tooltest::kInstall + "/QVOrient";
constexpr int kWidth = 1024, kHeight = 768;

Bytes GaReport(bool down, int x, int y)
{
    return qvboards::GaReport(down ? qvboards::GA_PEN_DOWN : qvboards::GA_PEN_UP, x, y);
}

using tooltest::PointerPosition;

// Target k of nine on the screen: its centre pixel as the tool draws its mark and as the
// service's grid places it.
std::pair<int, int> TargetPixel(int k)
{
    return {static_cast<int>(0.04 * kWidth + (k / 3) * (0.92 * kWidth / 2)),
            static_cast<int>(0.04 * kHeight + (k % 3) * (0.92 * kHeight / 2))};
}

// Where the board is touched for target k.
std::pair<int, int> BoardPoint(int k)
{
    return {500 + 1200 * (k / 3), 400 + 1300 * (k % 3)};
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Grid {
    int dotNum = -1;
    std::vector<DoublePair> dots;
    bool operator==(const Grid& o) const
    {
        if (dotNum != o.dotNum || dots.size() != o.dots.size()) return false;
        for (size_t i = 0; i < dots.size(); ++i)
            if (dots[i].x != o.dots[i].x || dots[i].y != o.dots[i].y) return false;
        return true;
    }
};

Grid StoredGrid(const std::string& file)
{
    Grid g;
    CConfigXML cfg;
    cfg.Open(file.c_str());
    cfg.QueryInt("QVBoardWorkGAPD", "coordinate", "dotNum", &g.dotNum, -1);
    g.dots.resize(9);
    cfg.QueryDoublePairList("QVBoardWorkGAPD", "coordinate", "dot", 9, g.dots.data());
    cfg.Close();
    return g;
}

class OrientE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed programs: needs the sandbox";
        // The X server first, so that it knows nothing of the testbed.
        ASSERT_FALSE(qvtest::EnsureXvfb(kWidth, kHeight).empty());
        // A private copy of the configuration; a desktop user (not root) runs in an install of
        // its own already and calibrates the installed file.
        if (geteuid() == 0) {
            config.reset(new tooltest::PrivateConfig());
            ASSERT_TRUE(config->Ok());
        }
        tb.reset(new qvboards::Testbed);
        if (!tb->Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
    }
    void TearDown() override
    {
        EXPECT_EQ(service.Stop(), 0) << "a clean end on SIGTERM:\n" << service.Output();
    }

    // The samples the service averages per target, plus the one that completes it.
    int SamplesPerTarget()
    {
        int keep = 0;
        CConfigXML cfg;
        cfg.Open(configFile.c_str());
        cfg.QueryInt("QVBoardWorkGAPD", "Constants", "ORIENT_RECV_DATA_SIZE", &keep, 0);
        cfg.Close();
        return 8 + keep + 1;
    }

    void Touch(Board& board, std::pair<int, int> at, int samples)
    {
        for (int i = 0; i < samples; ++i) ASSERT_TRUE(board.SendReport(GaReport(true, at.first, at.second)));
        ASSERT_TRUE(board.SendReport(GaReport(false, at.first, at.second)));
    }

    // QVOrient with its dialog confirmed: the capture of nine targets has been asked for.
    void StartCapture(qvtest::Child& tool, const tooltest::Display& screen)
    {
        ASSERT_TRUE(tool.Start({kOrient}, screen.Env()));
        const std::string dialog = screen.WaitWindow("Ostrel GA MO Drivers");
        ASSERT_FALSE(dialog.empty()) << tool.Output();
        screen.KeysTo(dialog, "Return");
        ASSERT_TRUE(tool.WaitForOutput("0,  9\n", seconds(15))) << tool.Output();
        // The tool asks for the capture without waiting for the answer: a touch made before the
        // service has begun it is worked as an ordinary touch. The targets on the screen come
        // later than the request; a moment more covers a service slowed by the sanitizers.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return MarksAre(screen, 0); }, seconds(10)));
        std::this_thread::sleep_for(qvtest::Scaled(milliseconds(200)));
    }

    // The nine marks as the tool shows them when target `current` is the one to touch.
    static bool MarksAre(const tooltest::Display& screen, int current)
    {
        const tooltest::Rgb green{20, 170, 20}, red{220, 20, 20}, grey{128, 128, 128};
        tooltest::Screenshot shot(screen);
        for (int k = 0; k < 9; ++k) {
            const auto at = TargetPixel(k);
            const tooltest::Rgb want = k < current ? green : (k == current ? red : grey);
            if (!(shot.At(at.first, at.second) == want)) return false;
        }
        return true;
    }

    std::unique_ptr<tooltest::PrivateConfig> config;
    const std::string configFile = tooltest::kInstall + "/Config/config.xml";
    std::unique_ptr<qvboards::Testbed> tb;
    qvtest::Child service;
};

TEST_F(OrientE2eTest, NineTargetsCalibrateAnEmulatedGaBoard)
{
    ASSERT_TRUE(service.Start({kService}, {"LANG=en_US.UTF-8"}));
    ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", seconds(10))) << service.Output();
    Board board(*tb, qvboards::kGaHidBoard);
    ASSERT_TRUE(board.Plug());
    ASSERT_TRUE(service.WaitForOutput("[Server]board identified: type 0", seconds(10))) << service.Output();
    const std::string runType = "TYPE=\"QVBoardWorkGAPD\"";
    ASSERT_TRUE(qvtest::WaitUntil([&] { return qvtest::ReadFile(configFile).find(runType) != std::string::npos; },
                                  seconds(10)));
    const int samples = SamplesPerTarget();

    tooltest::Display screen(getenv("DISPLAY"), kWidth, kHeight);
    qvtest::Child tool;
    ASSERT_NO_FATAL_FAILURE(StartCapture(tool, screen));
    for (int k = 0; k < 9; ++k) {
        ASSERT_NO_FATAL_FAILURE(Touch(board, BoardPoint(k), samples));
        if (k == 8) break;
        ASSERT_TRUE(qvtest::WaitUntil([&] { return Count(tool.Output(), "in OrientPanel ChangeImage") == k + 1; },
                                      seconds(10)))
            << k << "\n" << tool.Output() << service.Output();
        if (k == 0 || k == 7) {
            EXPECT_TRUE(qvtest::WaitUntil([&] { return MarksAre(screen, k + 1); }, seconds(5))) << k;
        }
    }
    EXPECT_EQ(tool.Wait(seconds(15)), 0) << tool.Output();
    EXPECT_EQ(Count(tool.Output(), "Onadvise\n"), 9);

    // The grid is stored: nine board points, target by target.
    Grid grid;
    ASSERT_TRUE(qvtest::WaitUntil(
        [&] {
            grid = StoredGrid(configFile);
            return grid.dotNum == 9;
        },
        seconds(10)));
    for (int k = 0; k < 9; ++k) {
        EXPECT_DOUBLE_EQ(grid.dots[k].x, BoardPoint(k).first) << k;
        EXPECT_DOUBLE_EQ(grid.dots[k].y, BoardPoint(k).second) << k;
    }
    // ... and applied: touches land on the targets' pixels. (The handler pauses for a second
    // after the last target; touches made meanwhile wait in the board's line and are worked once
    // the grid is applied.)
    for (int k : {0, 4, 8}) {
        ASSERT_NO_FATAL_FAILURE(Touch(board, BoardPoint(k), 3));
        EXPECT_TRUE(qvtest::WaitUntil([&] { return PointerPosition() == TargetPixel(k); }, seconds(5)))
            << k << ": " << PointerPosition().first << "," << PointerPosition().second;
    }

    // A new capture, two targets in, when another tool starts: the capture ends, the tool
    // closes, the board is worked normally again and the stored grid stays.
    qvtest::Child again;
    ASSERT_NO_FATAL_FAILURE(StartCapture(again, screen));
    for (int k = 0; k < 2; ++k) {
        ASSERT_NO_FATAL_FAILURE(Touch(board, {3000 - 100 * k, 3000}, samples));
        ASSERT_TRUE(qvtest::WaitUntil(
            [&] { return Count(again.Output(), "in OrientPanel ChangeImage") == k + 1; }, seconds(10)))
            << again.Output();
    }
    wire::WireClient other(nullptr);
    ASSERT_TRUE(other.Connect(4869, "SideKey"));
    EXPECT_EQ(again.Wait(seconds(10)), 0) << again.Output();
    EXPECT_NE(again.Output().find("oNDisconnect()\n"), std::string::npos);
    for (int k : {4, 2}) {
        ASSERT_NO_FATAL_FAILURE(Touch(board, BoardPoint(k), samples));
        EXPECT_TRUE(qvtest::WaitUntil([&] { return PointerPosition() == TargetPixel(k); }, seconds(5)))
            << k << ": " << PointerPosition().first << "," << PointerPosition().second;
    }
    EXPECT_TRUE(StoredGrid(configFile) == grid);
}

}  // namespace

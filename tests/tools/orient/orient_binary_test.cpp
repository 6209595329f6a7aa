// The real QVOrient program in the sandbox: started as a user starts it, driven with xdotool,
// checked through its output, exit code, windows and screen, against a fake service or the real
// one.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../common/tooltest.h"
#include "../common/wxipc_wire.h"
#include "qvtest.h"

using namespace std::chrono;
using tooltest::Display;
using tooltest::Rgb;
using tooltest::Screenshot;

namespace {

const std::string kOrient = tooltest::kInstall + "/QVOrient";
const std::string kService = tooltest::kInstall + "/QVBoardSVD";
// The caption of QVOrient's dialog; StartTool counts the tool as up once a window with this name
// exists.
const char kTitle[] = "Ostrel GA MO Drivers";

// Mark-centre colours, compared exactly with screenshot pixels: red for the target to touch, grey
// for those still to come, green for those done.
const Rgb kRed{220, 20, 20}, kGrey{128, 128, 128}, kGreen{20, 170, 20};

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search restarts one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class OrientBinaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipped before the private configuration is made, so nothing is set up outside the
        // sandbox.
        if (!qvtest::InSandbox()) GTEST_SKIP() << "needs the sandbox";
        // Held until the fixture is destroyed, so the configuration stays in place for the whole
        // test.
        config.reset(new tooltest::PrivateConfig());
        ASSERT_TRUE(config->Ok());
    }

    std::unique_ptr<tooltest::PrivateConfig> config;

    // QVOrient started on a display; its dialog is up when this returns true.
    bool StartTool(qvtest::Child& tool, const Display& display, const std::string& lang = "en_US.UTF-8")
    {
        // False when the process cannot be started; otherwise true only if WaitWindow finds the
        // dialog's title, since it returns an empty name when no window appears.
        if (!tool.Start({kOrient}, display.Env(lang))) return false;
        return !display.WaitWindow(kTitle).empty();
    }
};

TEST_F(OrientBinaryTest, WithoutTheServiceTheToolWarnsInTheUsersLanguageAndEnds)
{
    // Each test passes a different first argument (20 to 26), so no two tests share a display.
    Display display(20, 1024, 768);
    const struct {
        const char* lang;
        const char* caption;
    } cases[] = {
        {"en_US.UTF-8", "Warning"},
        {"de_DE.UTF-8", "Warning"},  // no German catalog: English (US) is the fallback
        {"C.UTF-8", "Warning"},
    };
    // One display serves all three locales; each run must end before the next starts, or the
    // window list below would hold two windows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        qvtest::Child tool;
        ASSERT_TRUE(tool.Start({kOrient}, display.Env(c.lang)));
        const std::string box = display.WaitWindow(c.caption);
        ASSERT_FALSE(box.empty()) << tool.Output();
        // The warning is the only window: no stray box about locales or pictures.
        EXPECT_EQ(display.WindowNames(), std::vector<std::string>{c.caption});
        display.KeysTo(box, "Return");
        // Confirming the warning ends the tool with exit code 255.
        EXPECT_EQ(tool.Wait(seconds(10)), 255) << tool.Output();
        EXPECT_NE(tool.Output().find("Failed to make connection to server\n"), std::string::npos);
    }
}

TEST_F(OrientBinaryTest, TheDialogOpensWithoutStrayBoxesInEachLanguage)
{
    Display display(26, 1024, 768);
    wire::FakeService service;
    // The fake service listens on 4869, the port the tool uses when the configuration names none.
    ASSERT_TRUE(service.Start(4869));
    for (const char* lang : {"en_US.UTF-8", "de_DE.UTF-8", "C.UTF-8"}) {
        SCOPED_TRACE(lang);
        qvtest::Child tool;
        ASSERT_TRUE(StartTool(tool, display, lang)) << tool.Output();
        // Laid out: its size, centred on the screen.
        tooltest::Display::Geometry g;
        EXPECT_TRUE(qvtest::WaitUntil(
            [&] {
                g = display.WindowGeometry(display.WaitWindow(kTitle));
                // For a 350 x 220 dialog on 1024 x 768, the centred corner is (337, 274); one
                // pixel either way is allowed for rounding.
                return g.width == 350 && g.height == 220 && std::abs(g.x - (1024 - 350) / 2) <= 1 &&
                       std::abs(g.y - (768 - 220) / 2) <= 1;
            },
            seconds(10)))
            << g.x << "," << g.y << " " << g.width << "x" << g.height;
        EXPECT_EQ(display.WindowNames(), std::vector<std::string>{kTitle});
        // Dropping the connection closes the dialog, and the tool then exits with 0.
        service.Drop();
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    }
}

TEST_F(OrientBinaryTest, ASecondInstanceIsRefusedAndTheFirstStays)
{
    Display display(21, 1024, 768);
    wire::FakeService service;
    ASSERT_TRUE(service.Start(4869));
    qvtest::Child first;
    ASSERT_TRUE(StartTool(first, display)) << first.Output();

    qvtest::Child second;
    ASSERT_TRUE(second.Start({kOrient}, display.Env()));
    // The refused second instance shows a "Message" box and exits with 255 once it is confirmed.
    const std::string box = display.WaitWindow("Message");
    ASSERT_FALSE(box.empty()) << second.Output() << ::testing::PrintToString(display.WindowNames());
    display.KeysTo(box, "Return");
    EXPECT_EQ(second.Wait(seconds(10)), 255);
    EXPECT_TRUE(first.Running());
    EXPECT_FALSE(display.WaitWindow(kTitle, 1000).empty());
    // Only the first one ever reached the service.
    std::vector<std::string> log = service.Log();
    // The refusal happens before connecting, so only one "connect Orient" entry may appear in the
    // log.
    EXPECT_EQ(std::count(log.begin(), log.end(), "connect Orient"), 1);

    // Ctrl+Alt+I shows the web address; the dialog is untouched.
    display.KeysTo(display.WaitWindow(kTitle), "ctrl+alt+i");
    const std::string web = display.WaitWindow("Message");
    ASSERT_FALSE(web.empty());
    display.KeysTo(web, "Return");
    EXPECT_TRUE(display.WaitNoWindow("Message"));
    EXPECT_TRUE(first.Running());

    // The service dropping the tool closes it.
    service.Drop();
    EXPECT_EQ(first.Wait(seconds(10)), 0) << first.Output();
    EXPECT_NE(first.Output().find("oNDisconnect()\n"), std::string::npos);
}

// The centre pixel of target k's mark, from the grid rule and the mark's whole-pixel corner.
std::pair<int, int> MarkCentre(int k, int count, int width, int height)
{
    // Rows and columns come from the count: 4 gives 2 x 2, 12 gives 3 rows by 4 columns, 20 gives
    // 4 by 5, and any other count gives 3 x 3.
    const int rows = count == 4 ? 2 : (count == 20 ? 4 : 3);
    const int columns = count == 4 ? 2 : (count == 12 ? 4 : (count == 20 ? 5 : 3));
    // Targets run down a column first: for nine targets, k = 4 lies in column 1, row 1.
    const int c = k / rows, r = k % rows;
    const double x = 0.04 * width + c * (0.92 * width / (columns - 1));
    const double y = 0.04 * height + r * (0.92 * height / (rows - 1));
    // The mark is 30 pixels wide and its corner is truncated, so the centre is truncated too: for
    // k = 0 on 1024 x 768, x = 40.96 and y = 30.72 give a corner of (25, 15) and a centre of (40,
    // 30).
    return {static_cast<int>(x - 15) + 15, static_cast<int>(y - 15) + 15};
}

TEST_F(OrientBinaryTest, NineTargetsTurnGreenOnScreenAndTheLastNoticeEndsTheTool)
{
    const struct {
        int display, width, height;
    } screens[] = {{22, 1920, 1080}, {23, 1024, 768}};
    for (const auto& s : screens) {
        SCOPED_TRACE(s.width);
        Display display(s.display, s.width, s.height);
        // A snapshot taken before the tool runs; it is compared with the file after the run to
        // show the tool wrote nothing.
        const std::string config = qvtest::ReadFile(tooltest::kInstall + "/Config/config.xml");
        wire::FakeService service;
        ASSERT_TRUE(service.Start(4869));
        qvtest::Child tool;
        ASSERT_TRUE(StartTool(tool, display)) << tool.Output();
        // OK has the focus: Return asks for the nine targets of the standard choice.
        display.KeysTo(display.WaitWindow(kTitle), "Return");
        ASSERT_TRUE(service.WaitForLog("startadvise 9", 10000)) << tool.Output();
        // Waited for only after the service has logged the request, so the tool's "0,  9" line
        // means the capture of nine was asked for.
        ASSERT_TRUE(tool.WaitForOutput("0,  9\n", seconds(10)));

        // A bool form for WaitUntil to poll; expectMarks below repeats the check with one failure
        // message per mark.
        auto marksAre = [&](int current) {
            Screenshot shot(display);
            for (int k = 0; k < 9; ++k) {
                const auto at = MarkCentre(k, 9, s.width, s.height);
                if (!(shot.At(at.first, at.second) == (k < current ? kGreen : (k == current ? kRed : kGrey))))
                    return false;
            }
            return true;
        };
        auto expectMarks = [&](int current) {
            Screenshot shot(display);
            ASSERT_TRUE(shot.Ok());
            for (int k = 0; k < 9; ++k) {
                const auto at = MarkCentre(k, 9, s.width, s.height);
                const Rgb want = k < current ? kGreen : (k == current ? kRed : kGrey);
                EXPECT_EQ(shot.At(at.first, at.second), want) << "mark " << k << " after " << current;
            }
        };
        // The last mark turning grey means the target window has been drawn, so the full check
        // below does not race the painting.
        ASSERT_TRUE(qvtest::WaitUntil(
            [&] {
                Screenshot shot(display);
                const auto at = MarkCentre(8, 9, s.width, s.height);
                return shot.At(at.first, at.second) == kGrey;
            },
            seconds(10)));
        expectMarks(0);

        // Something other than "fin" moves nothing.
        service.Notice("9", std::string("12\0", 4));
        ASSERT_TRUE(tool.WaitForOutput("Onadvise\n", seconds(10)));
        for (int n = 1; n < 9; ++n) {
            service.Notice("9", std::string("fin\0", 4));
            ASSERT_TRUE(qvtest::WaitUntil([&] { return Count(tool.Output(), "in OrientPanel ChangeImage") == n; },
                                          seconds(10)));
            // The screen is compared only after the first and the eighth notice; the ChangeImage
            // count covers the rest.
            if (n == 1 || n == 8) {
                EXPECT_TRUE(qvtest::WaitUntil([&] { return marksAre(n); }, seconds(10)));
                expectMarks(n);
            }
        }
        // The ninth "fin" completes the grid and ends the tool with exit code 0.
        service.Notice("9", std::string("fin\0", 4));
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
        EXPECT_NE(tool.Output().find("8,  9\npanel1\npanel2\n"), std::string::npos) << tool.Output();
        // Ten notices in all: the "12" one and nine "fin" ones.
        EXPECT_EQ(Count(tool.Output(), "Onadvise\n"), 10);
        // The tool asked for the capture once and ended it by leaving.
        EXPECT_TRUE(service.WaitForLog("disconnect", 5000));
        std::vector<std::string> log = service.Log();
        // No stop request appears: the capture ends only when the tool disconnects.
        EXPECT_EQ(log, (std::vector<std::string>{"connect Orient", "startadvise 9", "disconnect"}));
        // The tool writes nothing: the service stores the calibration.
        EXPECT_EQ(qvtest::ReadFile(tooltest::kInstall + "/Config/config.xml"), config);
    }
}

TEST_F(OrientBinaryTest, EscapeClosesTheTargetWindowAndTheTool)
{
    Display display(24, 1024, 768);
    wire::FakeService service;
    ASSERT_TRUE(service.Start(4869));
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display)) << tool.Output();
    display.KeysTo(display.WaitWindow(kTitle), "Return");
    ASSERT_TRUE(service.WaitForLog("startadvise 9", 10000));
    ASSERT_TRUE(tool.WaitForOutput("0,  9\n", seconds(10)));
    // The target window covers the screen once its first mark shows.
    const auto first = MarkCentre(0, 9, 1024, 768);
    // A red first mark shows the target window covers the screen before Escape is sent.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Screenshot(display).At(first.first, first.second) == kRed; },
                                  seconds(10)));
    ASSERT_TRUE(display.MovePointer(500, 400));
    display.X("key Escape");
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    EXPECT_TRUE(service.WaitForLog("disconnect", 5000));
    // Escape leaves the same log as completing the capture: connect, one request, disconnect.
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect Orient", "startadvise 9", "disconnect"}));
}

TEST_F(OrientBinaryTest, AgainstTheRealServiceWithoutABoard)
{
    Display display(25, 1024, 768);
    qvtest::Child svd;
    ASSERT_TRUE(svd.Start({kService}, display.Env()));
    // Up to 15 seconds for the real service to open its port.
    ASSERT_TRUE(qvtest::WaitUntil([] { return !tooltest::Listeners(4869).empty(); }, seconds(15))) << svd.Output();
    // Reachable from this machine only.
    for (const std::string& local : tooltest::Listeners(4869))
        EXPECT_TRUE(local.find("%lo:") != std::string::npos || local.rfind("127.0.0.1:", 0) == 0) << local;

    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display)) << tool.Output() << svd.Output();
    // No board: the service refuses the capture; the target window opens all the same.
    display.KeysTo(display.WaitWindow(kTitle), "Return");
    // Without a board the service refuses the capture, but the tool still prints its first-target
    // line and keeps running.
    ASSERT_TRUE(tool.WaitForOutput("0,  9\n", seconds(10)));
    EXPECT_TRUE(tool.Running());

    // Another tool connecting closes this one.
    wire::WireClient other(nullptr);
    // A client connecting under another tool's name makes the service close the Orient connection.
    ASSERT_TRUE(other.Connect(4869, "SideKey"));
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    EXPECT_NE(tool.Output().find("oNDisconnect()\n"), std::string::npos);
    // With no board, the service refuses this client's capture request too.
    EXPECT_EQ(other.StartAdvise("0"), wire::FAIL);

    // And a tool is closed when the service ends.
    qvtest::Child again;
    ASSERT_TRUE(StartTool(again, display)) << again.Output();
    // Starting QVOrient again closes the other client, by the same rule that closed the first
    // tool.
    EXPECT_TRUE(other.WaitClosed());
    // Stop ends the service with SIGTERM; exit code 0 is expected.
    EXPECT_EQ(svd.Stop(), 0) << "a clean end on SIGTERM:\n" << svd.Output();
    EXPECT_EQ(again.Wait(seconds(10)), 0) << again.Output();
    EXPECT_NE(again.Output().find("oNDisconnect()\n"), std::string::npos);
}

}  // namespace

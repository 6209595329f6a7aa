// The real QVSideKey program in the sandbox: started as a user starts it, driven with xdotool,
// checked through its output, exit code, windows and screen, against a fake service, with
// configuration fixtures of each kind of board.
#include <sys/mount.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../common/toolfixture.h"
#include "ConfigXML.h"
#include "SideKeyWin.h"
#include "qvtest.h"

using namespace std::chrono;
using tooltest::Clean;
using tooltest::Count;
using tooltest::Display;
using tooltest::HoldEscape;
using tooltest::Rgb;
using tooltest::Screenshot;

namespace {

const std::string kSideKey = tooltest::kInstall + "/QVSideKey";
const char kTitle[] = "Soft shortcut key setup";
// The two flags differ only in Enable_Soft_Sidekey, the switch the dialog shows.
const char kFlagOff[] = R"(<Flag Is_Had_Hand="0" Enable_Soft_Sidekey="0" bKeyPen="0" />)";
const char kFlagOn[] = R"(<Flag Is_Had_Hand="0" Enable_Soft_Sidekey="1" bKeyPen="0" />)";

// KeysShow compares a centre pixel with these exactly, so they must match the colours the tool
// paints for a waiting, current and done key.
const Rgb kWaiting{128, 128, 128}, kCurrent{230, 110, 0}, kDone{20, 150, 60};

std::string Config(const std::string& type, const std::string& flag = kFlagOff)
{
    // Every fixture carries an empty HOTKEY element; the type picks the section and the flag
    // defaults to the switch off.
    return tooltest::ConfigXml(type, {flag, "<HOTKEY />"});
}

int ReadFlag(const std::string& path, const std::string& section, const char* attribute)
{
    int value = -1;
    CConfigXML config;
    config.Open(path.c_str());
    // Tests compare the result only with 0 and 1, so a missing attribute or file fails the check
    // whichever fallback comes back.
    config.QueryInt(section.c_str(), "Flag", attribute, &value, -2);
    config.Close();
    return value;
}

// The centre pixel of key k's icon on a width x height screen: its top-left corner plus 17.
std::pair<int, int> IconCentre(int k, int width, int height)
{
    double points[kSideKeySlots][2];
    // The positions depend on the screen size, so the same width and height as the display must be
    // given; a corner at (100, 200) samples pixel (117, 217).
    SideKeyIconPositions(width, height, points);
    const wxPoint corner = SideKeyIconCorner(points[k]);
    return {corner.x + 17, corner.y + 17};
}

class SideKeyBinaryTest : public tooltest::FakeServiceToolTest {
protected:
    SideKeyBinaryTest() : FakeServiceToolTest(kSideKey, kTitle) {}

    void Keys(const Display& display, const std::string& keys) { FakeServiceToolTest::Keys(display, keys); }

    // From the switch, which has the focus at start, to the pairing button and press it.
    void StartPairing(const Display& display) { Keys(display, "Tab Tab Tab space"); }

    // The tool's pairing window, covering the screen; empty when it does not show.
    static std::string PairingWindow(const Display& display, qvtest::Child& tool)
    {
        std::string found;
        // Polls for up to 20 seconds and returns empty if no window of the tool's process covers
        // the screen.
        qvtest::WaitUntil(
            [&] {
                for (const std::string& id : display.WindowsOf(tool.Pid())) {
                    const auto g = display.WindowGeometry(id);
                    // The window must start at or beyond the top-left corner and be at least the
                    // screen's size, yet at most 2 pixels larger, so a frame border is tolerated
                    // but a larger window is not.
                    if (g.x <= 0 && g.y <= 0 && g.width >= display.Width() && g.height >= display.Height() &&
                        g.width <= display.Width() + 2 && g.height <= display.Height() + 2) {
                        found = id;
                        return true;
                    }
                }
                return false;
            },
            seconds(20));
        return found;
    }

    // Every key icon on screen shows its state: keys before current done, current highlighted,
    // the rest waiting; keys past count not shown at all.
    static bool KeysShow(const Display& display, int current, int count)
    {
        Screenshot shot(display);
        // A failed screenshot counts as a mismatch, so callers that wait simply retry.
        if (!shot.Ok()) return false;
        for (int k = 0; k < kSideKeySlots; ++k) {
            const auto at = IconCentre(k, display.Width(), display.Height());
            const Rgb seen = shot.At(at.first, at.second);
            if (k >= count) {
                // Past count, any state colour means an icon is drawn for a slot the board does
                // not have.
                if (seen == kWaiting || seen == kCurrent || seen == kDone) return false;
                continue;
            }
            // With current 1 and count 28, key 0 must be done, key 1 current and keys 2 to 27
            // waiting.
            if (!(seen == (k < current ? kDone : (k == current ? kCurrent : kWaiting)))) return false;
        }
        return true;
    }
};

TEST_F(SideKeyBinaryTest, PairingAsksForTheKeysOfTheBoardTypeAfterSavingTheSwitch)
{
    Display display(30, 1024, 768);
    const struct {
        std::string type, flag;
        std::vector<std::string> log;
    } cases[] = {
        {"QVBoardWorkHE", kFlagOn, {"connect SideKey", "startadvise 14"}},
        {"QVBoardWorkVUX", kFlagOff, {"connect SideKey", "startadvise -1", "stopadvise -1", "startadvise 28"}},
        {"QVBoardWorkGAPD", kFlagOff, {"connect SideKey", "startadvise -1", "stopadvise -1", "startadvise 28"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        service.ClearLog();
        qvtest::Child tool;
        ASSERT_TRUE(StartTool(tool, display, Config(c.type, c.flag))) << tool.Output();
        // The dialog is centred on the screen.
        const auto g = display.WindowGeometry(display.WaitWindow(kTitle));
        EXPECT_NEAR(g.x, (1024 - g.width) / 2, 1);
        EXPECT_NEAR(g.y, (768 - g.height) / 2, 1);
        // The switch has the focus at start, so space ticks it without any Tab.
        if (c.flag == kFlagOff) Keys(display, "space");  // tick the switch
        StartPairing(display);
        // Waits for the last expected entry before comparing the whole log, so a slower service
        // cannot make the log look short.
        ASSERT_TRUE(service.WaitForLog(c.log.back(), 10000)) << tool.Output();
        ASSERT_FALSE(PairingWindow(display, tool).empty());
        EXPECT_EQ(service.Log(), c.log);
        // The switch is written to the file before pairing begins, also in the cases that started
        // with it off.
        EXPECT_EQ(ReadFlag(config->File(), c.type, "Enable_Soft_Sidekey"), 1);
        // The dialog hides while the keys are paired.
        EXPECT_TRUE(display.WaitNoWindow(kTitle));
        HoldEscape(display);
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
        // The tool prints aa followed by the board type it read.
        EXPECT_NE(tool.Output().find("aa\nworkType:" + c.type + "\n"), std::string::npos) << tool.Output();
        EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
    }
}

TEST_F(SideKeyBinaryTest, OkSavesTheKeyFourChoiceOrNothingAtAll)
{
    Display display(31, 1024, 768);
    // A VUX board whose key 4 is the eraser: the blue pen and OK.
    {
        qvtest::Child tool;
        const std::string eraser = R"(<Flag Is_Had_Hand="0" Enable_Soft_Sidekey="0" bKeyPen="1" />)";
        ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkVUX", eraser))) << tool.Output();
        // The radio group comes after the switch, OK and Cancel; OK is two steps back.
        Keys(display, "Tab Tab Tab Left shift+Tab shift+Tab space");
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
        ASSERT_TRUE(service.WaitForLog("stopadvise -1", 5000));
        EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect SideKey", "startadvise -1", "stopadvise -1",
                                                           "disconnect"}));
        // bKeyPen, stored as 1, must now read 0 while the switch stays off.
        EXPECT_EQ(ReadFlag(config->File(), "QVBoardWorkVUX", "bKeyPen"), 0);
        EXPECT_EQ(ReadFlag(config->File(), "QVBoardWorkVUX", "Enable_Soft_Sidekey"), 0);
    }
    // Nothing changed: OK leaves the file byte for byte and asks nothing.
    service.ClearLog();
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkGAPD"))) << tool.Output();
    // From the switch, one Tab reaches OK.
    Keys(display, "Tab space");
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    ASSERT_TRUE(service.WaitForLog("disconnect", 5000));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect SideKey", "disconnect"}));
    // The file must be byte for byte what was written, so OK with nothing changed must not rewrite
    // it.
    EXPECT_EQ(qvtest::ReadFile(config->File()), Config("QVBoardWorkGAPD"));
}

TEST_F(SideKeyBinaryTest, ASwitchThatCannotBeSavedIsToldAndTheDialogStays)
{
    Display display(37, 1024, 768);
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkGAPD"))) << tool.Output();
    // The switch ticked, then OK.
    ExpectSaveRefused(tool, display, [&] { Keys(display, "space Tab space"); }, {"connect SideKey"});
}

TEST_F(SideKeyBinaryTest, BoardsWithoutSoftKeysAndMissingTypesAreRefused)
{
    Display display(32, 1024, 768);
    const struct {
        std::string type, flag;
        bool opens;
    } cases[] = {
        {"QVBoardWorkVU", R"(<Flag Is_Had_Hand="1" Enable_Soft_Sidekey="1" />)", false},
        {"QVBoardWorkVU", R"(<Flag Enable_Soft_Sidekey="1" />)", true},
        {"", "", false},
        {std::string(40, 'Q'), kFlagOff, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + c.flag);
        service.ClearLog();
        qvtest::WriteFile(config->File(), Config(c.type, c.flag));
        qvtest::Child tool;
        ASSERT_TRUE(tool.Start({kSideKey}, display.Env()));
        const std::string window = display.WaitWindow(c.opens ? kTitle : "Warning");
        ASSERT_FALSE(window.empty()) << tool.Output();
        EXPECT_EQ(display.WindowNames().size(), 1u);
        // A cut type name is never used: the line shows what was read.
        const std::string read = c.type.size() < 30 ? c.type : "";
        EXPECT_NE(tool.Output().find("workType:" + read + "\n"), std::string::npos) << tool.Output();
        if (c.opens) {
            // With the dialog open, a service drop ends the tool with exit code 0 and the
            // oNDisconnect line.
            service.Drop();
            EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
            EXPECT_NE(tool.Output().find("oNDisconnect()\n"), std::string::npos);
        } else {
            tooltest::KeysInto(display, window, "Return");
            // A refused board ends with exit code 255 after the warning is closed with Return.
            EXPECT_EQ(tool.Wait(seconds(10)), 255) << tool.Output();
            // The connection was made, and nothing asked.
            const std::vector<std::string> log = service.Log();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.front(), "connect SideKey");
            // Counting lines that contain advise covers both startadvise and stopadvise.
            EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                    [](const std::string& l) { return l.find("advise") != std::string::npos; }),
                      0);
        }
        // Whether refused or opened, the configuration file is left untouched.
        EXPECT_EQ(qvtest::ReadFile(config->File()), Config(c.type, c.flag));
        EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
    }
}

TEST_F(SideKeyBinaryTest, TwentyEightKeysPairOnScreenOneNoticeAtATime)
{
    Display display(33, 1024, 768);
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkGAPD", kFlagOn))) << tool.Output();
    StartPairing(display);
    ASSERT_TRUE(service.WaitForLog("startadvise 28", 10000)) << tool.Output();
    ASSERT_FALSE(PairingWindow(display, tool).empty());
    ASSERT_TRUE(qvtest::WaitUntil([&] { return KeysShow(display, 0, 28); }, seconds(10)));

    // A live size or any other text moves nothing.
    service.Notice("28", std::string("42\0\0", 4));
    service.Notice("28", std::string("abc\0", 4));
    // Both notices are counted as Onadvise lines; the 200 ms pause gives time for any repaint
    // before the icons are checked unchanged.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Count(tool.Output(), "Onadvise\n") == 2; }, seconds(10)));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(KeysShow(display, 0, 28));

    // The count includes the 2 earlier notices, so after n fin notices it is 2 + n; the icons are
    // checked after keys 1, 14 and 27.
    for (int n = 1; n < 28; ++n) {
        service.Notice("28", std::string("fin\0", 4));
        ASSERT_TRUE(qvtest::WaitUntil([&] { return Count(tool.Output(), "Onadvise\n") == 2 + n; }, seconds(10)));
        if (n == 1 || n == 14 || n == 27) {
            // After 14, key 13 is done and the right column's first key is the one to touch.
            EXPECT_TRUE(qvtest::WaitUntil([&] { return KeysShow(display, n, 28); }, seconds(5))) << n;
        }
    }
    // The last key ends the tool; a notice and a drop arriving meanwhile reach nothing.
    service.Notice("28", std::string("fin\0", 4));
    service.Notice("28", std::string("fin\0", 4));
    service.Drop();
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
    // No stopadvise or disconnect appears after the last key, only the drop.
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect SideKey", "startadvise 28", "drop"}));
    // The switch was already on, so the file must stay as written.
    EXPECT_EQ(qvtest::ReadFile(config->File()), Config("QVBoardWorkGAPD", kFlagOn));
}

TEST_F(SideKeyBinaryTest, FourteenKeysShowOneColumnAndTheFourteenthEndsTheTool)
{
    Display display(34, 1024, 768);
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkHE", kFlagOn))) << tool.Output();
    StartPairing(display);
    ASSERT_TRUE(service.WaitForLog("startadvise 14", 10000)) << tool.Output();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return KeysShow(display, 0, 14); }, seconds(10)));
    for (int n = 1; n < 14; ++n) {
        service.Notice("14", std::string("fin\0", 4));
        // Here only fin notices are sent, so the Onadvise count equals n.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return Count(tool.Output(), "Onadvise\n") == n; }, seconds(10)));
    }
    // After 13 notices the last key is current and the tool must still be running until the 14th.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return KeysShow(display, 13, 14); }, seconds(5)));
    EXPECT_TRUE(tool.Running());
    service.Notice("14", std::string("fin\0", 4));
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
}

TEST_F(SideKeyBinaryTest, EscapeHeldClosesTheDialogUnsavedOrEndsAPairing)
{
    Display display(35, 1024, 768);
    {
        // The switch ticked, then Escape: nothing saved.
        qvtest::Child tool;
        ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkGAPD"))) << tool.Output();
        // Ticking the switch and then holding Escape must save nothing and ask nothing.
        Keys(display, "space");
        HoldEscape(display);
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
        ASSERT_TRUE(service.WaitForLog("disconnect", 5000));
        EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect SideKey", "disconnect"}));
        EXPECT_EQ(qvtest::ReadFile(config->File()), Config("QVBoardWorkGAPD"));
    }
    service.ClearLog();
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkGAPD", kFlagOn))) << tool.Output();
    StartPairing(display);
    ASSERT_TRUE(service.WaitForLog("startadvise 28", 10000)) << tool.Output();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return KeysShow(display, 0, 28); }, seconds(10)));
    service.Notice("28", std::string("fin\0", 4));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return KeysShow(display, 1, 28); }, seconds(10)));
    // Other keys do nothing.
    display.X("mousemove 512 384");
    display.X("key a Return Tab space");
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(tool.Running());
    EXPECT_TRUE(KeysShow(display, 1, 28));
    HoldEscape(display);
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    ASSERT_TRUE(service.WaitForLog("disconnect", 5000));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect SideKey", "startadvise 28", "disconnect"}));
    EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
}

TEST_F(SideKeyBinaryTest, AMissingPictureLeavesAnEmptyIconAndNoErrorWindow)
{
    // The pictures of this sandbox without the current picture of the first key.
    char tmpl[] = "/tmp/qvres.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string res = tooltest::kInstall + "/Res";
    // The sandbox's pictures are copied to a temporary folder whose copy of NewPage2.bmp is then
    // removed.
    tooltest::Shell("cp -a '" + res + "/.' '" + std::string(tmpl) + "/'");
    ASSERT_EQ(unlink((std::string(tmpl) + "/sidekey_res/NewPage2.bmp").c_str()), 0);
    // A bind mount shows the copy in place of the install's Res folder without changing the
    // install itself.
    ASSERT_EQ(mount(tmpl, res.c_str(), nullptr, MS_BIND, nullptr), 0);

    Display display(36, 1024, 768);
    qvtest::Child tool;
    // The start result is kept so the unmount and removal below run even when the tool did not
    // start; the assertion comes only after them.
    const bool started = StartTool(tool, display, Config("QVBoardWorkGAPD", kFlagOn));
    if (started) {
        StartPairing(display);
        EXPECT_TRUE(service.WaitForLog("startadvise 28", 10000)) << tool.Output();
        EXPECT_FALSE(PairingWindow(display, tool).empty());
        // Key 1 waits as usual; key 0 shows no picture at all.
        EXPECT_TRUE(qvtest::WaitUntil(
            [&] {
                Screenshot shot(display);
                const auto key0 = IconCentre(0, 1024, 768), key1 = IconCentre(1, 1024, 768);
                const Rgb empty = shot.At(key0.first, key0.second);
                // Key 0's centre must not show the current colour and must equal the pixel 40 to
                // its left, so no icon is drawn there.
                return shot.At(key1.first, key1.second) == kWaiting && !(empty == kCurrent) &&
                       empty == shot.At(key0.first - 40, key0.second);
            },
            seconds(10)));
        // No window but the nameless pairing window.
        EXPECT_TRUE(display.WindowNames().empty()) << ::testing::PrintToString(display.WindowNames());
        service.Notice("28", std::string("fin\0", 4));
        EXPECT_TRUE(qvtest::WaitUntil(
            [&] {
                Screenshot shot(display);
                const auto key0 = IconCentre(0, 1024, 768);
                // After one fin, key 0 shows the done colour, so only the removed picture is
                // missing.
                return shot.At(key0.first, key0.second) == kDone;
            },
            seconds(10)));
        HoldEscape(display);
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    }
    // MNT_DETACH detaches the mount at once even if files under it are still open.
    umount2(res.c_str(), MNT_DETACH);
    tooltest::Shell("rm -rf '" + std::string(tmpl) + "'");
    ASSERT_TRUE(started) << tool.Output();
}

}  // namespace

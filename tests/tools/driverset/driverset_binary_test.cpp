// The real QVDriverSet program in the sandbox: started as a user starts it, driven with xdotool
// only, checked through its output, exit code, windows and the configuration file, against a
// fake service.
#include <sys/mount.h>

#include <string>
#include <thread>
#include <vector>

#include "../common/toolfixture.h"
#include "ConfigXML.h"
#include "qvtest.h"

using namespace std::chrono;
using tooltest::Clean;
using tooltest::Display;

namespace {

const std::string kDriverSet = tooltest::kInstall + "/QVDriverSet";
const char kTitle[] = "Touch recognition settings";
const char kMO[] = "QVBoardWorkMO";
const char kSettings[] = R"(<DriverSet VALUE1_T="30" VALUE2_T="90" GESTURE_T="0" OLD_VALUE1_T="40" OLD_VALUE2_T="100" />)";

std::string Config(const std::string& type, const std::string& settings = kSettings)
{
    return tooltest::ConfigXml(type, {"<Flag Is_Had_Hand=\"0\" />", settings});
}

// The file as the store leaves it after the tool's OK with these values.
std::string Written(const std::string& xml, int value1, int value2, int gesture)
{
    // mkstemp makes a unique file and leaves it open; only its name is needed here, so the
    // descriptor is closed at once.
    char tmpl[] = "/tmp/qvwritten.XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return "";
    close(fd);
    qvtest::WriteFile(tmpl, xml);
    // Each value goes through its own Open, SetInt, Save and Close. The expected text then comes
    // from CConfigXML's own formatting, not from a hand-written string.
    for (auto [attribute, value] : {std::pair<const char*, int>{"VALUE1_T", value1}, {"VALUE2_T", value2},
                                    {"GESTURE_T", gesture}}) {
        CConfigXML config;
        config.Open(tmpl);
        config.SetInt(kMO, "DriverSet", attribute, value);
        config.Save();
        config.Close();
    }
    const std::string out = qvtest::ReadFile(tmpl);
    unlink(tmpl);
    return out;
}

// The middle of the dialog's white test area on the screen: the first long run of white pixels
// of the window, a little below it.
bool FindTestArea(const Display& display, const std::string& window, int* x, int* y)
{
    // The geometry is read before the screenshot, so both describe the same placement of the
    // window.
    const Display::Geometry g = display.WindowGeometry(window);
    tooltest::Screenshot shot(display);
    if (!shot.Ok()) return false;
    const tooltest::Rgb white{255, 255, 255};
    for (int row = g.y; row < g.y + g.height; ++row) {
        int run = 0;
        for (int col = g.x; col < g.x + g.width; ++col) {
            // Any pixel that is not white resets the run. A run therefore counts only unbroken
            // white pixels in one row.
            run = shot.At(col, row) == white ? run + 1 : 0;
            // Suppose a run starts at column 100. It reaches 120 at column 219, which gives x =
            // 219 - 60 = 159, the run's middle, and y = row + 60.
            if (run == 120) {
                *x = col - 60;
                *y = row + 60;
                return true;
            }
        }
    }
    return false;
}

// Keys from the start of the dialog, the focus on the test area. Tab goes round Clear, Restore,
// OK, Cancel, Apply, the check box and the test area.
const char kToCheck[] = "Tab Tab Tab Tab Tab Tab";
// From the check box, Tab reaches the test area, then Clear, then Restore. kToCheck's six Tabs go
// from the test area through Clear, Restore, OK, Cancel and Apply to the check box.
const char kCheckToRestore[] = "Tab Tab Tab";
// From the test area, four Tabs pass Clear, Restore and OK and land on Cancel.
const char kStartCancel[] = "Tab Tab Tab Tab space";

class DriverSetBinaryTest : public tooltest::FakeServiceToolTest {
protected:
    DriverSetBinaryTest() : FakeServiceToolTest(kDriverSet, kTitle) {}

    // The tool's requests so far, without the connection's own lines.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> out;
        // rfind with position 0 is a prefix test. Lines such as "connect DriversSet" are dropped.
        for (const std::string& line : service.Log())
            if (line.rfind("startadvise", 0) == 0 || line.rfind("stopadvise", 0) == 0) out.push_back(line);
        return out;
    }
};

TEST_F(DriverSetBinaryTest, OnlyThePressureBoardOpensTheDialog)
{
    Display display(50, 1024, 768);
    // Only the exact kMO type opens the dialog. kMO with a suffix, an empty type and kMO followed
    // by another name each get the message box instead.
    for (const std::string type : {"QVBoardWorkMOD", "", "QVBoardWorkMOQVBoardWork1"}) {
        SCOPED_TRACE(type);
        service.ClearLog();
        qvtest::WriteFile(config->File(), Config(type));
        qvtest::Child tool;
        ASSERT_TRUE(tool.Start({kDriverSet}, display.Env()));
        const std::string box = display.WaitWindow("Message");
        ASSERT_FALSE(box.empty()) << tool.Output();
        EXPECT_EQ(display.WindowNames(), std::vector<std::string>{"Message"});
        tooltest::KeysInto(display, box, "Return");
        // Declining the board ends the tool with 255. The service still saw the connection but no
        // advise requests, and the file keeps its bytes.
        EXPECT_EQ(tool.Wait(seconds(10)), 255) << tool.Output();
        EXPECT_EQ(service.Log().front(), "connect DriversSet");
        EXPECT_TRUE(Requests().empty());
        EXPECT_NE(tool.Output().find("aa\n"), std::string::npos);
        EXPECT_EQ(qvtest::ReadFile(config->File()), Config(type));
        EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
    }
}

TEST_F(DriverSetBinaryTest, CancelLeavesTheFileAndRestoreWithOkStoresTheDefaults)
{
    Display display(51, 1024, 768);
    const std::string before = Config(kMO);
    {
        qvtest::Child tool;
        ASSERT_TRUE(StartTool(tool, display, before)) << tool.Output();
        // Centred on the screen.
        const Display::Geometry g = display.WindowGeometry(display.WaitWindow(kTitle));
        // Half of the 1024 x 768 screen, with two pixels of slack for rounding.
        EXPECT_NEAR(g.x + g.width / 2, 512, 2);
        EXPECT_NEAR(g.y + g.height / 2, 384, 2);
        ASSERT_TRUE(service.WaitForLog("startadvise data", 5000));
        EXPECT_NE(tool.Output().find("ok\n"), std::string::npos) << tool.Output();
        // Recognition on, then Cancel.
        Keys(display, std::string(kToCheck) + " space " + kCheckToRestore + " Tab Tab space");
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
        // Cancel stops the data advise and sends no save.
        EXPECT_EQ(Requests(), (std::vector<std::string>{"startadvise data", "stopadvise data"}));
        EXPECT_EQ(qvtest::ReadFile(config->File()), before);
        EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
    }
    service.ClearLog();
    {
        qvtest::Child tool;
        ASSERT_TRUE(StartTool(tool, display, before)) << tool.Output();
        // Recognition on, Restore, OK.
        Keys(display, std::string(kToCheck) + " space " + kCheckToRestore + " space Tab space");
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
        // The service logs on its own, so this waits for the save line instead of racing its log
        // after the tool has exited.
        ASSERT_TRUE(service.WaitForLog("startadvise save", 5000));
        EXPECT_EQ(Requests(),
                  (std::vector<std::string>{"startadvise data", "stopadvise data", "startadvise save"}));
        // Restore copies OLD_VALUE1_T and OLD_VALUE2_T (40 and 100) into the live values.
        // GESTURE_T becomes 1 because the check box was turned on.
        EXPECT_EQ(qvtest::ReadFile(config->File()), Written(before, 40, 100, 1));
        EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
    }
}

TEST_F(DriverSetBinaryTest, SettingsThatCannotBeSavedAreToldAndTheDialogStays)
{
    Display display(54, 1024, 768);
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config(kMO))) << tool.Output();
    ASSERT_TRUE(service.WaitForLog("startadvise data", 5000));
    // Recognition on, then OK: the live sizes stay on.
    ExpectSaveRefused(
        tool, display, [&] { Keys(display, std::string(kToCheck) + " space " + kCheckToRestore + " Tab space"); },
        {"connect DriversSet", "startadvise data"});
}

TEST_F(DriverSetBinaryTest, AServiceDropEndsTheTool)
{
    Display display(52, 1024, 768);
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config(kMO))) << tool.Output();
    ASSERT_TRUE(service.WaitForLog("startadvise data", 5000));
    // The length 3 keeps the trailing NUL byte in the notice. Without it the constructor would
    // stop at the NUL and send only "42".
    service.Notice("data", std::string("42\0", 3));
    ASSERT_TRUE(tool.WaitForOutput("data:42\nin SetDialog::ChangeCursor\n", seconds(10))) << tool.Output();
    service.Drop();
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    EXPECT_NE(tool.Output().find("oNDisconnect()\n"), std::string::npos) << tool.Output();
    // A dropped service ends the tool with exit code 0 and nothing written to the file.
    EXPECT_EQ(qvtest::ReadFile(config->File()), Config(kMO));
    EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
}

TEST_F(DriverSetBinaryTest, MissingCursorPicturesOpenNoBoxWhileSizesStream)
{
    // The cursor pictures gone from the install tree; the thumbs stay.
    const std::string res = tooltest::kInstall + "/Res/driverset_res";
    char tmpl[] = "/tmp/qvres.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    // Only the two thumb bitmaps are copied. Once mounted, the directory shows the thumbs and no
    // cursor pictures.
    tooltest::Shell("cp '" + res + "/Sb1.bmp' '" + res + "/Sb2.bmp' '" + tmpl + "/'");
    ASSERT_EQ(mount(tmpl, res.c_str(), nullptr, MS_BIND, nullptr), 0);
    // The destructor also runs when a later ASSERT returns early. It detaches the bind mount and
    // removes the temporary directory.
    struct Unmount {
        std::string path, dir;
        ~Unmount()
        {
            // MNT_DETACH unmounts even while the tool may still hold files under the mount.
            umount2(path.c_str(), MNT_DETACH);
            tooltest::Shell("rm -rf '" + dir + "'");
        }
    } unmount{res, tmpl};

    Display display(53, 1024, 768);
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config(kMO))) << tool.Output();
    ASSERT_TRUE(service.WaitForLog("startadvise data", 5000));
    const std::string dialog = display.WaitWindow(kTitle);
    // The screenshot in FindTestArea needs the dialog fully drawn and no longer moving.
    tooltest::WaitStill(display, dialog);
    int x = 0, y = 0;
    ASSERT_TRUE(FindTestArea(display, dialog, &x, &y));
    // With the pointer over the test area, each size notice leads the tool to change the cursor.
    ASSERT_TRUE(display.MovePointer(x, y));
    for (int i = 0; i < 100; ++i) {
        // Even i sends 95 and odd i sends 42, so there are 50 of each, 10 ms apart.
        service.Notice("data", i % 2 ? std::string("42\0", 3) : std::string("95\0", 3));
        std::this_thread::sleep_for(milliseconds(10));
    }
    // Every one of the 100 notices must reach ChangeCursor even though the cursor files are
    // missing.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return tooltest::Count(tool.Output(), "in SetDialog::ChangeCursor\n") == 100; },
                                  seconds(20)))
        << tool.Output();
    EXPECT_EQ(tooltest::Count(tool.Output(), "data:42\n"), 50);
    // The missing pictures open no message box; the dialog stays the only window.
    EXPECT_EQ(display.WindowNames(), std::vector<std::string>{kTitle});
    EXPECT_TRUE(tool.Running());
    tooltest::KeysInto(display, dialog, kStartCancel);
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"startadvise data", "stopadvise data"}));
    EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
}

}  // namespace

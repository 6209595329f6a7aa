// The real QVGAPenSet program in the sandbox: started as a user starts it, driven with xdotool
// only, checked through its output, exit code, windows and the configuration file, against a
// fake service.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../common/toolfixture.h"
#include "ConfigXML.h"
#include "qvtest.h"

using namespace std::chrono;
using tooltest::Clean;
using tooltest::Display;

namespace {

const std::string kPenSet = tooltest::kInstall + "/QVGAPenSet";
const char kTitle[] = "Electronic pen button settings";
const char kQuestion[] = "Message box";
const char kDefaults[] = R"(<GAPANSET Is_Default="1" FRONT="2" BACK="5" />)";

std::string Config(const std::string& type, const std::string& penset = kDefaults)
{
    return tooltest::ConfigXml(type, {"<Flag Is_Had_Hand=\"0\" />", penset});
}

// The file as the store leaves it after writing these three values into it.
std::string Written(const std::string& xml, const char* section, int isDefault, int front, int back)
{
    char tmpl[] = "/tmp/qvwritten.XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return "";
    close(fd);
    qvtest::WriteFile(tmpl, xml);
    CConfigXML config;
    config.Open(tmpl);
    config.SetInt(section, "GAPANSET", "Is_Default", isDefault);
    config.SetInt(section, "GAPANSET", "FRONT", front);
    config.SetInt(section, "GAPANSET", "BACK", back);
    config.Save();
    config.Close();
    const std::string out = qvtest::ReadFile(tmpl);
    unlink(tmpl);
    return out;
}

// Keys, starting from OK (which has the focus), that choose custom mode, "next page" for the
// front button and "eraser" (the last action offered) for the back one, and end on OK: Tab twice
// reaches the radio group, Down selects custom and enables the boxes; in a box Home picks the
// first action, Down the next one, End the last.
const char kCustomNextEraser[] = "Tab Tab Down Tab Home Down Down Down Tab End Tab";

class PenSetBinaryTest : public tooltest::FakeServiceToolTest {
protected:
    PenSetBinaryTest() : FakeServiceToolTest(kPenSet, kTitle) {}
};

TEST_F(PenSetBinaryTest, ABoardWithoutPenButtonsIsRefusedAfterConnecting)
{
    Display display(40, 1024, 768);
    qvtest::WriteFile(config->File(), Config("QVBoardWorkVU"));
    qvtest::Child tool;
    ASSERT_TRUE(tool.Start({kPenSet}, display.Env()));
    const std::string box = display.WaitWindow("Message");
    ASSERT_FALSE(box.empty()) << tool.Output();
    // The box is the only window: the dialog was made but never shown.
    EXPECT_EQ(display.WindowNames(), std::vector<std::string>{"Message"});
    tooltest::KeysInto(display, box, "Return");
    EXPECT_EQ(tool.Wait(seconds(10)), 255) << tool.Output();
    EXPECT_EQ(service.Log().front(), "connect PENSET");
    EXPECT_NE(tool.Output().find("aa\n"), std::string::npos);
    EXPECT_EQ(qvtest::ReadFile(config->File()), Config("QVBoardWorkVU"));
    EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
}

TEST_F(PenSetBinaryTest, CustomNextPageAndEraserAreStoredAndApplied)
{
    Display display(41, 1024, 768);
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkGAPD"))) << tool.Output();
    // 401 x 420, where the toolkit puts it: not centred.
    const auto g = display.WindowGeometry(display.WaitWindow(kTitle));
    EXPECT_EQ(g.width, 401);
    EXPECT_EQ(g.height, 420);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    Keys(display, kCustomNextEraser);
    Keys(display, "Return");
    ASSERT_FALSE(display.WaitWindow(kQuestion).empty());
    // Yes is the answer offered first.
    Keys(display, "Return", kQuestion);
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    EXPECT_EQ(qvtest::ReadFile(config->File()), Written(Config("QVBoardWorkGAPD"), "QVBoardWorkGAPD", 0, 3, 6));
    ASSERT_TRUE(service.WaitForLog("disconnect", 5000));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "startadvise PENSET", "disconnect"}));
    EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
}

// Under a window manager (openbox), on a projector's screen as on a large one: the dialog opens
// wholly on the screen, where the window manager puts a dialog of its size (openbox centres it),
// 401 x 420 inside the frame.
TEST_F(PenSetBinaryTest, UnderAWindowManagerTheDialogOpensWhollyOnTheScreen)
{
    const struct {
        int number, width, height;
    } screens[] = {{45, 1024, 768}, {46, 1920, 1080}};
    for (const auto& sc : screens) {
        SCOPED_TRACE(std::to_string(sc.width) + "x" + std::to_string(sc.height));
        Display display(sc.number, sc.width, sc.height);
        tooltest::WindowManager wm(display.Name());
        ASSERT_TRUE(wm.Ok()) << wm.Output();
        qvtest::Child tool;
        ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkGAPD"))) << tool.Output();
        const std::string window = display.WaitWindow(kTitle);
        ASSERT_TRUE(tooltest::WaitStill(display, window));
        const auto inside = tooltest::ScreenGeometry(display, window);
        const auto frame = tooltest::FrameGeometry(display, window);
        std::printf("%dx%d: frame (%d,%d) %dx%d, inside (%d,%d) %dx%d\n", sc.width, sc.height, frame.x, frame.y,
                    frame.width, frame.height, inside.x, inside.y, inside.width, inside.height);
        EXPECT_EQ(inside.width, 401);
        EXPECT_EQ(inside.height, 420);
        EXPECT_GT(frame.height, inside.height) << "framed by the window manager";
        EXPECT_GE(frame.x, 0);
        EXPECT_GE(frame.y, 0);
        EXPECT_LE(frame.x + frame.width, sc.width);
        EXPECT_LE(frame.y + frame.height, sc.height);
        EXPECT_NEAR(frame.x, (sc.width - frame.width) / 2, 1);
        EXPECT_NEAR(frame.y, (sc.height - frame.height) / 2, 1);
        Keys(display, "Tab space");
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
        EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
    }
}

TEST_F(PenSetBinaryTest, NoKeepsTheDialogAndCancelLeavesTheFileAlone)
{
    Display display(42, 1024, 768);
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkGAPD"))) << tool.Output();
    Keys(display, kCustomNextEraser);
    Keys(display, "Return");
    ASSERT_FALSE(display.WaitWindow(kQuestion).empty());
    Keys(display, "alt+n", kQuestion);
    ASSERT_TRUE(display.WaitNoWindow(kQuestion));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(tool.Running());
    EXPECT_FALSE(display.WaitWindow(kTitle, 1000).empty());
    EXPECT_EQ(qvtest::ReadFile(config->File()), Config("QVBoardWorkGAPD"));
    EXPECT_EQ(service.Log(), std::vector<std::string>{"connect PENSET"});
    // From OK, Tab reaches Cancel.
    Keys(display, "Tab space");
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    ASSERT_TRUE(service.WaitForLog("disconnect", 5000));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "disconnect"}));
    EXPECT_EQ(qvtest::ReadFile(config->File()), Config("QVBoardWorkGAPD"));
    EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
}

TEST_F(PenSetBinaryTest, AChoiceThatCannotBeSavedIsToldAndTheDialogStays)
{
    Display display(47, 1024, 768);
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkGAPD"))) << tool.Output();
    ExpectSaveRefused(
        tool, display,
        [&] {
            Keys(display, kCustomNextEraser);
            Keys(display, "Return");
            ASSERT_FALSE(display.WaitWindow(kQuestion).empty());
            Keys(display, "Return", kQuestion);
        },
        {"connect PENSET"});
}

TEST_F(PenSetBinaryTest, OkWritesBackWhatItCannotShowAndNothingWithoutTheElement)
{
    Display display(43, 1024, 768);
    const struct {
        std::string element;
        std::string after;  // the file afterwards
    } cases[] = {
        {R"(<GAPANSET Is_Default="0" FRONT="9" BACK="1" />)",
         Written(Config("QVBoardWorkGAPD", R"(<GAPANSET Is_Default="0" FRONT="9" BACK="1" />)"), "QVBoardWorkGAPD",
                 0, 9, 1)},
        {"", Config("QVBoardWorkGAPD", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        service.ClearLog();
        qvtest::Child tool;
        ASSERT_TRUE(StartTool(tool, display, Config("QVBoardWorkGAPD", c.element))) << tool.Output();
        Keys(display, "Return");
        ASSERT_FALSE(display.WaitWindow(kQuestion).empty());
        Keys(display, "Return", kQuestion);
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
        EXPECT_EQ(qvtest::ReadFile(config->File()), c.after);
        ASSERT_TRUE(service.WaitForLog("disconnect", 5000));
        EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "startadvise PENSET", "disconnect"}));
    }
}

TEST_F(PenSetBinaryTest, AServiceDropWhileTheQuestionIsOpenKeepsTheAnswer)
{
    Display display(44, 1024, 768);
    const std::string before = Config("QVBoardWorkGAPD");
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        service.ClearLog();
        qvtest::Child tool;
        ASSERT_TRUE(StartTool(tool, display, before)) << tool.Output();
        Keys(display, kCustomNextEraser);
        Keys(display, "Return");
        ASSERT_FALSE(display.WaitWindow(kQuestion).empty());
        service.Drop();
        ASSERT_TRUE(tool.WaitForOutput("gfgg\n", seconds(10))) << tool.Output();
        // The question stays, over its dialog.
        EXPECT_FALSE(display.WaitWindow(kQuestion, 1000).empty());
        EXPECT_TRUE(tool.Running());
        Keys(display, yes ? "Return" : "alt+n", kQuestion);
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
        // Yes keeps the values for the board type's next start; nothing goes to the service.
        EXPECT_EQ(qvtest::ReadFile(config->File()),
                  yes ? Written(before, "QVBoardWorkGAPD", 0, 3, 6) : before);
        EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "drop"}));
        EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
    }
}

}  // namespace

// QVSideKey's windows in-process: the real application object, settings dialog and pairing window
// on a private 1024 x 768 X server, driven with simulated input, talking to a fake service, with
// the configuration file of a temporary install folder.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../common/boxhook.h"
#include "../common/toolfixture.h"
#include "ConfigXML.h"
#include "MainDialog.h"
#include "SideKeyApp.h"
#include "SideKeyWin.h"
#include "qvtest.h"
#include "wxtest.h"

// Last: Xlib defines short macro names.
#include "../common/xpointer.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

using wxtest::Click;
using wxtest::Pump;
using wxtest::PumpFor;
using wxtest::PumpUntil;

SideKeyApp* g_app = nullptr;
tooltest::ScriptedBoxHook* g_hook = nullptr;

class WxEnvironment : public wxtest::Environment {
public:
    WxEnvironment() : wxtest::Environment("sidekey_widgets_test", true, kWidth, kHeight) {}

protected:
    wxApp* CreateApp() override { return g_app = new SideKeyApp(); }
    wxModalDialogHook* CreateHook() override { return g_hook = new tooltest::ScriptedBoxHook(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

const char kNoHardware[] =
    "没有发现硬件，请重新连接.\n请确定白板已连接计算机.\n在进行软快捷键设置，请您先启动QVBoardSVD服务!";
const char kNoSoftKeys[] = "您当前所使用的白板不带软快捷键.\n无需进行设置.";
const char kFlagOff[] = R"(<Flag Is_Had_Hand="0" Enable_Soft_Sidekey="0" bKeyPen="0" />)";

// A configuration whose current board type is type; its section holds flag (a Flag element, or
// nothing) and an empty HOTKEY element.
std::string Config(const std::string& type, const std::string& flag = kFlagOff)
{
    return tooltest::ConfigXml(type, {flag, "<HOTKEY />"});
}

int ReadFlag(const std::string& path, const char* section, const char* attribute)
{
    int value = -1;
    CConfigXML config;
    config.Open(path.c_str());
    config.QueryInt(section, "Flag", attribute, &value, -2);
    config.Close();
    return value;
}

// Solid centre colours of the three states of a key icon.
const wxColour kWaiting(128, 128, 128), kCurrent(230, 110, 0), kDone(20, 150, 60);

wxColour IconColour(wxStaticBitmap* icon)
{
    if (!icon || !icon->GetBitmap().IsOk()) return wxColour();
    wxImage image = icon->GetBitmap().ConvertToImage();
    return wxColour(image.GetRed(17, 17), image.GetGreen(17, 17), image.GetBlue(17, 17));
}

// A pixel of the screen as the X server has it.
wxColour RootPixel(int x, int y)
{
    const long rgb = tooltest::RootPixel(x, y);
    return rgb < 0 ? wxColour() : wxColour((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

class SideKeyWidgetsTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        // The pictures of the tree, seen from the temporary install folder.
        ASSERT_EQ(symlink((qvtest::SourceDir() + "/Res").c_str(), (install.Dir() + "/Res").c_str()), 0);
        ASSERT_TRUE(service.Start(4869));
        g_hook->Reset();
    }

    void TearDown() override
    {
        Close();
        service.Stop();
    }

    // Ends what a case left open: the dialog, and the connection.
    void Close()
    {
        if (MainDialog* dialog = g_app->GetDialog()) dialog->Quit();
        PumpUntil([] { return wxTopLevelWindows.empty(); });
        const bool connected = service.Connected();
        if (g_app->GetClient()) g_app->GetClient()->Disconnect();
        if (connected) service.WaitForLog("disconnect", 5000, Pump);
        service.ClearLog();
        g_hook->boxes.clear();
    }

    // The tool as OnInit leaves it with this configuration: connected, and the dialog open when
    // the board type lets it.
    bool Start(const std::string& xml)
    {
        install.SetConfig(xml);
        if (!g_app->ConnectToServer()) return false;
        if (!service.WaitForLog("connect SideKey", 5000, Pump)) return false;
        const bool opened = g_app->OpenSettings();
        if (MainDialog* dialog = g_app->GetDialog()) {
            PumpUntil([dialog] { return dialog->IsShownOnScreen(); });
            PumpFor(150);
        }
        return opened;
    }

    template <class T>
    static T* Control(int id)
    {
        MainDialog* dialog = g_app->GetDialog();
        return dialog ? dynamic_cast<T*>(dialog->FindWindow(id)) : nullptr;
    }

    // Starts the pairing from the dialog and waits for the pairing window.
    SideKeyPanel* Pair()
    {
        Click(Control<wxButton>(ID_BUTTON_PAIR));
        MainDialog* dialog = g_app->GetDialog();
        if (!dialog || !PumpUntil([dialog] { return dialog->GetSideKeyWin() != nullptr; })) return nullptr;
        SideKeyWin* win = dialog->GetSideKeyWin();
        PumpUntil([win] { return win->IsShownOnScreen(); });
        PumpFor(300);
        return win->GetPanel();
    }

    void Notice(const std::string& data) { service.Notice(std::to_string(g_app->GetKeyCount()), data); }

    // Key k is shown in its state on screen at the icon's centre.
    static bool ShownOnScreen(SideKeyPanel* panel, int k, const wxColour& colour)
    {
        const wxPoint corner = SideKeyIconCorner(panel->GetPosition(k));
        return RootPixel(corner.x + 17, corner.y + 17) == colour;
    }

    wire::FakeService service;
};

TEST_F(SideKeyWidgetsTest, TheDialogOpensForBoardsWithSoftKeysOnly)
{
    const std::string tooLong(40, 'Q');
    const struct {
        std::string type, flag;
        bool opens;
        int keys;
        bool trayKeys;
        const char* caption;
        const char* message;
        long icon;
    } cases[] = {
        {"QVBoardWorkGAPD", kFlagOff, true, 28, false, nullptr, nullptr, 0},
        {"QVBoardWorkHE", kFlagOff, true, 14, false, nullptr, nullptr, 0},
        {"QVBoardWorkVUX", kFlagOff, true, 28, true, nullptr, nullptr, 0},
        {"QVBoardWorkVU", R"(<Flag Is_Had_Hand="0" />)", true, 28, false, nullptr, nullptr, 0},
        // Any other value, a missing attribute or a missing Flag element lets the dialog open.
        {"QVBoardWorkMO", R"(<Flag Is_Had_Hand="2" />)", true, 28, false, nullptr, nullptr, 0},
        {"QVBoardWorkMOD", R"(<Flag Enable_Soft_Sidekey="0" />)", true, 28, false, nullptr, nullptr, 0},
        {"QVBoardWorkWOB", "", true, 28, false, nullptr, nullptr, 0},
        // Hardware pen-tray keys: no soft keys to set up.
        {"QVBoardWorkVU", R"(<Flag Is_Had_Hand="1" Enable_Soft_Sidekey="1" />)", false, 0, false, "警告",
         kNoSoftKeys, wxICON_EXCLAMATION},
        // No board worked, or a type name that does not fit: no hardware.
        {"", "", false, 0, false, "警告", kNoHardware, wxICON_ERROR},
        {tooLong, kFlagOff, false, 0, false, "警告", kNoHardware, wxICON_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + c.flag);
        EXPECT_EQ(Start(Config(c.type, c.flag)), c.opens);
        MainDialog* dialog = g_app->GetDialog();
        if (c.opens) {
            ASSERT_TRUE(dialog);
            EXPECT_EQ(g_app->GetRunType(), wxString(c.type));
            EXPECT_EQ(g_app->GetKeyCount(), c.keys);
            EXPECT_TRUE(g_hook->boxes.empty());
            EXPECT_EQ(dialog->GetTitle(), wxString(L"软快捷设置程序"));
            // Centred on the screen.
            const wxRect r = dialog->GetScreenRect();
            EXPECT_NEAR(r.x, (kWidth - r.width) / 2, 2);
            EXPECT_NEAR(r.y, (kHeight - r.height) / 2, 2);
            EXPECT_EQ(Control<wxRadioButton>(ID_RADIO_BLUE_PEN) != nullptr, c.trayKeys);
            EXPECT_EQ(Control<wxRadioButton>(ID_RADIO_ERASER) != nullptr, c.trayKeys);
            EXPECT_TRUE(Control<wxCheckBox>(ID_CHECK_ENABLE)->HasFocus());
        } else {
            EXPECT_FALSE(dialog);
            ASSERT_EQ(g_hook->boxes.size(), 1u);
            EXPECT_EQ(g_hook->boxes[0].caption, c.caption);
            EXPECT_EQ(g_hook->boxes[0].message, c.message);
            EXPECT_EQ(g_hook->boxes[0].style & wxICON_MASK, c.icon);
            EXPECT_TRUE(g_hook->boxes[0].style & wxOK);
        }
        // Nothing was asked of the service, nor written.
        EXPECT_EQ(service.Log(), std::vector<std::string>{"connect SideKey"});
        EXPECT_EQ(install.Config(), Config(c.type, c.flag));
        Close();
    }
}

TEST_F(SideKeyWidgetsTest, TheSwitchEnablesThePairingButton)
{
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD")));
    wxCheckBox* check = Control<wxCheckBox>(ID_CHECK_ENABLE);
    wxButton* pair = Control<wxButton>(ID_BUTTON_PAIR);
    EXPECT_FALSE(check->GetValue());
    EXPECT_FALSE(pair->IsEnabled());
    for (int enable : {1, 0, 1}) {
        Click(check);
        ASSERT_TRUE(PumpUntil([&] { return g_app->GetDialog()->GetEnable() == enable; })) << enable;
        EXPECT_EQ(pair->IsEnabled(), enable == 1);
    }
    Close();

    // Switched on in the file: ticked, pairing offered.
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD", R"(<Flag Enable_Soft_Sidekey="1" />)")));
    EXPECT_TRUE(Control<wxCheckBox>(ID_CHECK_ENABLE)->GetValue());
    EXPECT_TRUE(Control<wxButton>(ID_BUTTON_PAIR)->IsEnabled());
}

TEST_F(SideKeyWidgetsTest, OkSavesWhatChangedAndAsksTheServiceToReload)
{
    const std::vector<std::string> reload = {"connect SideKey", "startadvise -1", "stopadvise -1"};
    const struct {
        const char* name;
        std::string type, flag;
        bool toggle;
        int radio;  // clicked before OK, or 0
        int enable, keyPen;  // in the file afterwards
        bool written;
    } cases[] = {
        {"unchanged", "QVBoardWorkGAPD", kFlagOff, false, 0, 0, 0, false},
        {"switched on", "QVBoardWorkGAPD", kFlagOff, true, 0, 1, 0, true},
        {"switched off", "QVBoardWorkHE", R"(<Flag Enable_Soft_Sidekey="1" bKeyPen="1" />)", true, 0, 0, 0, true},
        // The key-4 choice alone writes the unchanged switch too.
        {"blue pen", "QVBoardWorkVUX", R"(<Flag Enable_Soft_Sidekey="0" bKeyPen="1" />)", false, ID_RADIO_BLUE_PEN, 0,
         0, true},
        {"eraser", "QVBoardWorkVUX", kFlagOff, false, ID_RADIO_ERASER, 0, 1, true},
        // Clicking the choice already made changes nothing.
        {"blue pen again", "QVBoardWorkVUX", kFlagOff, false, ID_RADIO_BLUE_PEN, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start(Config(c.type, c.flag)));
        if (c.type == "QVBoardWorkVUX") {
            const bool eraser = c.flag.find("bKeyPen=\"1\"") != std::string::npos;
            EXPECT_EQ(Control<wxRadioButton>(ID_RADIO_ERASER)->GetValue(), eraser);
            EXPECT_EQ(Control<wxRadioButton>(ID_RADIO_BLUE_PEN)->GetValue(), !eraser);
        }
        if (c.toggle) Click(Control<wxCheckBox>(ID_CHECK_ENABLE));
        if (c.radio) Click(Control<wxRadioButton>(c.radio), 8);
        Click(Control<wxButton>(ID_BUTTON_OK));
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_FALSE(g_app->GetDialog());
        if (c.written) {
            ASSERT_TRUE(service.WaitForLog("stopadvise -1", 5000, Pump));
            EXPECT_EQ(service.Log(), reload);
            EXPECT_EQ(ReadFlag(install.ConfigPath(), c.type.c_str(), "Enable_Soft_Sidekey"), c.enable);
            EXPECT_EQ(ReadFlag(install.ConfigPath(), c.type.c_str(), "bKeyPen"), c.keyPen);
        } else {
            PumpFor(200);
            EXPECT_EQ(service.Log(), std::vector<std::string>{"connect SideKey"});
            EXPECT_EQ(install.Config(), Config(c.type, c.flag));
        }
        Close();
    }
}

TEST_F(SideKeyWidgetsTest, WithoutAFlagElementNothingIsWrittenButTheReloadIsAsked)
{
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD", "")));
    Click(Control<wxCheckBox>(ID_CHECK_ENABLE));
    Click(Control<wxButton>(ID_BUTTON_OK));
    ASSERT_TRUE(service.WaitForLog("stopadvise -1", 5000, Pump));
    EXPECT_EQ(install.Config(), Config("QVBoardWorkGAPD", ""));
}

TEST_F(SideKeyWidgetsTest, CancelTheCloseBoxAndEscapeSaveNothing)
{
    for (const char* how : {"cancel", "close box", "escape"}) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(Start(Config("QVBoardWorkVUX")));
        Click(Control<wxCheckBox>(ID_CHECK_ENABLE));
        Click(Control<wxRadioButton>(ID_RADIO_ERASER), 8);
        wxUIActionSimulator sim;
        if (std::string(how) == "cancel") {
            Click(Control<wxButton>(ID_BUTTON_CANCEL));
        } else if (std::string(how) == "close box") {
            g_app->GetDialog()->Close();
        } else {
            sim.KeyDown(WXK_ESCAPE);
        }
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        if (std::string(how) == "escape") sim.KeyUp(WXK_ESCAPE);
        PumpFor(200);
        EXPECT_EQ(service.Log(), std::vector<std::string>{"connect SideKey"});
        EXPECT_EQ(install.Config(), Config("QVBoardWorkVUX"));
        Close();
    }
}

// Settings that cannot be written into the configuration file (its folder or the file itself
// read-only, as for a user who may not write them): a box names the file, nothing is asked of the
// service, and the dialog stays with the settings for another try; so from the pairing button.
TEST_F(SideKeyWidgetsTest, SettingsThatCannotBeWrittenAreToldAndKept)
{
    const struct {
        const char* name;
        bool folder;  // the folder read-only, else the file
        int button;
        std::vector<std::string> log;  // once the file is writable again
        int keyPen;                    // in the file then
    } cases[] = {
        {"OK, folder read-only", true, ID_BUTTON_OK, {"connect SideKey", "startadvise -1", "stopadvise -1"}, 1},
        {"OK, file read-only", false, ID_BUTTON_OK, {"connect SideKey", "startadvise -1", "stopadvise -1"}, 1},
        {"pairing, folder read-only", true, ID_BUTTON_PAIR,
         {"connect SideKey", "startadvise -1", "stopadvise -1", "startadvise 28"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Config("QVBoardWorkVUX");
        ASSERT_TRUE(Start(before));
        MainDialog* dialog = g_app->GetDialog();
        Click(Control<wxCheckBox>(ID_CHECK_ENABLE));
        Click(Control<wxRadioButton>(ID_RADIO_ERASER), 8);
        const std::string folder = install.Dir() + "/Config";
        tooltest::ReadOnlyMount readOnly(c.folder ? folder : install.ConfigPath());
        ASSERT_TRUE(readOnly.Ok()) << readOnly.Error();
        Click(Control<wxButton>(c.button));
        PumpFor(200);
        ASSERT_EQ(g_hook->boxes.size(), 1u);
        tooltest::ExpectSaveFailedBox(g_hook->boxes[0], install.ConfigPath(), c.folder ? folder : "");
        EXPECT_EQ(service.Log(), std::vector<std::string>{"connect SideKey"}) << "nothing was asked for";
        EXPECT_EQ(install.Config(), before);
        ASSERT_EQ(g_app->GetDialog(), dialog);
        EXPECT_TRUE(dialog->IsShown());
        EXPECT_FALSE(dialog->IsQuitting());
        EXPECT_FALSE(dialog->GetSideKeyWin());
        EXPECT_TRUE(Control<wxCheckBox>(ID_CHECK_ENABLE)->GetValue());
        EXPECT_TRUE(Control<wxRadioButton>(ID_RADIO_ERASER)->GetValue());

        // Writable again, the same button saves and asks.
        readOnly.Release();
        g_hook->boxes.clear();
        Click(Control<wxButton>(c.button));
        ASSERT_TRUE(service.WaitForLog(c.log.back(), 5000, Pump));
        EXPECT_EQ(service.Log(), c.log);
        EXPECT_TRUE(g_hook->boxes.empty());
        EXPECT_EQ(ReadFlag(install.ConfigPath(), "QVBoardWorkVUX", "Enable_Soft_Sidekey"), 1);
        EXPECT_EQ(ReadFlag(install.ConfigPath(), "QVBoardWorkVUX", "bKeyPen"), c.keyPen);
        if (c.button == ID_BUTTON_OK) {
            EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        }
        Close();
    }
}

// The dialog is there and not on its way out (looked at without touching a deleted one).
bool Alive(MainDialog* dialog)
{
    return wxTopLevelWindows.Find(dialog) && !dialog->IsQuitting();
}

// The dialog outlives the box that tells of a failed save: the service ending the link meanwhile
// ends the tool once the box is closed; the Escape that closes the box is the box's, and a new
// one ends the tool as ever.
TEST_F(SideKeyWidgetsTest, TheDialogOutlivesTheBoxOfAFailedSave)
{
    for (bool drop : {true, false}) {
        SCOPED_TRACE(drop ? "service gone" : "escape");
        const std::string before = Config("QVBoardWorkGAPD");
        ASSERT_TRUE(Start(before));
        MainDialog* dialog = g_app->GetDialog();
        Click(Control<wxCheckBox>(ID_CHECK_ENABLE));
        tooltest::ReadOnlyMount readOnly(install.Dir() + "/Config");
        ASSERT_TRUE(readOnly.Ok()) << readOnly.Error();
        wxUIActionSimulator sim;
        bool stayed = false;
        g_hook->duringCaption = "Message";
        g_hook->during = [&] {
            if (drop) {
                service.Drop();
                PumpUntil([] { return !g_app->GetDialog(); });
            } else {
                // Away from the dialog: only the polled key state sees it.
                sim.MouseMove(0, 0);
                sim.KeyDown(WXK_ESCAPE);
            }
            PumpFor(200);
            stayed = Alive(dialog);
        };
        Click(Control<wxButton>(ID_BUTTON_OK));
        EXPECT_TRUE(stayed);
        ASSERT_EQ(g_hook->boxes.size(), 1u);
        if (drop) {
            ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
            EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect SideKey", "drop"}));
        } else {
            PumpFor(200);
            EXPECT_TRUE(Alive(dialog)) << "the Escape held since the box";
            sim.KeyUp(WXK_ESCAPE);
            PumpFor(200);
            ASSERT_TRUE(Alive(dialog));
            sim.KeyDown(WXK_ESCAPE);
            EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
            sim.KeyUp(WXK_ESCAPE);
            EXPECT_EQ(service.Log(), std::vector<std::string>{"connect SideKey"});
        }
        EXPECT_EQ(install.Config(), before);
        Close();
    }
}

TEST_F(SideKeyWidgetsTest, PairingSavesTheSwitchAndAsksForTheKeysBeforeTheWindowOpens)
{
    ASSERT_TRUE(Start(Config("QVBoardWorkVUX")));
    MainDialog* dialog = g_app->GetDialog();
    Click(Control<wxCheckBox>(ID_CHECK_ENABLE));
    // A key-4 choice made before pairing is not saved.
    Click(Control<wxRadioButton>(ID_RADIO_ERASER), 8);
    ASSERT_EQ(dialog->GetKeyPen(), 1);
    SideKeyPanel* panel = Pair();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(service.WaitForLog("startadvise 28", 5000, Pump));
    EXPECT_EQ(service.Log(),
              (std::vector<std::string>{"connect SideKey", "startadvise -1", "stopadvise -1", "startadvise 28"}));
    EXPECT_EQ(ReadFlag(install.ConfigPath(), "QVBoardWorkVUX", "Enable_Soft_Sidekey"), 1);
    EXPECT_EQ(ReadFlag(install.ConfigPath(), "QVBoardWorkVUX", "bKeyPen"), 0);
    // The dialog hides; the pairing window covers the screen on top.
    EXPECT_FALSE(dialog->IsShown());
    SideKeyWin* win = dialog->GetSideKeyWin();
    EXPECT_EQ(wxTheApp->GetTopWindow(), win);
    EXPECT_TRUE(win->IsFullScreen());
    EXPECT_TRUE(win->HasFlag(wxSTAY_ON_TOP));
    EXPECT_EQ(panel->GetScreenPosition(), wxPoint(0, 0));
    EXPECT_GE(panel->GetSize().x, kWidth);
    EXPECT_GE(panel->GetSize().y, kHeight);
    EXPECT_EQ(panel->GetKeyCount(), 28);

    // With the switch already on, pairing again writes and reloads nothing.
    Close();
    const std::string on = R"(<Flag Is_Had_Hand="0" Enable_Soft_Sidekey="1" bKeyPen="0" />)";
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD", on)));
    ASSERT_TRUE(Pair());
    ASSERT_TRUE(service.WaitForLog("startadvise 28", 5000, Pump));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect SideKey", "startadvise 28"}));
    EXPECT_EQ(install.Config(), Config("QVBoardWorkGAPD", on));
}

TEST_F(SideKeyWidgetsTest, EachCapturedKeyIsShownDoneAndTheLastEndsTheTool)
{
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD", R"(<Flag Enable_Soft_Sidekey="1" />)")));
    SideKeyPanel* panel = Pair();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(service.WaitForLog("startadvise 28", 5000, Pump));

    // Icons of 35 x 35 pixels at the positions of the rule, key 0 current.
    double points[kSideKeySlots][2];
    SideKeyIconPositions(kWidth, kHeight, points);
    for (int k = 0; k < 28; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(panel->GetIcon(k));
        EXPECT_EQ(panel->GetIcon(k)->GetPosition(), SideKeyIconCorner(points[k]));
        EXPECT_EQ(panel->GetIcon(k)->GetSize(), wxSize(35, 35));
        EXPECT_EQ(IconColour(panel->GetIcon(k)), k == 0 ? kCurrent : kWaiting);
    }
    EXPECT_EQ(panel->GetIcon(14)->GetPosition(), wxPoint(665, 43));
    EXPECT_EQ(panel->GetIcon(13)->GetPosition(), wxPoint(292, 658));
    ASSERT_TRUE(PumpUntil([panel] { return ShownOnScreen(panel, 0, kCurrent) && ShownOnScreen(panel, 27, kWaiting); }));

    // Only "fin" moves the pairing on: a live size or any other text does not.
    for (const std::string& other : {std::string("42\0\0", 4), std::string("abc\0", 4), std::string("fi")}) {
        Notice(other);
    }
    PumpFor(300);
    EXPECT_EQ(panel->GetCurrent(), 0);

    auto expectStates = [panel](int current) {
        for (int k = 0; k < 28; ++k)
            ASSERT_EQ(IconColour(panel->GetIcon(k)), k < current ? kDone : (k == current ? kCurrent : kWaiting))
                << "key " << k << " after " << current;
    };
    for (int n = 1; n < 28; ++n) {
        // Three bytes without a NUL are read with their size.
        Notice(n % 2 ? std::string("fin\0", 4) : std::string("fin"));
        ASSERT_TRUE(PumpUntil([panel, n] { return panel->GetCurrent() == n; })) << n;
        ASSERT_NO_FATAL_FAILURE(expectStates(n));
        if (n == 14) {
            // Key 13 done and the right column's first key current, on screen as well.
            EXPECT_TRUE(PumpUntil([panel] { return ShownOnScreen(panel, 13, kDone) && ShownOnScreen(panel, 14, kCurrent); }));
        }
    }
    // The last notice ends the tool, the last key never shown done. A notice or a drop that
    // arrives while the dialog waits to be deleted (until the next idle time) reaches nothing.
    MainDialog* dialog = g_app->GetDialog();
    g_app->OnServiceNotice("fin");
    EXPECT_TRUE(dialog->IsQuitting());
    EXPECT_EQ(panel->GetCurrent(), 27);
    EXPECT_EQ(IconColour(panel->GetIcon(27)), kCurrent);
    g_app->OnServiceNotice("fin");
    EXPECT_EQ(panel->GetCurrent(), 27);
    g_app->OnServiceDisconnected();
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_FALSE(g_app->GetDialog());
    Notice(std::string("fin\0", 4));
    service.Drop();
    PumpFor(300);
    std::vector<std::string> log = service.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "startadvise 28"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("stop", 0) == 0; }), 0);
}

TEST_F(SideKeyWidgetsTest, FourteenKeysShowTheLeftColumnOnly)
{
    ASSERT_TRUE(Start(Config("QVBoardWorkHE", R"(<Flag Enable_Soft_Sidekey="1" />)")));
    SideKeyPanel* panel = Pair();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(service.WaitForLog("startadvise 14", 5000, Pump));
    EXPECT_EQ(panel->GetKeyCount(), 14);
    for (int k = 0; k < 28; ++k) EXPECT_EQ(panel->GetIcon(k) != nullptr, k < 14) << k;
    for (int n = 1; n < 14; ++n) {
        Notice("fin");
        ASSERT_TRUE(PumpUntil([panel, n] { return panel->GetCurrent() == n; })) << n;
    }
    EXPECT_EQ(IconColour(panel->GetIcon(12)), kDone);
    EXPECT_EQ(IconColour(panel->GetIcon(13)), kCurrent);
    Notice("fin");
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

TEST_F(SideKeyWidgetsTest, OnlyEscapeEndsAPairing)
{
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD", R"(<Flag Enable_Soft_Sidekey="1" />)")));
    SideKeyPanel* panel = Pair();
    ASSERT_TRUE(panel);
    Notice("fin");
    ASSERT_TRUE(PumpUntil([panel] { return panel->GetCurrent() == 1; }));
    wxUIActionSimulator sim;
    sim.MouseMove(wxPoint(kWidth / 2, kHeight / 2));
    PumpFor(100);
    for (int key : {int('a'), int(WXK_RETURN), int(WXK_TAB), int(WXK_SPACE), int(WXK_DELETE)}) sim.Char(key);
    PumpFor(300);
    ASSERT_TRUE(g_app->GetDialog());
    EXPECT_EQ(g_app->GetDialog()->GetSideKeyWin()->GetPanel(), panel);
    EXPECT_EQ(panel->GetCurrent(), 1);
    // Escape is read from the keyboard while it is held, whichever window has the focus.
    sim.KeyDown(WXK_ESCAPE);
    EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    sim.KeyUp(WXK_ESCAPE);
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect SideKey", "startadvise 28"}));
}

TEST_F(SideKeyWidgetsTest, AServiceDropEndsTheToolInEachState)
{
    for (bool pairing : {false, true}) {
        SCOPED_TRACE(pairing ? "pairing" : "settings");
        ASSERT_TRUE(Start(Config("QVBoardWorkGAPD", R"(<Flag Enable_Soft_Sidekey="1" />)")));
        if (pairing) {
            ASSERT_TRUE(Pair());
        }
        service.Drop();
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_FALSE(g_app->GetDialog());
        // Nothing is left to reach.
        g_app->OnServiceNotice("fin");
        g_app->OnServiceDisconnected();
        Close();
    }
}

TEST_F(SideKeyWidgetsTest, AMissingPictureLeavesItsIconEmpty)
{
    // A copy of the pictures without the current picture of the first key.
    ASSERT_EQ(unlink((install.Dir() + "/Res").c_str()), 0);
    ASSERT_EQ(std::system(("cp -r '" + qvtest::SourceDir() + "/Res' '" + install.Dir() + "/Res'").c_str()), 0);
    ASSERT_EQ(unlink((install.Dir() + "/Res/sidekey_res/NewPage2.bmp").c_str()), 0);
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD", R"(<Flag Enable_Soft_Sidekey="1" />)")));
    SideKeyPanel* panel = Pair();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->GetIcon(0)->GetBitmap().IsOk());
    EXPECT_EQ(IconColour(panel->GetIcon(1)), kWaiting);
    // The same picture serves key 14, which stays empty when it becomes current.
    for (int n = 1; n <= 14; ++n) Notice("fin");
    ASSERT_TRUE(PumpUntil([panel] { return panel->GetCurrent() == 14; }));
    EXPECT_EQ(IconColour(panel->GetIcon(0)), kDone);
    EXPECT_FALSE(panel->GetIcon(14)->GetBitmap().IsOk());
    EXPECT_TRUE(g_hook->boxes.empty());
}

}  // namespace

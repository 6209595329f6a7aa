// QVSideKey's windows in-process under a real window manager (openbox) on a private 1024 x 768 X
// server, a classroom projector's screen: the settings dialog, the box of settings that could not
// be saved and the pairing window, each as the X server shows it, and what GTK says meanwhile.
// Talks to a fake service, with the configuration file of a temporary install folder.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/gtklog.h"
#include "../common/toolfixture.h"
#include "../common/wmenvironment.h"
#include "MainDialog.h"
#include "SideKeyApp.h"
#include "SideKeyWin.h"
#include "qvtest.h"
#include "wxtest.h"

// Last: Xlib defines short macro names.
#include "../common/shownbox.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
const char kTitle[] = "Soft shortcut key setup";

using tooltest::ShownWindow;
using wxtest::Click;
using wxtest::Pump;
using wxtest::PumpUntil;

SideKeyApp* g_app = nullptr;
tooltest::ShowingBoxHook* g_hook = nullptr;

class WxEnvironment : public tooltest::WindowManagerEnvironment {
public:
    WxEnvironment() : tooltest::WindowManagerEnvironment("sidekey_window_manager_test", kWidth, kHeight) {}

protected:
    wxApp* CreateApp() override { return g_app = new SideKeyApp(); }
    wxModalDialogHook* CreateHook() override { return g_hook = new tooltest::ShowingBoxHook(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

std::string Config(const std::string& type)
{
    return tooltest::ConfigXml(type, {R"(<Flag Is_Had_Hand="0" Enable_Soft_Sidekey="0" bKeyPen="0" />)", "<HOTKEY />"});
}

class SideKeyWindowManagerTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(tooltest::LinkPicturesAndCatalog(install.Dir()));
        ASSERT_TRUE(g_app->InitLocale(wxLANGUAGE_ENGLISH_US));
        ASSERT_TRUE(service.Start(4869));
        g_hook->boxes.clear();
        g_hook->showCaption.clear();
    }
    void TearDown() override
    {
        if (MainDialog* dialog = g_app->GetDialog()) dialog->Quit();
        PumpUntil([] { return wxTopLevelWindows.empty(); });
        if (g_app->GetClient()) g_app->GetClient()->Disconnect();
        service.Stop();
    }

    // The tool as OnInit leaves it with this configuration, the dialog as the X server shows it.
    MainDialog* Open(const std::string& xml, ShownWindow* shown)
    {
        install.SetConfig(xml);
        if (!g_app->ConnectToServer()) return nullptr;
        if (!service.WaitForLog("connect SideKey", 5000, Pump)) return nullptr;
        if (!g_app->OpenSettings()) return nullptr;
        *shown = tooltest::LookAt(g_app->GetDialog(), kTitle);
        return g_app->GetDialog();
    }

    tooltest::GtkLog gtk;
    wire::FakeService service;
};

// The dialog, fitted to its controls, lies inside the window manager's frame, centred on the
// screen, every control whole; so with the pen-tray choice of the VUX board.
TEST_F(SideKeyWindowManagerTest, TheDialogIsWholeAndCentred)
{
    for (const char* type : {"QVBoardWorkGAPD", "QVBoardWorkVUX"}) {
        SCOPED_TRACE(type);
        gtk.Clear();
        ShownWindow shown;
        MainDialog* dialog = Open(Config(type), &shown);
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(shown.shown);
        std::printf("%s: frame %s, inside %s\n", type, shown.frame.Text().c_str(), shown.inner.Text().c_str());
        EXPECT_EQ(shown.inner.width, dialog->GetSizer()->GetMinSize().x);
        EXPECT_EQ(shown.inner.height, dialog->GetSizer()->GetMinSize().y);
        tooltest::ExpectFramedAndCentred(shown);
        tooltest::ExpectChildrenWhole(dialog);
        EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
        dialog->Quit();
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        g_app->GetClient()->Disconnect();
        ASSERT_TRUE(service.WaitForLog("disconnect", 5000, Pump));
        service.ClearLog();
    }
}

// Settings that cannot be written are told in a box that fits the screen, the path and cause
// whole.
TEST_F(SideKeyWindowManagerTest, TheBoxOfSettingsThatCannotBeSavedFitsTheScreen)
{
    ShownWindow shown;
    MainDialog* dialog = Open(Config("QVBoardWorkGAPD"), &shown);
    ASSERT_TRUE(dialog);
    Click(dialog->FindWindow(ID_CHECK_ENABLE), 8);
    ASSERT_TRUE(PumpUntil([dialog] { return dialog->GetEnable() == 1; }));
    gtk.Clear();
    ASSERT_NO_FATAL_FAILURE(
        tooltest::ShowTheBoxOfAFailedSave(*g_hook, install.Dir() + "/Config", dialog->FindWindow(ID_BUTTON_OK)));
    ASSERT_EQ(g_hook->boxes.size(), 1u);
    tooltest::ExpectSaveFailedBox(g_hook->boxes[0], install.ConfigPath(), install.Dir() + "/Config");
    std::printf("box: frame %s, inside %s\n", g_hook->shown.frame.Text().c_str(), g_hook->shown.inner.Text().c_str());
    tooltest::ExpectBoxFits(g_hook->shown, g_hook->boxes[0].message);
    EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
}

// The pairing window covers the whole screen, without a frame.
TEST_F(SideKeyWindowManagerTest, ThePairingWindowCoversTheScreen)
{
    ShownWindow shown;
    MainDialog* dialog = Open(Config("QVBoardWorkGAPD"), &shown);
    ASSERT_TRUE(dialog);
    Click(dialog->FindWindow(ID_CHECK_ENABLE), 8);
    ASSERT_TRUE(PumpUntil([dialog] { return dialog->GetEnable() == 1; }));
    gtk.Clear();
    Click(dialog->FindWindow(ID_BUTTON_PAIR));
    ASSERT_TRUE(PumpUntil([dialog] { return dialog->GetSideKeyWin() != nullptr; }));
    const ShownWindow pairing = tooltest::LookAt(dialog->GetSideKeyWin(), "");
    std::printf("pairing window: frame %s, inside %s\n", pairing.frame.Text().c_str(), pairing.inner.Text().c_str());
    tooltest::ExpectCoversTheScreen(pairing);
    EXPECT_EQ(dialog->GetSideKeyWin()->GetPanel()->GetSize(), wxSize(kWidth, kHeight));
    EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
}

}  // namespace

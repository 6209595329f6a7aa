// QVDriverSet's windows in-process under a real window manager (openbox) on a private 1024 x 768
// X server, a classroom projector's screen: the dialog with its test area and slider, and the box
// of settings that could not be saved, each as the X server shows it, and what GTK says meanwhile.
// Talks to a fake service, with the configuration file of a temporary install folder.
#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/gtklog.h"
#include "../common/toolfixture.h"
#include "../common/wmenvironment.h"
#include "DoubleSlider.h"
#include "DriverSetApp.h"
#include "SetDialog.h"
#include "TabPanel.h"
#include "qvtest.h"
#include "wxtest.h"

// Last: Xlib defines short macro names.
#include "../common/shownbox.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
const char kTitle[] = "Touch recognition settings";

using tooltest::ShownWindow;
using wxtest::Pump;
using wxtest::PumpUntil;

MyApp* g_app = nullptr;
tooltest::ShowingBoxHook* g_hook = nullptr;

class WxEnvironment : public tooltest::WindowManagerEnvironment {
public:
    WxEnvironment() : tooltest::WindowManagerEnvironment("driverset_window_manager_test", kWidth, kHeight) {}

protected:
    wxApp* CreateApp() override { return g_app = new MyApp(); }
    wxModalDialogHook* CreateHook() override { return g_hook = new tooltest::ShowingBoxHook(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

const std::string kConfig = tooltest::ConfigXml(
    "QVBoardWorkMO",
    {R"(<DriverSet VALUE1_T="30" VALUE2_T="90" GESTURE_T="1" OLD_VALUE1_T="40" OLD_VALUE2_T="100" />)"});

class DriverSetWindowManagerTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(tooltest::LinkPicturesAndCatalog(install.Dir()));
        ASSERT_TRUE(g_app->InitLocale(wxLANGUAGE_ENGLISH_US));
        install.SetConfig(kConfig);
        ASSERT_TRUE(service.Start(4869));
        ASSERT_TRUE(g_app->ConnectToServer());
        ASSERT_TRUE(service.WaitForLog("connect DriversSet", 5000, Pump));
        g_hook->boxes.clear();
        g_hook->showCaption.clear();
        gtk.Clear();
        ASSERT_TRUE(g_app->OpenSettings());
        shown = tooltest::LookAt(g_app->GetDialog(), kTitle);
    }
    void TearDown() override
    {
        if (SetDialog* dialog = g_app->GetDialog()) dialog->Quit();
        PumpUntil([] { return wxTopLevelWindows.empty(); });
        if (g_app->GetClient()) g_app->GetClient()->Disconnect();
        service.Stop();
    }

    tooltest::GtkLog gtk;
    wire::FakeService service;
    ShownWindow shown;  // the dialog once opened
};

// The dialog, fitted to its page and buttons, lies inside the window manager's frame, centred on
// the screen; the test area and the slider have at least their sizes, every control is whole.
TEST_F(DriverSetWindowManagerTest, TheDialogIsWholeAndCentred)
{
    SetDialog* dialog = g_app->GetDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(shown.shown);
    std::printf("dialog: frame %s, inside %s\n", shown.frame.Text().c_str(), shown.inner.Text().c_str());
    EXPECT_EQ(shown.inner.width, dialog->GetSizer()->GetMinSize().x);
    EXPECT_EQ(shown.inner.height, dialog->GetSizer()->GetMinSize().y);
    tooltest::ExpectFramedAndCentred(shown);
    TabPanel* page = dialog->GetTabPanel();
    const wxSize area = page->GetPaintArea()->GetSize();
    std::printf("test area %dx%d, slider %dx%d\n", area.x, area.y, page->GetSlider()->GetSize().x,
                page->GetSlider()->GetSize().y);
    EXPECT_GE(area.x, 150);
    EXPECT_GE(area.y, 170);
    // The slider row stretches the slider across the page; its height stays.
    EXPECT_GE(page->GetSlider()->GetSize().x, 400);
    EXPECT_EQ(page->GetSlider()->GetSize().y, 80);
    tooltest::ExpectChildrenWhole(dialog);
    tooltest::ExpectChildrenWhole(page);
    EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
}

// Settings that cannot be written are told in a box that fits the screen, the path and cause
// whole.
TEST_F(DriverSetWindowManagerTest, TheBoxOfSettingsThatCannotBeSavedFitsTheScreen)
{
    SetDialog* dialog = g_app->GetDialog();
    ASSERT_TRUE(dialog);
    ASSERT_NO_FATAL_FAILURE(
        tooltest::ShowTheBoxOfAFailedSave(*g_hook, install.Dir() + "/Config", dialog->FindWindow(ID_BUTTON_OK)));
    ASSERT_EQ(g_hook->boxes.size(), 1u);
    tooltest::ExpectSaveFailedBox(g_hook->boxes[0], install.ConfigPath(), install.Dir() + "/Config");
    std::printf("box: frame %s, inside %s\n", g_hook->shown.frame.Text().c_str(), g_hook->shown.inner.Text().c_str());
    tooltest::ExpectBoxFits(g_hook->shown, g_hook->boxes[0].message);
    EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
}

}  // namespace

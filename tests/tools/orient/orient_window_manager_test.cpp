// QVOrient's windows in-process under a real window manager (openbox) on a private 1024 x 768 X
// server, a classroom projector's screen: the dialog, the About box, the box of a calibration that
// could not be stored and the target window, each as the X server shows it, and what GTK says
// meanwhile. Talks to a fake service, with the configuration file of a temporary install folder.
#include <wx/button.h>
#include <wx/intl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/gtklog.h"
#include "../common/toolfixture.h"
#include "../common/wmenvironment.h"
#include "AboutDialog.h"
#include "OrientApp.h"
#include "OrientDialog.h"
#include "OrientWin.h"
#include "qvtest.h"
#include "wxtest.h"

// Last: Xlib defines short macro names.
#include "../common/shownbox.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

using tooltest::ShownWindow;
using wxtest::Pump;
using wxtest::PumpFor;
using wxtest::PumpUntil;

// Message boxes as the tools' hook records them (the box of a failed calibration shown for real);
// the About box is shown for real and looked at inside its modal loop.
class Hook : public tooltest::ShowingBoxHook {
public:
    ShownWindow about;

protected:
    int OtherDialog(wxDialog* dialog) override
    {
        wxTheApp->CallAfter([this, dialog] {
            about = tooltest::LookAt(dialog, "About us");
            dialog->EndModal(wxID_OK);
        });
        return wxID_NONE;
    }
};

OrientApp* g_app = nullptr;
Hook* g_hook = nullptr;

class WxEnvironment : public tooltest::WindowManagerEnvironment {
public:
    WxEnvironment() : tooltest::WindowManagerEnvironment("orient_window_manager_test", kWidth, kHeight) {}

protected:
    wxApp* CreateApp() override { return g_app = new OrientApp(); }
    wxModalDialogHook* CreateHook() override { return g_hook = new Hook(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

void Click(wxWindow* window)
{
    const wxRect r = window->GetScreenRect();
    wxUIActionSimulator sim;
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    PumpFor(50);
    sim.MouseClick();
}

class OrientWindowManagerTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(tooltest::LinkPicturesAndCatalog(install.Dir()));
        ASSERT_TRUE(g_app->InitLocale(wxLANGUAGE_ENGLISH_US));
        install.SetConfig(tooltest::ConfigXml("", {}));
        ASSERT_TRUE(service.Start(4869));
        g_hook->boxes.clear();
        g_hook->showCaption.clear();
    }
    void TearDown() override
    {
        if (OrientDialog* dialog = g_app->GetDialog()) dialog->Quit();
        PumpUntil([] { return wxTopLevelWindows.empty(); });
        if (g_app->GetClient()) g_app->GetClient()->Disconnect();
        service.Stop();
    }

    // The tool as OnInit leaves it, the dialog as the X server shows it.
    OrientDialog* Open(ShownWindow* shown)
    {
        if (!g_app->ConnectToServer()) return nullptr;
        if (!service.WaitForLog("connect Orient", 5000, Pump)) return nullptr;
        g_app->OpenDialog();
        OrientDialog* dialog = g_app->GetDialog();
        *shown = tooltest::LookAt(dialog, "Ostrel GA MO Drivers");
        return dialog;
    }

    tooltest::GtkLog gtk;
    wire::FakeService service;
};

// The dialog's 350 x 220 lie inside the frame, the window manager's frame is centred on the
// screen, and each choice offered for the board type has the room it asks for: where the English
// labels of the 12-target choice or the wider spacing of the camera board need more width, the
// dialog is that much wider.
TEST_F(OrientWindowManagerTest, TheDialogIsWholeAndCentred)
{
    const struct {
        const char* type;
        std::vector<int> radios;
    } cases[] = {
        {"", {ID_RADIO_4, ID_RADIO_9, ID_RADIO_20}},
        {"QVBoardWorkMOD", {ID_RADIO_4, ID_RADIO_12, ID_RADIO_20}},
        {"QVBoardWorkNY", {ID_RADIO_9, ID_RADIO_20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        install.SetConfig(tooltest::ConfigXml(c.type, {}));
        gtk.Clear();
        ShownWindow shown;
        OrientDialog* dialog = Open(&shown);
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(shown.shown);
        std::printf("%s: frame %s, inside %s\n", c.type, shown.frame.Text().c_str(), shown.inner.Text().c_str());
        EXPECT_EQ(shown.inner.width, std::max(350, dialog->GetSizer()->GetMinSize().x));
        if (c.type[0] == '\0') {
            EXPECT_EQ(shown.inner.width, 350);
        }
        EXPECT_EQ(shown.inner.height, 220);
        tooltest::ExpectFramedAndCentred(shown);
        for (int id : c.radios) {
            wxWindow* radio = dialog->FindWindow(id);
            SCOPED_TRACE(radio->GetLabel().utf8_string());
            EXPECT_EQ(radio->GetSize(), radio->GetBestSize());
            EXPECT_TRUE(wxRect(dialog->GetClientSize()).Contains(radio->GetRect()));
        }
        for (int id : {ID_BUTTON_ABOUT, ID_BUTTON_OK, ID_BUTTON_CANCEL})
            EXPECT_TRUE(wxRect(dialog->GetClientSize()).Contains(dialog->FindWindow(id)->GetRect())) << id;
        EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
        dialog->Quit();
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        g_app->GetClient()->Disconnect();
        ASSERT_TRUE(service.WaitForLog("disconnect", 5000, Pump));
        service.ClearLog();
    }
}

// The About box's 488 x 215 lie inside its frame, with the four lines whole below the logo and
// above OK.
TEST_F(OrientWindowManagerTest, TheAboutBoxShowsItsFourLinesWhole)
{
    ShownWindow shown;
    OrientDialog* dialog = Open(&shown);
    ASSERT_TRUE(dialog);
    gtk.Clear();
    Click(dialog->FindWindow(ID_BUTTON_ABOUT));
    ASSERT_TRUE(PumpUntil([] { return g_hook->about.shown; }, 15000));
    const ShownWindow& about = g_hook->about;
    std::printf("About: frame %s, inside %s\n", about.frame.Text().c_str(), about.inner.Text().c_str());
    EXPECT_EQ(about.inner.width, 488);
    EXPECT_EQ(about.inner.height, 215);
    EXPECT_TRUE(about.screen.Contains(about.frame));
    ASSERT_EQ(about.texts.size(), 4u);
    for (const ShownWindow::Text& text : about.texts) {
        SCOPED_TRACE(text.label);
        EXPECT_GE(text.rect.y, about.inner.y + 66) << "below the logo";
        EXPECT_TRUE(about.inner.Contains(text.rect)) << text.rect.Text();
        EXPECT_TRUE(text.linesFit);
    }
    EXPECT_EQ(about.texts.back().label.rfind("Web: ", 0), 0u);
    EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
}

// Without write access to the configuration file, OK tells why in a box that fits the screen, the
// path and cause whole.
TEST_F(OrientWindowManagerTest, TheBoxOfACalibrationThatCannotBeStoredFitsTheScreen)
{
    ShownWindow shown;
    OrientDialog* dialog = Open(&shown);
    ASSERT_TRUE(dialog);
    gtk.Clear();
    ASSERT_NO_FATAL_FAILURE(
        tooltest::ShowTheBoxOfAFailedSave(*g_hook, install.Dir() + "/Config", dialog->FindWindow(ID_BUTTON_OK)));
    ASSERT_EQ(g_hook->boxes.size(), 1u);
    const std::string& message = g_hook->boxes[0].message;
    EXPECT_EQ(message, "The calibration cannot be saved: the configuration file " + install.ConfigPath() +
                           " cannot be written (the folder " + install.Dir() +
                           "/Config does not take a new file (Read-only file system)).");
    std::printf("box: frame %s, inside %s, %zu lines\n", g_hook->shown.frame.Text().c_str(),
                g_hook->shown.inner.Text().c_str(), g_hook->shown.texts.size());
    tooltest::ExpectBoxFits(g_hook->shown, message);
    EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
    EXPECT_EQ(service.Log(), std::vector<std::string>{"connect Orient"});
}

// The target window covers the whole screen, without a frame.
TEST_F(OrientWindowManagerTest, TheTargetWindowCoversTheScreen)
{
    ShownWindow shown;
    OrientDialog* dialog = Open(&shown);
    ASSERT_TRUE(dialog);
    gtk.Clear();
    Click(dialog->FindWindow(ID_BUTTON_OK));
    ASSERT_TRUE(service.WaitForLog("startadvise 9", 5000, Pump));
    OrientWin* win = dynamic_cast<OrientWin*>(wxTheApp->GetTopWindow());
    ASSERT_TRUE(win);
    const ShownWindow target = tooltest::LookAt(win, "");
    std::printf("target window: frame %s, inside %s\n", target.frame.Text().c_str(), target.inner.Text().c_str());
    tooltest::ExpectCoversTheScreen(target);
    EXPECT_EQ(win->GetPanel()->GetSize(), wxSize(kWidth, kHeight));
    EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
}

}  // namespace

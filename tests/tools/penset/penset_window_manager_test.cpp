// QVGAPenSet's dialog in-process under a real window manager (openbox) on a private 1024 x 768 X
// server, a classroom projector's screen: where the window manager puts it, its frame and its
// buttons, the box of a choice that could not be saved, and what GTK says meanwhile. Talks to a
// fake service, with the configuration file of a temporary install folder.
#include <wx/display.h>
#include <wx/intl.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/gtklog.h"
#include "../common/toolfixture.h"
#include "../common/wmenvironment.h"
#include "PenSetApp.h"
#include "PenSetDialog.h"
#include "qvtest.h"
#include "wxtest.h"

// Last: Xlib defines short macro names.
#include "../common/shownbox.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

using wxtest::PumpFor;
using wxtest::PumpUntil;

MyApp* g_app = nullptr;
tooltest::ShowingBoxHook* g_hook = nullptr;

class WxEnvironment : public tooltest::WindowManagerEnvironment {
public:
    WxEnvironment() : tooltest::WindowManagerEnvironment("penset_window_manager_test", kWidth, kHeight) {}

protected:
    wxApp* CreateApp() override { return g_app = new MyApp(); }
    wxModalDialogHook* CreateHook() override { return g_hook = new tooltest::ShowingBoxHook(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

std::string Rect(const wxRect& r)
{
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + ") " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

class PenSetWindowManagerTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(tooltest::LinkPicturesAndCatalog(install.Dir()));
        ASSERT_TRUE(g_app->InitLocale(wxLANGUAGE_ENGLISH_US));
        ASSERT_TRUE(service.Start(4869));
        g_hook->Reset();
        g_hook->showCaption.clear();
    }
    void TearDown() override
    {
        if (MyDialog* dialog = g_app->GetDialog()) dialog->Quit();
        PumpUntil([] { return wxTopLevelWindows.empty(); });
        service.Stop();
    }

    tooltest::GtkLog gtk;
    wire::FakeService service;
};

TEST_F(PenSetWindowManagerTest, TheDialogOpensWhollyOnTheScreenWithItsButtons)
{
    install.SetConfig(tooltest::ConfigXml("QVBoardWorkGAPD", {R"(<GAPANSET Is_Default="1" FRONT="2" BACK="5" />)"}));
    ASSERT_TRUE(g_app->OpenDialog());
    MyDialog* dialog = g_app->GetDialog();
    // Framed and placed: the window manager has told the frame's size, and moved it.
    ASSERT_TRUE(PumpUntil(
        [dialog] { return dialog->IsShownOnScreen() && dialog->GetSize() != dialog->GetClientSize(); }, 10000));
    PumpFor(300);
    const wxRect frame = dialog->GetRect();
    const wxRect screen = wxDisplay(dialog).GetGeometry();
    wxWindow* ok = dialog->FindWindow(wxID_OK);
    wxWindow* cancel = dialog->FindWindow(wxID_CANCEL);
    std::printf("screen %s: frame %s, inside %dx%d; OK %s, Cancel %s (inside the dialog)\n", Rect(screen).c_str(),
                Rect(frame).c_str(), dialog->GetClientSize().x, dialog->GetClientSize().y,
                Rect(ok->GetRect()).c_str(), Rect(cancel->GetRect()).c_str());

    EXPECT_EQ(screen, wxRect(0, 0, kWidth, kHeight));
    EXPECT_EQ(dialog->GetClientSize(), wxSize(401, 420));
    EXPECT_TRUE(screen.Contains(frame)) << Rect(frame);
    // Where the window manager puts a dialog of that size: openbox centres it on the screen.
    EXPECT_NEAR(frame.x, (kWidth - frame.width) / 2, 1);
    EXPECT_NEAR(frame.y, (kHeight - frame.height) / 2, 1);
    const wxRect inside(dialog->GetClientSize());
    for (wxWindow* button : {ok, cancel}) {
        SCOPED_TRACE(button->GetLabel().utf8_string());
        EXPECT_EQ(button->GetSize(), button->GetBestSize());
        EXPECT_TRUE(inside.Contains(button->GetRect())) << Rect(button->GetRect());
    }
    EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
}

// A choice that cannot be written is told in a box that fits the screen, the path and cause whole.
TEST_F(PenSetWindowManagerTest, TheBoxOfAChoiceThatCannotBeSavedFitsTheScreen)
{
    install.SetConfig(tooltest::ConfigXml("QVBoardWorkGAPD", {R"(<GAPANSET Is_Default="1" FRONT="2" BACK="5" />)"}));
    ASSERT_TRUE(g_app->OpenDialog());
    MyDialog* dialog = g_app->GetDialog();
    ASSERT_TRUE(tooltest::LookAt(dialog, "Electronic pen button settings").shown);
    g_hook->answerCaption = "Message box";
    g_hook->answer = wxID_YES;
    gtk.Clear();
    ASSERT_NO_FATAL_FAILURE(
        tooltest::ShowTheBoxOfAFailedSave(*g_hook, install.Dir() + "/Config", dialog->FindWindow(wxID_OK)));
    ASSERT_EQ(g_hook->boxes.size(), 2u);
    tooltest::ExpectSaveFailedBox(g_hook->boxes[1], install.ConfigPath(), install.Dir() + "/Config");
    std::printf("box: frame %s, inside %s\n", g_hook->shown.frame.Text().c_str(), g_hook->shown.inner.Text().c_str());
    tooltest::ExpectBoxFits(g_hook->shown, g_hook->boxes[1].message);
    EXPECT_EQ(gtk.Lines(), std::vector<std::string>{});
}

}  // namespace

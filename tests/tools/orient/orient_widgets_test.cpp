// QVOrient's windows in-process: the real application object, dialog, target window and About
// box on a private 1920 x 1080 X server, driven with simulated input, talking to a fake service.
#include <wx/button.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../common/tooltest.h"
#include "../common/wxipc_wire.h"
#include "AboutDialog.h"
#include "OrientApp.h"
#include "OrientDialog.h"
#include "OrientWin.h"
#include "qvtest.h"
#include "wxtest.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using wxtest::Pump;
using wxtest::PumpFor;
using wxtest::PumpUntil;

// Every modal box the code under test opens: message boxes are answered OK without showing;
// other dialogs are shown for real and the next scripted step runs inside their modal loop.
class BoxHook : public wxtest::BoxHook {
public:
    std::vector<wxDialog*> dialogs;
    std::function<void(wxDialog*)> script;

protected:
    int OtherDialog(wxDialog* dialog) override
    {
        dialogs.push_back(dialog);
        if (script) {
            auto step = script;
            script = nullptr;
            wxTheApp->CallAfter([step, dialog] { step(dialog); });
        }
        return wxID_NONE;
    }
};

OrientApp* g_app = nullptr;
BoxHook* g_hook = nullptr;

class WxEnvironment : public wxtest::Environment {
public:
    WxEnvironment() : wxtest::Environment("orient_widgets_test", true, kWidth, kHeight) {}

protected:
    wxApp* CreateApp() override { return g_app = new OrientApp(); }
    wxModalDialogHook* CreateHook() override { return g_hook = new BoxHook(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

const char kConfig[] = R"(<?xml version="1.0" encoding="UTF-8" ?>
<QVConfig>
    <Global>
        %PORT%
        <Device path="" />
        <CurrentRun TYPE="%TYPE%" />
    </Global>
</QVConfig>
)";

std::string Config(const std::string& type, const std::string& port = "<port num=\"4869\" />")
{
    std::string xml = kConfig;
    xml.replace(xml.find("%PORT%"), 6, port);
    xml.replace(xml.find("%TYPE%"), 6, type);
    return xml;
}

// The centre colour of a target mark as shown.
wxColour MarkColour(wxStaticBitmap* mark)
{
    if (!mark) return wxColour();
    wxImage image = mark->GetBitmap().ConvertToImage();
    if (!image.IsOk()) return wxColour();
    return wxColour(image.GetRed(15, 15), image.GetGreen(15, 15), image.GetBlue(15, 15));
}

// A pixel of the screen as the X server has it.
wxColour RootPixel(int x, int y)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d) return wxColour();
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    wxColour c;
    if (image) {
        const unsigned long p = XGetPixel(image, 0, 0);
        c = wxColour((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return c;
}

// The X server shows a top-level window where wx has placed it: mapped, at its position and size.
bool ShownByServer(wxWindow* window)
{
    const wxRect r = window->GetScreenRect();
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            found = XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.x == r.x &&
                    a.y == r.y && a.width == r.width && a.height == r.height;
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

// The pointer, as the X server has it, is at a point.
bool PointerAt(const wxPoint& at)
{
    return wxGetMousePosition() == at;
}

// A pixel of the dialog's layout preview.
wxColour PreviewPixel(wxWindow* dialog, int x, int y)
{
    auto* preview = dynamic_cast<wxStaticBitmap*>(dialog->FindWindow(wxT("staticBitmap")));
    if (!preview) return wxColour();
    wxImage image = preview->GetBitmap().ConvertToImage();
    if (!image.IsOk() || x >= image.GetWidth() || y >= image.GetHeight()) return wxColour();
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

const wxColour kRed(220, 20, 20), kGrey(128, 128, 128), kGreen(20, 170, 20);

class OrientWidgetsTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        // The pictures of the tree, seen from the temporary install folder.
        ASSERT_EQ(symlink((qvtest::SourceDir() + "/Res").c_str(), (install.Dir() + "/Res").c_str()), 0);
        install.SetConfig(Config(""));
        ASSERT_TRUE(service.Start(4869));
        g_hook->boxes.clear();
        g_hook->dialogs.clear();
    }

    void TearDown() override
    {
        if (OrientDialog* dialog = g_app->GetDialog()) dialog->Destroy();
        PumpUntil([] { return wxTopLevelWindows.empty(); });
        if (g_app->GetClient()) g_app->GetClient()->Disconnect();
        service.Stop();
    }

    // The tool as OnInit leaves it: connected and showing its dialog.
    OrientDialog* Open()
    {
        if (!g_app->ConnectToServer()) return nullptr;
        if (!service.WaitForLog("connect Orient", 5000, Pump)) return nullptr;
        OrientDialog* dialog = new OrientDialog(nullptr, wxID_ANY, wxT("QVOrient"));
        g_app->SetDialog(dialog);
        dialog->Centre(wxBOTH);
        dialog->Show();
        PumpUntil([dialog] { return dialog->IsShownOnScreen() && ShownByServer(dialog); });
        return dialog;
    }

    void Click(wxWindow* window, int dx = -1)
    {
        const wxRect r = window->GetScreenRect();
        const wxPoint at(dx < 0 ? r.x + r.width / 2 : r.x + dx, r.y + r.height / 2);
        wxUIActionSimulator sim;
        sim.MouseMove(at);
        PumpUntil([at] { return PointerAt(at); });
        sim.MouseClick();
    }

    // The target window covers the screen as the X server shows it.
    static bool CoversTheScreen(OrientWin* win)
    {
        return ShownByServer(win) && win->GetPanel()->GetScreenPosition() == wxPoint(0, 0) &&
               win->GetPanel()->GetSize().x >= kWidth && win->GetPanel()->GetSize().y >= kHeight;
    }

    static wxRadioButton* Radio(wxWindow* dialog, int id)
    {
        return dynamic_cast<wxRadioButton*>(dialog->FindWindow(id));
    }

    static OrientWin* TargetWindow() { return dynamic_cast<OrientWin*>(wxTheApp->GetTopWindow()); }

    wire::FakeService service;
};

TEST_F(OrientWidgetsTest, TheDialogOffersTheCountsOfTheBoardType)
{
    const struct {
        const char* type;
        bool shown4, shown9, shown12, shown20;
        int selectedId;
        int count;
    } cases[] = {
        {"QVBoardWorkNY", false, true, false, true, ID_RADIO_9, 9},
        {"QVBoardWorkMOD", true, false, true, true, ID_RADIO_12, 12},
        {"QVBoardWorkHE", true, true, false, false, ID_RADIO_9, 9},
        {"QVBoardWorkGAPD", true, true, false, true, ID_RADIO_9, 9},
        {"", true, true, false, true, ID_RADIO_9, 9},
        // Longer than any type name: read as missing.
        {"QVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNY"
         "QVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNY"
         "QVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNYQVBoardWorkNY",
         true, true, false, true, ID_RADIO_9, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        install.SetConfig(Config(c.type));
        service.ClearLog();
        OrientDialog* dialog = Open();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->GetSize(), wxSize(350, 220));
        EXPECT_EQ(Radio(dialog, ID_RADIO_4)->IsShown(), c.shown4);
        EXPECT_EQ(Radio(dialog, ID_RADIO_9)->IsShown(), c.shown9);
        EXPECT_EQ(Radio(dialog, ID_RADIO_12)->IsShown(), c.shown12);
        EXPECT_EQ(Radio(dialog, ID_RADIO_20)->IsShown(), c.shown20);
        EXPECT_TRUE(Radio(dialog, c.selectedId)->GetValue());
        EXPECT_EQ(dialog->GetPointCount(), c.count);
        // The preview shows the layout of that count: the second column's top dot lies at
        // x 60 for nine targets and at x 41 for twelve.
        EXPECT_EQ(PreviewPixel(dialog, 60, 4) == kRed, c.count == 9);
        EXPECT_EQ(PreviewPixel(dialog, 41, 4) == kRed, c.count == 12);

        // OK without a change asks for the count selected at start.
        Click(dialog->FindWindow(ID_BUTTON_OK));
        EXPECT_TRUE(service.WaitForLog("startadvise " + std::to_string(c.count), 5000, Pump));
        ASSERT_TRUE(TargetWindow());
        EXPECT_FALSE(dialog->IsShown());
        dialog->Quit();
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_FALSE(g_app->GetDialog());
        g_app->GetClient()->Disconnect();
        ASSERT_TRUE(service.WaitForLog("disconnect", 5000, Pump));
    }
    EXPECT_TRUE(g_hook->boxes.empty());
}

TEST_F(OrientWidgetsTest, TwentyTargetsLieOnTheGridAndTurnGreenOneNoticeAtATime)
{
    OrientDialog* dialog = Open();
    ASSERT_TRUE(dialog);
    Click(Radio(dialog, ID_RADIO_20), 8);
    ASSERT_TRUE(PumpUntil([dialog] { return dialog->GetPointCount() == 20; }));
    // Twenty targets: five columns, the second at x 32 of the preview.
    EXPECT_EQ(PreviewPixel(dialog, 32, 4), kRed);
    EXPECT_NE(PreviewPixel(dialog, 41, 4), kRed);
    Click(dialog->FindWindow(ID_BUTTON_OK));
    ASSERT_TRUE(service.WaitForLog("startadvise 20", 5000, Pump));
    OrientWin* win = TargetWindow();
    ASSERT_TRUE(win);
    // It covers the screen, so the panel's pixels are the screen's.
    EXPECT_TRUE(PumpUntil([win] { return CoversTheScreen(win); }));
    EXPECT_EQ(win->GetPanel()->GetScreenPosition(), wxPoint(0, 0));
    EXPECT_GE(win->GetPanel()->GetSize().x, kWidth) << win->GetScreenRect().x << " " << win->GetSize().x;
    EXPECT_GE(win->GetPanel()->GetSize().y, kHeight);

    OrientPanel* panel = win->GetPanel();
    const double columns[] = {76.8, 518.4, 960, 1401.6, 1843.2};
    const double rows[] = {43.2, 374.4, 705.6, 1036.8};
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(panel->GetTarget(k)[0], columns[k / 4], 1e-9);
        EXPECT_NEAR(panel->GetTarget(k)[1], rows[k % 4], 1e-9);
        wxStaticBitmap* mark = panel->GetMark(k);
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->GetPosition(),
                  wxPoint(static_cast<int>(columns[k / 4] - 15), static_cast<int>(rows[k % 4] - 15)));
        EXPECT_EQ(MarkColour(mark), k == 0 ? kRed : kGrey);
    }

    // Only a finished target counts; a notice of any other text, or cut short, does not.
    service.Notice("20", std::string("12\0", 4));
    service.Notice("20", std::string("fi\0\0", 4));
    PumpFor(300);
    EXPECT_EQ(panel->GetCurrent(), 0);
    for (int n = 1; n < 20; ++n) {
        // Three bytes without a NUL are read with their size.
        service.Notice("20", n % 2 ? std::string("fin\0", 4) : std::string("fin"));
        ASSERT_TRUE(PumpUntil([panel, n] { return panel->GetCurrent() == n; })) << n;
        for (int k = 0; k < 20; ++k)
            ASSERT_EQ(MarkColour(panel->GetMark(k)), k < n ? kGreen : (k == n ? kRed : kGrey)) << n << " " << k;
    }
    // The last notice ends the tool with its mark still red, and nothing else is sent.
    service.Notice("20", std::string("fin\0", 4));
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_FALSE(g_app->GetDialog());
    // A notice after the end reaches no window.
    service.Notice("20", std::string("fin\0", 4));
    PumpFor(200);
    std::vector<std::string> log = service.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "startadvise 20"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("stop", 0) == 0; }),
              0);
}

TEST_F(OrientWidgetsTest, EscapeEndsTheCaptureWindowAndOtherKeysDoNot)
{
    OrientDialog* dialog = Open();
    ASSERT_TRUE(dialog);
    Click(dialog->FindWindow(ID_BUTTON_OK));
    ASSERT_TRUE(service.WaitForLog("startadvise 9", 5000, Pump));
    OrientWin* win = TargetWindow();
    ASSERT_TRUE(win);
    ASSERT_TRUE(PumpUntil([win] { return CoversTheScreen(win); }));
    wxUIActionSimulator sim;
    const wxPoint middle(kWidth / 2, kHeight / 2);
    sim.MouseMove(middle);
    ASSERT_TRUE(PumpUntil([middle] { return PointerAt(middle); }));
    sim.Char('a');
    sim.Char(WXK_RETURN);
    PumpFor(300);
    ASSERT_EQ(TargetWindow(), win);
    EXPECT_EQ(win->GetPanel()->GetCurrent(), 0);
    sim.Char(WXK_ESCAPE);
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect Orient", "startadvise 9"}));
}

// Without write access to the configuration file the calibration could not be stored: a box names
// the file and why, no capture is asked for, and the dialog stays for another try.
TEST_F(OrientWidgetsTest, OkWithAConfigurationFileThatCannotBeWrittenStartsNoCapture)
{
    OrientDialog* dialog = Open();
    ASSERT_TRUE(dialog);
    const std::string folder = install.Dir() + "/Config";
    tooltest::ReadOnlyMount readOnly(folder);
    if (!readOnly.Ok()) GTEST_SKIP() << "cannot make the Config folder read-only here: " << readOnly.Error();
    Click(dialog->FindWindow(ID_BUTTON_OK));
    PumpFor(300);
    readOnly.Release();
    ASSERT_EQ(g_hook->boxes.size(), 1u);
    EXPECT_EQ(g_hook->boxes[0].caption, "Message");
    // It names the file and the cause (the text around them is the catalog's).
    const std::string& message = g_hook->boxes[0].message;
    EXPECT_NE(message.find(" " + folder + "/config.xml "), std::string::npos) << message;
    EXPECT_NE(message.find("the folder " + folder + " does not take a new file (Read-only file system)"),
              std::string::npos)
        << message;
    EXPECT_EQ(service.Log(), std::vector<std::string>{"connect Orient"}) << "no capture was asked for";
    EXPECT_FALSE(TargetWindow());
    EXPECT_TRUE(dialog->IsShown());

    // Writable again, the same button starts the capture.
    Click(dialog->FindWindow(ID_BUTTON_OK));
    EXPECT_TRUE(service.WaitForLog("startadvise 9", 5000, Pump));
}

TEST_F(OrientWidgetsTest, CancelEndsTheToolWithoutARequest)
{
    OrientDialog* dialog = Open();
    ASSERT_TRUE(dialog);
    Click(dialog->FindWindow(ID_BUTTON_CANCEL));
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    PumpFor(100);
    EXPECT_EQ(service.Log(), std::vector<std::string>{"connect Orient"});
}

TEST_F(OrientWidgetsTest, TheAboutBoxReturnsToTheDialogWithItsChoice)
{
    OrientDialog* dialog = Open();
    ASSERT_TRUE(dialog);
    Click(Radio(dialog, ID_RADIO_4), 8);
    ASSERT_TRUE(PumpUntil([dialog] { return dialog->GetPointCount() == 4; }));

    for (bool viaOk : {true, false}) {
        SCOPED_TRACE(viaOk ? "OK" : "close box");
        wxSize seen;
        bool logoSeen = false;
        g_hook->script = [&](wxDialog* about) {
            // Shown, and its logo, spanning the top of the box, drawn.
            PumpUntil([&] {
                if (!about->IsShownOnScreen() || !ShownByServer(about)) return false;
                seen = about->GetSize();
                const wxPoint origin = about->GetScreenPosition();
                logoSeen = RootPixel(origin.x + 33, origin.y + 33) == wxColour(240, 180, 30) &&
                           RootPixel(origin.x + 33, origin.y + 80) != wxColour(240, 180, 30);
                return logoSeen;
            });
            if (viaOk)
                Click(about->FindWindow(ID_ABOUT_OK));
            else
                about->Close();
        };
        Click(dialog->FindWindow(ID_BUTTON_ABOUT));
        // The box runs its modal loop inside the click's handling.
        const size_t opened = viaOk ? 1u : 2u;
        ASSERT_TRUE(PumpUntil([opened] { return g_hook->dialogs.size() == opened; }));
        EXPECT_EQ(seen, wxSize(488, 215));
        EXPECT_TRUE(logoSeen);
        // Back to the dialog, unchanged, once the box is gone.
        EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.size() == 1u; }));
        ASSERT_TRUE(g_app->GetDialog());
        EXPECT_TRUE(dialog->IsShown());
        EXPECT_EQ(dialog->GetPointCount(), 4);
        EXPECT_TRUE(Radio(dialog, ID_RADIO_4)->GetValue());
        EXPECT_EQ(wxTopLevelWindows.size(), 1u);
    }
}

TEST_F(OrientWidgetsTest, AServiceDropWhileTheAboutBoxIsOpenEndsBoth)
{
    OrientDialog* dialog = Open();
    ASSERT_TRUE(dialog);
    bool aboutShown = false;
    g_hook->script = [&](wxDialog* about) {
        aboutShown = PumpUntil([about] { return about->IsShownOnScreen(); });
        service.Drop();
        // The drop arrives inside the About box's modal loop.
    };
    Click(dialog->FindWindow(ID_BUTTON_ABOUT));
    EXPECT_TRUE(PumpUntil([&aboutShown] { return aboutShown; }));
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_FALSE(g_app->GetDialog());
}

TEST_F(OrientWidgetsTest, AServiceDropDuringTheCaptureEndsTheTool)
{
    OrientDialog* dialog = Open();
    ASSERT_TRUE(dialog);
    Click(dialog->FindWindow(ID_BUTTON_OK));
    ASSERT_TRUE(service.WaitForLog("startadvise 9", 5000, Pump));
    ASSERT_TRUE(TargetWindow());
    service.Drop();
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_FALSE(g_app->GetDialog());
}

TEST_F(OrientWidgetsTest, CtrlAltIShowsTheWebAddressAndOtherModifiersPassOn)
{
    const struct {
        int modifiers;
        bool box;
    } cases[] = {
        {wxMOD_CONTROL | wxMOD_ALT, true},
        {wxMOD_CONTROL | wxMOD_ALT | wxMOD_SHIFT, false},
        {wxMOD_CONTROL, false},
        {wxMOD_ALT, false},
        {wxMOD_NONE, false},
    };
    for (const auto& c : cases) {
        g_hook->boxes.clear();
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = 73;
        key.SetControlDown(c.modifiers & wxMOD_CONTROL);
        key.SetAltDown(c.modifiers & wxMOD_ALT);
        key.SetShiftDown(c.modifiers & wxMOD_SHIFT);
        EXPECT_EQ(g_app->FilterEvent(key), c.box ? 1 : -1) << c.modifiers;
        EXPECT_EQ(g_hook->boxes.size(), c.box ? 1u : 0u) << c.modifiers;
    }
    wxKeyEvent up(wxEVT_KEY_UP);
    up.m_keyCode = 73;
    up.SetControlDown(true);
    up.SetAltDown(true);
    EXPECT_EQ(g_app->FilterEvent(up), -1);

    // The real key, typed in the dialog.
    OrientDialog* dialog = Open();
    ASSERT_TRUE(dialog);
    g_hook->boxes.clear();
    wxUIActionSimulator sim;
    const wxPoint inside = dialog->GetScreenRect().GetPosition() + wxPoint(20, 20);
    sim.MouseMove(inside);
    ASSERT_TRUE(PumpUntil([inside] { return PointerAt(inside); }));
    sim.Char('I', wxMOD_CONTROL | wxMOD_ALT);
    ASSERT_TRUE(PumpUntil([] { return !g_hook->boxes.empty(); }));
    EXPECT_EQ(g_hook->boxes[0].caption, "Message");
    EXPECT_EQ(g_hook->boxes[0].message, QV_WEB_ADDRESS);
    EXPECT_TRUE(g_hook->boxes[0].style & wxOK);
    EXPECT_EQ(dialog->GetPointCount(), 9);
}

TEST_F(OrientWidgetsTest, TheToolConnectsOnTheConfiguredPort)
{
    service.Stop();
    const struct {
        std::string element;
        int port;
    } cases[] = {
        {"<port num=\"5123\" />", 5123},
        {"", 4869},
        {"<port />", 4869},
        {"<port num=\"0\" />", 4869},
        {"<port num=\"70000\" />", 4869},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        install.SetConfig(Config("", c.element));
        wire::FakeService at;
        ASSERT_TRUE(at.Start(c.port));
        EXPECT_TRUE(g_app->ConnectToServer());
        EXPECT_TRUE(at.WaitForLog("connect Orient", 5000, Pump));
        g_app->GetClient()->Disconnect();
        ASSERT_TRUE(at.WaitForLog("disconnect", 5000, Pump));
    }
    // Nobody listening: the client stays, without a connection.
    install.SetConfig(Config("", "<port num=\"5124\" />"));
    EXPECT_FALSE(g_app->ConnectToServer());
    ASSERT_TRUE(g_app->GetClient());
    EXPECT_FALSE(g_app->GetClient()->GetConnection());
    g_app->SendAdvise(true, 9);  // nothing to send on
}

TEST(OrientGrid, TargetsFollowTheGridRule)
{
    const struct {
        int count;
        double width, height;
        std::vector<std::pair<double, double>> expect;
    } cases[] = {
        {4, 1920, 1080, {{76.8, 43.2}, {76.8, 1036.8}, {1843.2, 43.2}, {1843.2, 1036.8}}},
        {9,
         1920,
         1080,
         {{76.8, 43.2}, {76.8, 540}, {76.8, 1036.8}, {960, 43.2}, {960, 540}, {960, 1036.8}, {1843.2, 43.2},
          {1843.2, 540}, {1843.2, 1036.8}}},
        {4, 1024, 768, {{40.96, 30.72}, {40.96, 737.28}, {983.04, 30.72}, {983.04, 737.28}}},
        {12,
         1024,
         768,
         {{40.96, 30.72}, {40.96, 384}, {40.96, 737.28}, {354.9866666666667, 30.72}, {354.9866666666667, 384},
          {354.9866666666667, 737.28}, {669.0133333333333, 30.72}, {669.0133333333333, 384},
          {669.0133333333333, 737.28}, {983.04, 30.72}, {983.04, 384}, {983.04, 737.28}}},
        {7, 1024, 768, {{40.96, 30.72}, {40.96, 384}, {40.96, 737.28}, {512, 30.72}, {512, 384}, {512, 737.28},
                        {983.04, 30.72}, {983.04, 384}, {983.04, 737.28}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        double targets[kMaxTargets][2] = {};
        ASSERT_EQ(OrientGridTargets(c.count, c.width, c.height, targets), static_cast<int>(c.expect.size()));
        for (size_t k = 0; k < c.expect.size(); ++k) {
            EXPECT_NEAR(targets[k][0], c.expect[k].first, 1e-9) << k;
            EXPECT_NEAR(targets[k][1], c.expect[k].second, 1e-9) << k;
        }
    }
    // Mark 0 of nine targets on 1920 x 1080 has its top-left corner at (61, 28).
    double targets[kMaxTargets][2] = {};
    OrientGridTargets(9, 1920, 1080, targets);
    EXPECT_EQ(static_cast<int>(targets[0][0] - 15), 61);
    EXPECT_EQ(static_cast<int>(targets[0][1] - 15), 28);
}

}  // namespace

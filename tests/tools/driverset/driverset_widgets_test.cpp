// QVDriverSet's dialog in-process: the real application object, settings page and two-thumb
// slider on a private 1024 x 768 X server, driven with simulated input, talking to a fake
// service, with the configuration file of a temporary install folder.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <climits>
#include <utility>
#include <string>
#include <vector>

#include "../common/boxhook.h"
#include "../common/toolfixture.h"
#include "ConfigXML.h"
#include "DoubleSlider.h"
#include "DriverSetApp.h"
#include "SetDialog.h"
#include "TabPanel.h"
#include "qvtest.h"
#include "storedsettings.h"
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

MyApp* g_app = nullptr;
tooltest::ScriptedBoxHook* g_hook = nullptr;

class WxEnvironment : public wxtest::Environment {
public:
    WxEnvironment() : wxtest::Environment("driverset_widgets_test", true, kWidth, kHeight) {}

protected:
    wxApp* CreateApp() override { return g_app = new MyApp(); }
    wxModalDialogHook* CreateHook() override { return g_hook = new tooltest::ScriptedBoxHook(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

const char kMO[] = "QVBoardWorkMO";
const char kSettings[] =
    R"(<DriverSet VALUE1_T="30" VALUE2_T="90" GESTURE_T="1" VALUE1_S="40" VALUE2_S="100" GESTURE_S="0" OLD_VALUE1_T="40" OLD_VALUE2_T="100" />)";

std::string Config(const std::string& type, const std::string& settings = kSettings)
{
    return tooltest::ConfigXml(type, {"<Flag Is_Had_Hand=\"0\" />", settings});
}

using driversettest::ReadStored;
using driversettest::Stored;

wxColour RootPixel(int x, int y)
{
    const long rgb = tooltest::RootPixel(x, y);
    return rgb < 0 ? wxColour() : wxColour((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

std::string Label(wxStaticText* text)
{
    return text ? text->GetLabel().utf8_string() : "";
}

class DriverSetWidgetsTest : public qvtest::TempInstallTest {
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

    // Ends what a case left open: the dialog and the connection.
    void Close()
    {
        if (SetDialog* dialog = g_app->GetDialog()) dialog->Quit();
        PumpUntil([] { return wxTopLevelWindows.empty(); });
        const bool connected = service.Connected();
        if (g_app->GetClient()) g_app->GetClient()->Disconnect();
        if (connected) service.WaitForLog("disconnect", 5000, Pump);
        service.ClearLog();
        g_hook->boxes.clear();
        wxUIActionSimulator().MouseMove(0, 0);
        PumpFor(30);
    }

    // The tool as OnInit leaves it with this configuration: connected, and the dialog open when
    // the board type is served.
    bool Start(const std::string& xml)
    {
        install.SetConfig(xml);
        if (!g_app->ConnectToServer()) return false;
        if (!service.WaitForLog("connect DriversSet", 5000, Pump)) return false;
        const bool opened = g_app->OpenSettings();
        if (SetDialog* dialog = g_app->GetDialog()) {
            PumpUntil([dialog] { return dialog->IsShownOnScreen(); });
            PumpFor(150);
        }
        return opened;
    }

    static TabPanel* Page() { return g_app->GetDialog() ? g_app->GetDialog()->GetTabPanel() : nullptr; }
    static DoubleSlider* Slider() { return Page()->GetSlider(); }

    // Screen point of a slider x (slider pixels) on the thumbs' middle row.
    static wxPoint OnSlider(int x)
    {
        return Slider()->GetScreenPosition() + wxPoint(x, Slider()->GetThumbY() + 10);
    }

    // A real drag: the left button goes down at from, the pointer moves to each point in turn,
    // and the button comes up there.
    static void Drag(const wxPoint& from, const std::vector<wxPoint>& path)
    {
        wxUIActionSimulator sim;
        sim.MouseMove(from);
        PumpFor(60);
        sim.MouseDown();
        PumpFor(60);
        for (const wxPoint& p : path) {
            sim.MouseMove(p);
            PumpFor(60);
        }
        sim.MouseUp();
        PumpFor(100);
    }

    // A drag of a thumb by dx pixels, grabbed at its middle.
    static void DragThumb(MyStaticBitmap* thumb, int dx)
    {
        const wxPoint grab = thumb->GetScreenPosition() + wxPoint(5, 10);
        Drag(grab, {grab + wxPoint(dx / 2, 0), grab + wxPoint(dx, 0)});
    }

    // Moves the pointer to an offset from the test area's top-left corner.
    static void PointAtArea(int dx, int dy)
    {
        wxUIActionSimulator().MouseMove(Page()->GetPaintArea()->GetScreenPosition() + wxPoint(dx, dy));
        PumpFor(60);
    }

    // A live size as the service sends it; the tool's output for it.
    std::string Size(const std::string& data)
    {
        testing::internal::CaptureStdout();
        service.Notice("data", data);
        PumpUntil([] { return false; }, 150);
        return testing::internal::GetCapturedStdout();
    }

    wire::FakeService service;
};

TEST_F(DriverSetWidgetsTest, OnlyThePressureBoardIsServed)
{
    const struct {
        std::string type;
        bool served;
        const char* runType;  // as read
    } cases[] = {
        {kMO, true, kMO},
        {"QVBoardWorkMOD", false, "QVBoardWorkMOD"},
        {"QVBoardWorkGAPD", false, "QVBoardWorkGAPD"},
        {"", false, ""},
        // Does not fit the type buffer: read as missing, never cut down to a served name.
        {"QVBoardWorkMOQVBoardWorkMO", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Start(Config(c.type)), c.served);
        EXPECT_STREQ(g_app->GetRunType(), c.runType);
        SetDialog* dialog = g_app->GetDialog();
        if (c.served) {
            ASSERT_TRUE(dialog);
            EXPECT_TRUE(g_hook->boxes.empty());
            EXPECT_EQ(wxTheApp->GetTopWindow(), dialog);
            EXPECT_EQ(dialog->GetTitle(), wxString(L"触摸识别设置"));
            EXPECT_EQ(dialog->GetName(), "dialog");
            EXPECT_TRUE(dialog->HasFlag(wxMINIMIZE_BOX));
            EXPECT_TRUE(dialog->HasFlag(wxCLOSE_BOX));
            EXPECT_FALSE(dialog->HasFlag(wxMAXIMIZE_BOX));
            EXPECT_FALSE(dialog->HasFlag(wxRESIZE_BORDER));
            // Centred on the screen.
            const wxRect r = dialog->GetScreenRect();
            EXPECT_NEAR(r.x + r.width / 2, kWidth / 2, 2);
            EXPECT_NEAR(r.y + r.height / 2, kHeight / 2, 2);
            EXPECT_GE(r.width, 420);
            // The four buttons, the page and the slider with their ids.
            for (int id : {int(ID_BUTTON_RESTORE), int(ID_BUTTON_OK), int(ID_BUTTON_CANCEL), int(ID_BUTTON_APPLY), int(ID_BUTTON_CLEAR)})
                EXPECT_TRUE(dynamic_cast<wxButton*>(dialog->FindWindow(id))) << id;
            EXPECT_EQ(Page()->GetId(), ID_PANEL_T);
            EXPECT_EQ(Slider()->GetId(), ID_SLIDER_T);
            // Made 400 x 80, its scale laid out for that size; its row may widen the window.
            EXPECT_EQ(Slider()->Geometry().width, 400);
            EXPECT_EQ(Slider()->Geometry().height, 80);
            EXPECT_GE(Slider()->GetSize().x, 400);
            EXPECT_EQ(Slider()->GetSize().y, 80);
            EXPECT_EQ(Slider()->GetThumb1()->GetName(), "sb1");
            EXPECT_EQ(Slider()->GetThumb2()->GetName(), "sb2");
            EXPECT_EQ(Slider()->GetThumb1()->GetSize(), wxSize(10, 20));
            EXPECT_TRUE(Slider()->GetThumb1()->GetBitmap().IsOk());
            EXPECT_TRUE(Slider()->GetThumb2()->GetBitmap().IsOk());
            EXPECT_GE(Page()->GetPaintArea()->GetSize().x, 150);
            EXPECT_GE(Page()->GetPaintArea()->GetSize().y, 170);
            EXPECT_EQ(Page()->GetPaintArea()->GetBackgroundColour(), *wxWHITE);
            ASSERT_TRUE(service.WaitForLog("startadvise data", 5000, Pump));
            EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect DriversSet", "startadvise data"}));
        } else {
            EXPECT_FALSE(dialog);
            ASSERT_EQ(g_hook->boxes.size(), 1u);
            EXPECT_EQ(g_hook->boxes[0].caption, "Message");
            EXPECT_EQ(g_hook->boxes[0].message, "不需要进行触摸设置");
            EXPECT_EQ(g_hook->boxes[0].style & (wxOK | wxCENTRE), wxOK | wxCENTRE);
            // The connection stays; nothing is asked of the service.
            PumpFor(100);
            EXPECT_TRUE(service.Connected());
            EXPECT_EQ(service.Log(), std::vector<std::string>{"connect DriversSet"});
        }
        EXPECT_EQ(install.Config(), Config(c.type));
        Close();
    }
}

TEST_F(DriverSetWidgetsTest, ThePageShowsTheStoredThresholds)
{
    const struct {
        const char* name;
        std::string settings;
        int x1, x2;
        bool enabled;
        const char* eraser;
        const char* mouse;
        const char* pen;
    } cases[] = {
        {"30/90 on", kSettings, 99, 218, true, "笔擦: 0--30", "鼠标: 30--90", "画笔: 90--160"},
        {"0/160 off", R"(<DriverSet VALUE1_T="0" VALUE2_T="160" GESTURE_T="0" />)", 45, 345, false, "笔擦: 0--0",
         "鼠标: 0--160", "画笔: 160--160"},
        // Taken as they are, placed within X coordinates.
        {"far off the scale", R"(<DriverSet VALUE1_T="2000000000" VALUE2_T="-7" GESTURE_T="2" />)", 32767, 43, true,
         "笔擦: 0--2000000000", "鼠标: 2000000000---7", "画笔: -7--160"},
        {"no element", "", 45, 55, false, "笔擦: 0--0", "鼠标: 0--0", "画笔: 0--160"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start(Config(kMO, c.settings)));
        EXPECT_EQ(Slider()->GetThumb1()->GetPosition(), wxPoint(c.x1, 30));
        EXPECT_EQ(Slider()->GetThumb2()->GetPosition(), wxPoint(c.x2, 30));
        EXPECT_EQ(Slider()->IsEnabled(), c.enabled);
        EXPECT_EQ(Page()->GetGestureCheck()->GetValue(), c.enabled);
        EXPECT_EQ(Page()->IsGestureEnabled(), c.enabled);
        EXPECT_EQ(Label(Page()->GetEraserRange()), c.eraser);
        EXPECT_EQ(Label(Page()->GetMouseRange()), c.mouse);
        EXPECT_EQ(Label(Page()->GetPenRange()), c.pen);
        EXPECT_EQ(Page()->GetCurValue1(), Page()->GetAppliedValue1());
        EXPECT_EQ(Page()->GetCurValue2(), Page()->GetAppliedValue2());
        Close();
    }
}

TEST_F(DriverSetWidgetsTest, RealDragsMoveTheThumbsWithinTheScale)
{
    ASSERT_TRUE(Start(Config(kMO)));
    DoubleSlider* slider = Slider();
    MyStaticBitmap* left = slider->GetThumb1();
    MyStaticBitmap* right = slider->GetThumb2();
    const wxPoint labelBefore = slider->GetMouseLabel()->GetPosition();

    // The right thumb 40 pixels on: (258 - 55) x 160 / 290.
    DragThumb(right, 40);
    EXPECT_EQ(slider->GetThumb2X(), 258);
    EXPECT_EQ(right->GetPosition(), wxPoint(258, 30));
    EXPECT_EQ(slider->GetValue2(), 112);
    EXPECT_EQ(Label(Page()->GetMouseRange()), "鼠标: 30--112");
    EXPECT_EQ(Label(Page()->GetPenRange()), "画笔: 112--160");
    // The mouse label follows, centred between the thumbs.
    EXPECT_EQ(slider->GetMouseLabel()->GetPosition().x, labelBefore.x + 20);
    // Far beyond the end of the scale, and the pointer beyond the slider's edge: at most 160.
    Drag(right->GetScreenPosition() + wxPoint(5, 10), {OnSlider(390)});
    EXPECT_EQ(slider->GetThumb2X(), 345);
    EXPECT_EQ(slider->GetValue2(), 160);

    // The left thumb beyond the start: 0.
    DragThumb(left, -80);
    EXPECT_EQ(slider->GetThumb1X(), 45);
    EXPECT_EQ(slider->GetValue1(), 0);
    EXPECT_EQ(Label(Page()->GetEraserRange()), "笔擦: 0--0");
    // Into the right thumb: it stops one thumb width before it, and the values meet.
    DragThumb(right, -200);
    const int rightX = slider->GetThumb2X();
    DragThumb(left, 300);
    EXPECT_EQ(slider->GetThumb1X(), rightX - 10);
    // The right thumb cannot pass it either.
    DragThumb(right, -100);
    EXPECT_EQ(slider->GetThumb2X(), slider->GetThumb1X() + 10);
    EXPECT_EQ(slider->GetValue1(), slider->GetValue2());
    EXPECT_EQ(Page()->GetCurValue1(), slider->GetValue1());
    EXPECT_EQ(Page()->GetCurValue2(), slider->GetValue2());
    // The live thresholds stay until Apply, the file until OK.
    EXPECT_EQ(Page()->GetAppliedValue1(), 30);
    EXPECT_EQ(Page()->GetAppliedValue2(), 90);
    EXPECT_EQ(install.Config(), Config(kMO));
}

TEST_F(DriverSetWidgetsTest, LeavingTheSliderEndsADragAndADisabledSliderTakesNone)
{
    ASSERT_TRUE(Start(Config(kMO)));
    DoubleSlider* slider = Slider();
    MyStaticBitmap* right = slider->GetThumb2();
    const wxPoint grab = right->GetScreenPosition() + wxPoint(5, 10);
    // Straight up from where the thumb has been dragged to.
    const wxPoint above = grab + wxPoint(10, -50);
    // Out above the slider and back in with the button still down: the thumb stays.
    Drag(grab, {grab + wxPoint(10, 0), above, OnSlider(300)});
    EXPECT_EQ(slider->GetThumb2X(), 228);
    EXPECT_EQ(slider->GetValue2(), (228 - 55) * 160 / 290);
    EXPECT_FALSE(slider->GetThumb1()->IsDragging());
    EXPECT_FALSE(right->IsDragging());

    // Recognition off: the slider is disabled and no drag moves a thumb; sizes still classify.
    Click(Page()->GetGestureCheck(), 8);
    ASSERT_FALSE(Page()->GetGestureCheck()->GetValue());
    EXPECT_FALSE(Page()->IsGestureEnabled());
    EXPECT_FALSE(slider->IsEnabled());
    DragThumb(right, 50);
    DragThumb(slider->GetThumb1(), -30);
    EXPECT_EQ(slider->GetThumb2X(), 228);
    EXPECT_EQ(slider->GetThumb1X(), 99);
    PointAtArea(20, 20);
    Size("95");
    EXPECT_EQ(Label(Page()->GetResult()), "画笔");
    // On again: it drags.
    Click(Page()->GetGestureCheck(), 8);
    EXPECT_TRUE(slider->IsEnabled());
    DragThumb(right, 40);
    EXPECT_EQ(slider->GetThumb2X(), 268);
}

TEST_F(DriverSetWidgetsTest, LiveSizesShowTheirClassOnlyWithThePointerInsideTheArea)
{
    ASSERT_TRUE(Start(Config(kMO)));
    // Outside the area, and on its first row or column: nothing changes.
    for (wxPoint at : {wxPoint(-5, 20), wxPoint(0, 20), wxPoint(20, 0)}) {
        PointAtArea(at.x, at.y);
        EXPECT_EQ(Size("95"), "data:95\nin SetDialog::ChangeCursor\n");
        EXPECT_EQ(Label(Page()->GetResult()), "");
        EXPECT_EQ(Page()->GetPaintArea()->GetTouchClass(), driverset::TOUCH_MOUSE);
    }
    PointAtArea(1, 1);
    const struct {
        std::string data;
        const char* printed;
        const char* result;
        TouchClass touch;
    } cases[] = {
        {std::string("29\0", 3), "data:29\n", "笔擦", driverset::TOUCH_ERASER},
        {std::string("30\0", 3), "data:30\n", "鼠标", driverset::TOUCH_MOUSE},
        {"89", "data:89\n", "鼠标", driverset::TOUCH_MOUSE},
        {"90", "data:90\n", "画笔", driverset::TOUCH_PEN},
        {"abc", "data:0\n", "笔擦", driverset::TOUCH_ERASER},
        {"427", "data:427\n", "画笔", driverset::TOUCH_PEN},
        {std::string("42\0x", 4), "data:42\n", "鼠标", driverset::TOUCH_MOUSE},
        // Nothing for a negative size.
        {"-1", "data:-1\n", "鼠标", driverset::TOUCH_MOUSE},
        {"99999999999", "data:2147483647\n", "画笔", driverset::TOUCH_PEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(Size(c.data), std::string(c.printed) + "in SetDialog::ChangeCursor\n");
        EXPECT_EQ(Label(Page()->GetResult()), c.result);
        EXPECT_EQ(Page()->GetPaintArea()->GetTouchClass(), c.touch);
    }

    // Restore puts the slider back on the stored defaults; sizes keep the old thresholds until
    // Apply.
    Click(g_app->GetDialog()->FindWindow(ID_BUTTON_RESTORE));
    EXPECT_EQ(Slider()->GetValue1(), 40);
    EXPECT_EQ(Slider()->GetValue2(), 100);
    EXPECT_EQ(Slider()->GetThumb1X(), 117);
    EXPECT_EQ(Label(Page()->GetMouseRange()), "鼠标: 40--100");
    PointAtArea(20, 20);
    Size("35");
    EXPECT_EQ(Label(Page()->GetResult()), "鼠标");
    Click(g_app->GetDialog()->FindWindow(ID_BUTTON_APPLY));
    PointAtArea(20, 20);
    Size("35");
    EXPECT_EQ(Label(Page()->GetResult()), "笔擦");
    Size("95");
    EXPECT_EQ(Label(Page()->GetResult()), "鼠标");
    // Neither writes nor asks anything.
    EXPECT_EQ(install.Config(), Config(kMO));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect DriversSet", "startadvise data"}));
}

TEST_F(DriverSetWidgetsTest, APenDrawsRedAndTheMouseNothing)
{
    ASSERT_TRUE(Start(Config(kMO)));
    PaintArea* area = Page()->GetPaintArea();
    const wxPoint origin = area->GetScreenPosition();
    const wxPoint a = origin + wxPoint(20, 40), b = origin + wxPoint(120, 40);
    PointAtArea(20, 40);
    Size("50");
    ASSERT_EQ(area->GetTouchClass(), driverset::TOUCH_MOUSE);
    Drag(a, {origin + wxPoint(70, 40), b});
    for (int x = 30; x <= 110; x += 20) EXPECT_EQ(RootPixel(origin.x + x, origin.y + 40), *wxWHITE) << x;

    // The class turns to pen during a stroke: the first line starts where the stroke began.
    wxUIActionSimulator sim;
    sim.MouseMove(a);
    PumpFor(60);
    sim.MouseDown();
    PumpFor(60);
    sim.MouseMove(origin + wxPoint(60, 40));
    PumpFor(60);
    Size("120");
    ASSERT_EQ(area->GetTouchClass(), driverset::TOUCH_PEN);
    sim.MouseMove(b);
    PumpFor(60);
    sim.MouseUp();
    PumpFor(100);
    for (int x = 30; x <= 110; x += 20) EXPECT_EQ(RootPixel(origin.x + x, origin.y + 40), *wxRED) << x;
    EXPECT_FALSE(area->IsDrawing());
    EXPECT_EQ(area->GetLastPoint(), wxPoint(120, 40));

    // Clear wipes it.
    Click(Page()->GetClearButton());
    PumpFor(100);
    for (int x = 30; x <= 110; x += 20) EXPECT_EQ(RootPixel(origin.x + x, origin.y + 40), *wxWHITE) << x;
}

TEST_F(DriverSetWidgetsTest, OkWritesAndAsksForAReloadCancelAndCloseLeaveTheFile)
{
    const struct {
        const char* name;
        std::string settings;
        int button;  // clicked; 0: the close box
        int drag;    // pixels the right thumb is dragged first
        bool toggle;
        Stored after;
    } cases[] = {
        {"OK", kSettings, ID_BUTTON_OK, 40, true, {30, 112, 0}},
        // Read back from the thumbs' places: 30 and 90 are not changed by a save.
        {"OK untouched", kSettings, ID_BUTTON_OK, 0, false, {30, 90, 1}},
        {"OK off the scale", R"(<DriverSet VALUE1_T="2000000000" VALUE2_T="-7" GESTURE_T="2" />)", ID_BUTTON_OK, 0,
         false, {2000000000, -7, 1}},
        {"Cancel", kSettings, ID_BUTTON_CANCEL, 40, true, {30, 90, 1}},
        {"close box", kSettings, 0, 40, true, {30, 90, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Config(kMO, c.settings);
        ASSERT_TRUE(Start(before));
        if (c.drag) DragThumb(Slider()->GetThumb2(), c.drag);
        if (c.toggle) Click(Page()->GetGestureCheck(), 8);
        Click(g_app->GetDialog()->FindWindow(ID_BUTTON_APPLY));
        if (c.button)
            Click(g_app->GetDialog()->FindWindow(c.button));
        else
            g_app->GetDialog()->Close();
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_FALSE(g_app->GetDialog());
        const bool ok = c.button == ID_BUTTON_OK;
        std::vector<std::string> log{"connect DriversSet", "startadvise data", "stopadvise data"};
        if (ok) log.push_back("startadvise save");
        ASSERT_TRUE(service.WaitForLog(log.back(), 5000, Pump));
        EXPECT_EQ(service.Log(), log);
        if (ok)
            EXPECT_EQ(ReadStored(install.ConfigPath()), c.after);
        else
            EXPECT_EQ(install.Config(), before);
        Close();
    }
}

TEST_F(DriverSetWidgetsTest, OkWithoutTheSettingsElementWritesNothingButStillAsks)
{
    const std::string before = Config(kMO, "");
    ASSERT_TRUE(Start(before));
    Click(Page()->GetGestureCheck(), 8);
    Click(g_app->GetDialog()->FindWindow(ID_BUTTON_OK));
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    ASSERT_TRUE(service.WaitForLog("startadvise save", 5000, Pump));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect DriversSet", "startadvise data", "stopadvise data",
                                                       "startadvise save"}));
    EXPECT_EQ(install.Config(), before);
    EXPECT_TRUE(g_hook->boxes.empty());
}

// Settings that cannot be written into the configuration file (its folder or the file itself
// read-only, as for a user who may not write them): a box names the file, nothing is asked of the
// service (the live sizes go on), and the dialog stays with the settings for another try. The
// service ending the link while the box is open ends the tool once the box is closed.
TEST_F(DriverSetWidgetsTest, SettingsThatCannotBeWrittenAreToldAndKept)
{
    const struct {
        const char* name;
        bool folder;  // the folder read-only, else the file
        bool drop;    // the service ends the link while the box is open
    } cases[] = {
        {"folder read-only", true, false},
        {"file read-only", false, false},
        {"service gone meanwhile", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Config(kMO);
        ASSERT_TRUE(Start(before));
        SetDialog* dialog = g_app->GetDialog();
        DragThumb(Slider()->GetThumb2(), 40);
        Click(Page()->GetGestureCheck(), 8);
        const std::string folder = install.Dir() + "/Config";
        tooltest::ReadOnlyMount readOnly(c.folder ? folder : install.ConfigPath());
        ASSERT_TRUE(readOnly.Ok()) << readOnly.Error();
        bool stayed = false;
        if (c.drop) {
            g_hook->duringCaption = "Message";
            g_hook->during = [&] {
                service.Drop();
                PumpUntil([] { return !g_app->GetDialog(); });
                PumpFor(100);
                // Looked at without touching a deleted dialog.
                stayed = wxTopLevelWindows.Find(dialog) && !dialog->IsQuitting();
            };
        }
        Click(dialog->FindWindow(ID_BUTTON_OK));
        ASSERT_EQ(g_hook->boxes.size(), 1u);
        tooltest::ExpectSaveFailedBox(g_hook->boxes[0], install.ConfigPath(), c.folder ? folder : "");
        EXPECT_EQ(install.Config(), before);
        if (c.drop) {
            EXPECT_TRUE(stayed);
            ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
            EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect DriversSet", "startadvise data", "drop"}));
            Close();
            continue;
        }
        PumpFor(200);
        EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect DriversSet", "startadvise data"}))
            << "the live sizes stay on, and no reload was asked for";
        ASSERT_EQ(g_app->GetDialog(), dialog);
        EXPECT_TRUE(dialog->IsShown());
        EXPECT_FALSE(dialog->IsQuitting());
        EXPECT_EQ(Size("42"), "data:42\nin SetDialog::ChangeCursor\n");

        // Writable again, the same OK writes the settings and asks for them to be reloaded.
        readOnly.Release();
        g_hook->boxes.clear();
        Click(dialog->FindWindow(ID_BUTTON_OK));
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_TRUE(g_hook->boxes.empty());
        ASSERT_TRUE(service.WaitForLog("startadvise save", 5000, Pump));
        EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect DriversSet", "startadvise data",
                                                           "stopadvise data", "startadvise save"}));
        EXPECT_EQ(ReadStored(install.ConfigPath()), (Stored{30, 112, 0}));
        Close();
    }
}

TEST_F(DriverSetWidgetsTest, AServiceDropEndsTheDialogAndLateNoticesReachNothing)
{
    ASSERT_TRUE(Start(Config(kMO)));
    testing::internal::CaptureStdout();
    service.Drop();
    const bool gone = PumpUntil([] { return wxTopLevelWindows.empty(); });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(gone);
    EXPECT_EQ(out, "oNDisconnect()\n");
    EXPECT_FALSE(g_app->GetDialog());
    EXPECT_EQ(install.Config(), Config(kMO));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect DriversSet", "startadvise data", "drop"}));
    // Nothing is left to reach.
    g_app->OnServiceNotice("42");
    g_app->ChangeCursor(7);
    g_app->OnServiceDisconnected();
    g_app->SendAdvise(false, "data");
}


// A page that only records what its slider reports.
class RecordingPage : public wxPanel, public SliderPage {
public:
    explicit RecordingPage(wxWindow* parent) : wxPanel(parent) {}
    const char* SettingsSection() const override { return kMO; }
    void UpdateRangeLabels(int lower, int upper) override { reports.push_back({lower, upper}); }
    std::vector<std::pair<int, int>> reports;
};

TEST_F(DriverSetWidgetsTest, TheSliderAloneReadsReportsAndWritesItsValues)
{
    using Reports = std::vector<std::pair<int, int>>;
    install.SetConfig(Config(kMO));
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "slider");
    RecordingPage* page = new RecordingPage(frame);
    DoubleSlider* slider = new DoubleSlider(page, ID_SLIDER_T, wxSize(400, 80));
    // Another id reads and writes nothing.
    DoubleSlider* other = new DoubleSlider(page, wxID_ANY, wxSize(400, 80), wxPoint(0, 100));
    frame->SetClientSize(400, 200);
    frame->Show();
    PumpUntil([frame] { return frame->IsShownOnScreen(); });
    PumpFor(150);
    EXPECT_EQ(page->reports, (Reports{{30, 90}, {0, 0}}));
    EXPECT_EQ(other->GetThumb1X(), 45);
    EXPECT_EQ(other->GetThumb2X(), 55);

    slider->RestoreDefaults();
    EXPECT_EQ(page->reports.back(), std::make_pair(40, 100));
    EXPECT_EQ(slider->GetThumb1X(), 117);
    EXPECT_EQ(slider->GetThumb2X(), 236);
    DragThumb(slider->GetThumb1(), 30);
    EXPECT_EQ(page->reports.back(), std::make_pair((160 * 147 - 7200) / 290, 100));
    const size_t reported = page->reports.size();
    // A drag of the other slider reports too (every motion), but the file knows nothing of it.
    DragThumb(other->GetThumb2(), 100);
    EXPECT_GT(page->reports.size(), reported);
    EXPECT_EQ(page->reports.back(), std::make_pair(0, other->GetValue2()));
    EXPECT_GT(other->GetValue2(), 0);
    other->SaveValues();
    EXPECT_EQ(install.Config(), Config(kMO));
    slider->SaveValues();
    EXPECT_EQ(ReadStored(install.ConfigPath()), (Stored{56, 100, 1}));
    frame->Destroy();
    PumpUntil([] { return wxTopLevelWindows.empty(); });
}

}  // namespace

// QVGAPenSet's dialog in-process: the real application object and dialog on a private X server,
// driven with simulated input, talking to a fake service, with the configuration file of a
// temporary install folder. The "save and exit?" box is answered by a hook.
#include <wx/bmpcbox.h>
#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "../common/boxhook.h"
#include "../common/toolfixture.h"
#include "ConfigXML.h"
#include "PenSetApp.h"
#include "PenSetDialog.h"
#include "qvtest.h"
#include "wxtest.h"

namespace {

using wxtest::Click;
using wxtest::Pump;
using wxtest::PumpFor;
using wxtest::PumpUntil;

MyApp* g_app = nullptr;
tooltest::ScriptedBoxHook* g_hook = nullptr;

class WxEnvironment : public wxtest::Environment {
public:
    WxEnvironment() : wxtest::Environment("penset_widgets_test", true) {}

protected:
    wxApp* CreateApp() override { return g_app = new MyApp(); }
    wxModalDialogHook* CreateHook() override { return g_hook = new tooltest::ScriptedBoxHook(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

const char kDefaults[] = R"(<GAPANSET Is_Default="1" FRONT="2" BACK="5" />)";

// A configuration whose current board type is type; its section holds the element penset (a
// GAPANSET element, or nothing).
std::string Config(const std::string& type, const std::string& penset = kDefaults)
{
    return tooltest::ConfigXml(type, {"<Flag Is_Had_Hand=\"0\" />", penset});
}

struct PenSet {
    int isDefault = -1, front = -1, back = -1;
    bool operator==(const PenSet& o) const { return isDefault == o.isDefault && front == o.front && back == o.back; }
};

std::ostream& operator<<(std::ostream& os, const PenSet& p)
{
    return os << "{" << p.isDefault << "," << p.front << "," << p.back << "}";
}

PenSet Stored(const std::string& path, const char* section)
{
    PenSet p;
    CConfigXML config;
    config.Open(path.c_str());
    config.QueryInt(section, "GAPANSET", "Is_Default", &p.isDefault, -2);
    config.QueryInt(section, "GAPANSET", "FRONT", &p.front, -2);
    config.QueryInt(section, "GAPANSET", "BACK", &p.back, -2);
    config.Close();
    return p;
}

class PenSetWidgetsTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(symlink((qvtest::SourceDir() + "/Res").c_str(), (install.Dir() + "/Res").c_str()), 0);
        ASSERT_TRUE(service.Start(4869));
        // "Save and exit?" is answered Yes; a step set in during runs while it is asked.
        g_hook->Reset();
        g_hook->answerCaption = g_hook->duringCaption = "Message box";
        g_hook->answer = wxID_YES;
    }

    void TearDown() override
    {
        Close();
        service.Stop();
    }

    // Ends what a case left: the dialog, shown or not, and with it the connection.
    void Close()
    {
        if (MyDialog* dialog = g_app->GetDialog()) dialog->Quit();
        PumpUntil([] { return wxTopLevelWindows.empty(); });
        if (service.Connected()) service.WaitForLog("disconnect", 5000, Pump);
        service.ClearLog();
        g_hook->boxes.clear();
    }

    // The tool as OnInit leaves it with this configuration.
    bool Start(const std::string& xml)
    {
        install.SetConfig(xml);
        const bool opened = g_app->OpenDialog();
        if (opened) {
            MyDialog* dialog = g_app->GetDialog();
            PumpUntil([dialog] { return dialog->IsShownOnScreen(); });
            PumpFor(150);
        }
        return opened;
    }

    template <class T>
    static T* Control(int id)
    {
        MyDialog* dialog = g_app->GetDialog();
        return dialog ? dynamic_cast<T*>(dialog->FindWindow(id)) : nullptr;
    }

    // Picks action in a combo box with the keyboard, as a user does: focus, then Up or Down.
    void Pick(int id, int action)
    {
        wxBitmapComboBox* combo = Control<wxBitmapComboBox>(id);
        wxUIActionSimulator sim;
        sim.MouseMove(combo->GetScreenRect().GetPosition() + wxPoint(-20, 5));
        combo->SetFocus();
        PumpFor(100);
        int at = combo->GetSelection();
        if (at == wxNOT_FOUND) {
            sim.Char(WXK_HOME);
            PumpFor(50);
            at = 0;
        }
        for (; at < action; ++at) sim.Char(WXK_DOWN);
        for (; at > action; --at) sim.Char(WXK_UP);
        PumpUntil([combo, action] { return combo->GetSelection() == action; }, 2000);
    }

    wire::FakeService service;
};

TEST_F(PenSetWidgetsTest, OnlyBoardsWhosePenHasButtonsAreServed)
{
    const struct {
        std::string type;
        bool served;
    } cases[] = {
        {"QVBoardWorkGAPD", true},
        {"QVBoardWorkHE", true},
        {"QVBoardWorkNY", true},
        {"QVBoardWorkVU", false},
        {"QVBoardWorkMO", false},
        {"", false},
        // A type name that does not fit is read as missing, never cut down.
        {"QVBoardWorkGAPDQVBoardWorkGAPDQVBoardWorkGAPD", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Start(Config(c.type)), c.served);
        // The connection is made either way.
        EXPECT_TRUE(service.WaitForLog("connect PENSET", 5000, Pump));
        MyDialog* dialog = g_app->GetDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->IsShown(), c.served);
        if (c.served) {
            EXPECT_STREQ(g_app->GetRunType(), c.type.c_str());
            EXPECT_EQ(wxTheApp->GetTopWindow(), dialog);
            EXPECT_EQ(dialog->GetSize(), wxSize(401, 420));
            EXPECT_EQ(dialog->GetTitle(), wxString(L"电子笔按键设置"));
            EXPECT_EQ(dialog->GetName(), "dialog");
            EXPECT_TRUE(dialog->HasFlag(wxMINIMIZE_BOX));
            EXPECT_FALSE(dialog->HasFlag(wxMAXIMIZE_BOX));
            EXPECT_FALSE(dialog->HasFlag(wxRESIZE_BORDER));
            EXPECT_TRUE(dialog->FindWindow(wxID_OK)->HasFocus());
            EXPECT_TRUE(g_hook->boxes.empty());
        } else {
            EXPECT_STREQ(g_app->GetRunType(), c.type.size() < 32 ? c.type.c_str() : "");
            ASSERT_EQ(g_hook->boxes.size(), 1u);
            EXPECT_EQ(g_hook->boxes[0].caption, "Message");
            EXPECT_EQ(g_hook->boxes[0].message, "不需要进行笔按键设置");
            EXPECT_EQ(g_hook->boxes[0].style & (wxOK | wxCENTRE), wxOK | wxCENTRE);
        }
        EXPECT_EQ(install.Config(), Config(c.type));
        Close();
    }

    // Without the service: the no-hardware warning.
    service.Stop();
    EXPECT_FALSE(Start(Config("QVBoardWorkGAPD")));
    ASSERT_EQ(g_hook->boxes.size(), 1u);
    EXPECT_EQ(g_hook->boxes[0].caption, "警告");
    EXPECT_EQ(g_hook->boxes[0].message, "没有发现硬件，请重新连接.\n请确定白板已连接计算机.\n请先开启QVBoardSVD服务!");
    EXPECT_TRUE(g_hook->boxes[0].style & wxICON_ERROR);
    ASSERT_TRUE(g_app->GetDialog()->GetClient());
    EXPECT_FALSE(g_app->GetDialog()->GetClient()->GetConnection());
}

// The fixed-size dialog leaves OK and Cancel at their natural size, side by side at the bottom
// right, wholly inside it.
TEST_F(PenSetWidgetsTest, OkAndCancelKeepTheirNaturalSize)
{
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD")));
    MyDialog* dialog = g_app->GetDialog();
    EXPECT_EQ(dialog->GetSize(), wxSize(401, 420));
    const wxRect client(dialog->GetClientSize());
    wxWindow* ok = dialog->FindWindow(wxID_OK);
    wxWindow* cancel = dialog->FindWindow(wxID_CANCEL);
    for (wxWindow* button : {ok, cancel}) {
        SCOPED_TRACE(button->GetLabel().utf8_string());
        const wxRect r = button->GetRect();
        EXPECT_EQ(r.GetSize(), button->GetBestSize());
        EXPECT_TRUE(client.Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
    EXPECT_EQ(ok->GetRect().y, cancel->GetRect().y);
    EXPECT_EQ(cancel->GetRect().x, ok->GetRect().GetRight() + 1 + 5);
    // Below the settings, above the dialog's lower edge by the row's border.
    EXPECT_GT(ok->GetRect().y, dialog->FindWindow(ID_COMBO_BACK)->GetRect().GetBottom());
    EXPECT_EQ(ok->GetRect().GetBottom() + 1 + 10, client.height);
}

TEST_F(PenSetWidgetsTest, TheDialogShowsTheStoredChoice)
{
    const struct {
        std::string element;
        bool isDefault;
        int front, back;  // selections; wxNOT_FOUND shows an empty box
        const char* frontText;
        const char* backText;
    } cases[] = {
        {kDefaults, true, 2, 5, "上一页", "画笔"},
        {R"(<GAPANSET Is_Default="0" FRONT="3" BACK="6" />)", false, 3, 6, "下一页", "板擦"},
        {R"(<GAPANSET Is_Default="0" FRONT="9" BACK="4" />)", false, wxNOT_FOUND, 4, "", "选择"},
        {R"(<GAPANSET Is_Default="0" FRONT="-1" BACK="7" />)", false, wxNOT_FOUND, wxNOT_FOUND, "", ""},
        // Missing attributes keep the start values, a missing element gives the defaults: custom, 0.
        {R"(<GAPANSET Is_Default="1" />)", true, 0, 0, "新建页", "新建页"},
        {"", false, 0, 0, "新建页", "新建页"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        ASSERT_TRUE(Start(Config("QVBoardWorkGAPD", c.element)));
        MyDialog* dialog = g_app->GetDialog();
        EXPECT_EQ(Control<wxRadioButton>(ID_RADIO_DEFAULT)->GetValue(), c.isDefault);
        EXPECT_EQ(Control<wxRadioButton>(ID_RADIO_CUSTOM)->GetValue(), !c.isDefault);
        for (int id : {ID_COMBO_FRONT, ID_COMBO_BACK}) {
            wxBitmapComboBox* combo = Control<wxBitmapComboBox>(id);
            EXPECT_EQ(combo->IsEnabled(), !c.isDefault);
            EXPECT_TRUE(combo->HasFlag(wxCB_READONLY));
            EXPECT_EQ(combo->GetName(), "bitmapComboBox");
            // The seven actions a button can be given, each with its picture.
            ASSERT_EQ(combo->GetCount(), 7u);
            for (unsigned i = 0; i < 7; ++i) EXPECT_TRUE(combo->GetItemBitmap(i).IsOk()) << i;
            EXPECT_GE(combo->GetMinSize().x, 189);
            EXPECT_GE(combo->GetMinSize().y, 40);
        }
        EXPECT_EQ(Control<wxBitmapComboBox>(ID_COMBO_FRONT)->GetSelection(), c.front);
        EXPECT_EQ(Control<wxBitmapComboBox>(ID_COMBO_BACK)->GetSelection(), c.back);
        EXPECT_EQ(Control<wxBitmapComboBox>(ID_COMBO_FRONT)->GetValue(), wxString::FromUTF8(c.frontText));
        EXPECT_EQ(Control<wxBitmapComboBox>(ID_COMBO_BACK)->GetValue(), wxString::FromUTF8(c.backText));
        // All eleven pictures are loaded, also those never offered.
        for (int a = 0; a < kPenActions; ++a) EXPECT_TRUE(dialog->GetActionBitmap(a).IsOk()) << a;
        Close();
    }
}

TEST_F(PenSetWidgetsTest, OkAndYesStoreTheChoiceAndAskTheServiceToApplyIt)
{
    const struct {
        const char* name;
        std::string element;
        int radio;         // clicked first, or 0
        int front, back;   // picked, or -1
        int radioAfter;    // clicked after the picks, or 0
        PenSet stored;     // afterwards
    } cases[] = {
        {"custom, next page, eraser", kDefaults, ID_RADIO_CUSTOM, 3, 6, 0, {0, 3, 6}},
        // Default after custom choices keeps the last actions shown.
        {"default after custom", R"(<GAPANSET Is_Default="0" FRONT="1" BACK="1" />)", ID_RADIO_DEFAULT, -1, -1, 0,
         {1, 1, 1}},
        {"custom, then default", kDefaults, ID_RADIO_CUSTOM, 0, 4, ID_RADIO_DEFAULT, {1, 0, 4}},
        // An index never offered is written back unless an action is picked.
        {"stored 9, unchanged", R"(<GAPANSET Is_Default="0" FRONT="9" BACK="2" />)", 0, -1, -1, 0, {0, 9, 2}},
        {"stored 9, picked", R"(<GAPANSET Is_Default="0" FRONT="9" BACK="2" />)", 0, 1, -1, 0, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start(Config("QVBoardWorkGAPD", c.element)));
        if (c.radio) Click(Control<wxRadioButton>(c.radio), 8);
        if (c.front >= 0) Pick(ID_COMBO_FRONT, c.front);
        if (c.back >= 0) Pick(ID_COMBO_BACK, c.back);
        if (c.radioAfter) Click(Control<wxRadioButton>(c.radioAfter), 8);
        Click(g_app->GetDialog()->FindWindow(wxID_OK));
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        ASSERT_EQ(g_hook->boxes.size(), 1u);
        EXPECT_EQ(g_hook->boxes[0].message, "保存并退出？");
        EXPECT_EQ(g_hook->boxes[0].style & (wxYES_NO | wxCANCEL), wxYES_NO);
        EXPECT_EQ(Stored(install.ConfigPath(), "QVBoardWorkGAPD"), c.stored);
        ASSERT_TRUE(service.WaitForLog("disconnect", 5000, Pump));
        EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "startadvise PENSET", "disconnect"}));
        Close();
    }
}

TEST_F(PenSetWidgetsTest, WithoutTheSettingsElementOkWritesNothingButStillAsks)
{
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD", "")));
    Pick(ID_COMBO_BACK, 5);
    Click(g_app->GetDialog()->FindWindow(wxID_OK));
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    ASSERT_TRUE(service.WaitForLog("disconnect", 5000, Pump));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "startadvise PENSET", "disconnect"}));
    EXPECT_EQ(install.Config(), Config("QVBoardWorkGAPD", ""));
}

// A choice that cannot be written into the configuration file (its folder or the file itself
// read-only, as for a user who may not write them): after Yes a box names the file, nothing is
// asked of the service, and the dialog stays with the choice for another try.
TEST_F(PenSetWidgetsTest, AChoiceThatCannotBeWrittenIsToldAndKept)
{
    const struct {
        const char* name;
        bool folder;  // the folder read-only, else the file
        bool drop;    // the service ends the link while the box is open
    } cases[] = {
        {"folder read-only", true, false},
        {"file read-only", false, false},
        // The tool then ends once the box is closed, with nothing asked.
        {"service gone meanwhile", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Config("QVBoardWorkGAPD");
        ASSERT_TRUE(Start(before));
        MyDialog* dialog = g_app->GetDialog();
        Click(Control<wxRadioButton>(ID_RADIO_CUSTOM), 8);
        Pick(ID_COMBO_FRONT, 3);
        Pick(ID_COMBO_BACK, 6);
        const std::string folder = install.Dir() + "/Config";
        tooltest::ReadOnlyMount readOnly(c.folder ? folder : install.ConfigPath());
        ASSERT_TRUE(readOnly.Ok()) << readOnly.Error();
        bool stayed = false;
        if (c.drop) {
            g_hook->duringCaption = "Message";
            g_hook->during = [&] {
                service.Drop();
                PumpUntil([dialog] { return dialog->IsServiceGone(); });
                stayed = g_app->GetDialog() == dialog && !dialog->IsQuitting();
            };
        }
        Click(dialog->FindWindow(wxID_OK));
        ASSERT_EQ(g_hook->boxes.size(), 2u);
        EXPECT_EQ(g_hook->boxes[0].caption, "Message box");
        tooltest::ExpectSaveFailedBox(g_hook->boxes[1], install.ConfigPath(), c.folder ? folder : "");
        EXPECT_EQ(install.Config(), before);
        if (c.drop) {
            EXPECT_TRUE(stayed);
            ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
            EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "drop"}));
            Close();
            continue;
        }
        PumpFor(200);
        EXPECT_EQ(service.Log(), std::vector<std::string>{"connect PENSET"}) << "no reload was asked for";
        ASSERT_EQ(g_app->GetDialog(), dialog);
        EXPECT_TRUE(dialog->IsShown());
        EXPECT_FALSE(dialog->IsQuitting());
        EXPECT_EQ(Control<wxBitmapComboBox>(ID_COMBO_FRONT)->GetSelection(), 3);
        EXPECT_EQ(Control<wxBitmapComboBox>(ID_COMBO_BACK)->GetSelection(), 6);

        // Writable again, the same OK stores the choice and asks for it to be applied.
        readOnly.Release();
        g_hook->boxes.clear();
        Click(dialog->FindWindow(wxID_OK));
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_EQ(g_hook->boxes.size(), 1u);
        EXPECT_EQ(Stored(install.ConfigPath(), "QVBoardWorkGAPD"), (PenSet{0, 3, 6}));
        ASSERT_TRUE(service.WaitForLog("disconnect", 5000, Pump));
        EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "startadvise PENSET", "disconnect"}));
        Close();
    }
}

TEST_F(PenSetWidgetsTest, NoCancelAndTheCloseBoxLeaveTheFileAlone)
{
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD")));
    MyDialog* dialog = g_app->GetDialog();
    Click(Control<wxRadioButton>(ID_RADIO_CUSTOM), 8);
    Pick(ID_COMBO_FRONT, 6);
    EXPECT_EQ(dialog->GetFrontAction(), 6);
    EXPECT_EQ(dialog->GetIsDefault(), 0);
    // No: nothing happens, the dialog stays.
    g_hook->answer = wxID_NO;
    Click(dialog->FindWindow(wxID_OK));
    PumpFor(200);
    ASSERT_EQ(g_hook->boxes.size(), 1u);
    ASSERT_EQ(g_app->GetDialog(), dialog);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(install.Config(), Config("QVBoardWorkGAPD"));
    Click(dialog->FindWindow(wxID_CANCEL));
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    ASSERT_TRUE(service.WaitForLog("disconnect", 5000, Pump));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "disconnect"}));
    EXPECT_EQ(install.Config(), Config("QVBoardWorkGAPD"));
    Close();

    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD")));
    Click(Control<wxRadioButton>(ID_RADIO_CUSTOM), 8);
    g_app->GetDialog()->Close();
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    ASSERT_TRUE(service.WaitForLog("disconnect", 5000, Pump));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "disconnect"}));
    EXPECT_EQ(install.Config(), Config("QVBoardWorkGAPD"));
}

TEST_F(PenSetWidgetsTest, AServiceDropWhileTheQuestionIsOpenKeepsTheAnswer)
{
    for (int answer : {wxID_YES, wxID_NO}) {
        SCOPED_TRACE(answer == wxID_YES ? "yes" : "no");
        ASSERT_TRUE(Start(Config("QVBoardWorkGAPD")));
        MyDialog* dialog = g_app->GetDialog();
        Click(Control<wxRadioButton>(ID_RADIO_CUSTOM), 8);
        Pick(ID_COMBO_FRONT, 3);
        Pick(ID_COMBO_BACK, 6);
        bool gone = false, stayed = false;
        g_hook->answer = answer;
        g_hook->during = [&] {
            service.Drop();
            gone = PumpUntil([dialog] { return dialog->IsServiceGone(); });
            // The dialog outlives the box that has it as parent.
            stayed = g_app->GetDialog() == dialog && !dialog->IsQuitting();
        };
        Click(dialog->FindWindow(wxID_OK));
        EXPECT_TRUE(gone);
        EXPECT_TRUE(stayed);
        ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_FALSE(g_app->GetDialog());
        // Yes keeps the chosen values for the board type's next start; nothing goes out.
        if (answer == wxID_YES)
            EXPECT_EQ(Stored(install.ConfigPath(), "QVBoardWorkGAPD"), (PenSet{0, 3, 6}));
        else
            EXPECT_EQ(install.Config(), Config("QVBoardWorkGAPD"));
        EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect PENSET", "drop"}));
        Close();
    }
}

TEST_F(PenSetWidgetsTest, AServiceDropEndsTheDialogAtOnce)
{
    ASSERT_TRUE(Start(Config("QVBoardWorkGAPD")));
    service.Drop();
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_FALSE(g_app->GetDialog());
    EXPECT_EQ(install.Config(), Config("QVBoardWorkGAPD"));
    // Nothing is left to reach.
    g_app->OnServiceDisconnected();
    g_app->OnServiceNotice("fin");
}

}  // namespace

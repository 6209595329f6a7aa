// The tools' common pieces in-process: the client and its connection against a fake service,
// the connect step's output, and the message boxes with and without the English catalog.
#include <wx/intl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QVToolCommon.h"
#include "qvtest.h"
#include "tooltest.h"
#include "wxtest.h"
#include "wxipc_wire.h"

// Last: Xlib defines short macro names.
#include "shownbox.h"

namespace {

using wxtest::Pump;
using wxtest::PumpUntil;

// A tool that records what the service tells it.
class TestToolApp : public QVToolApp {
public:
    TestToolApp() : QVToolApp(wxT("QVToolTest"), wxT("SideKey"), true) {}
    void OnServiceNotice(const std::string& text) override { notices.push_back(text); }
    void OnServiceDisconnected() override { ++disconnects; }
    bool Startup(wxString (*text)()) { return CommonStartup(text); }
    wxLocale* Locale() { return m_locale; }

    std::vector<std::string> notices;
    int disconnects = 0;
};

using wxtest::Box;

TestToolApp* g_app = nullptr;
tooltest::ShowingBoxHook* g_hook = nullptr;

class WxEnvironment : public wxtest::Environment {
public:
    WxEnvironment() : wxtest::Environment("tool_common_test", true) {}

protected:
    wxApp* CreateApp() override { return g_app = new TestToolApp(); }
    wxModalDialogHook* CreateHook() override { return g_hook = new tooltest::ShowingBoxHook(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// Standard output of the process while fn runs.
std::string Stdout(const std::function<void()>& fn)
{
    std::fflush(stdout);
    int fds[2];
    if (pipe2(fds, O_NONBLOCK) != 0) return "";
    const int saved = dup(1);
    dup2(fds[1], 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fds[1]);
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

class ToolCommonTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        g_app->notices.clear();
        g_app->disconnects = 0;
        g_hook->boxes.clear();
        g_hook->showCaption.clear();
    }
    void TearDown() override
    {
        if (g_app->GetClient()) g_app->GetClient()->Disconnect();
    }
};

TEST_F(ToolCommonTest, NoticesAreReadWithTheirSizeAndTheEndIsReportedOnce)
{
    wire::FakeService service;
    ASSERT_TRUE(service.Start(4869));
    std::string out = Stdout([] { EXPECT_TRUE(g_app->ConnectToServer()); });
    EXPECT_EQ(out, "aa\n");
    ASSERT_TRUE(service.WaitForLog("connect SideKey", 5000, Pump));

    g_app->GetClient()->StartAdvise(wxT("28"));
    g_app->GetClient()->StopAdvise(wxT("28"));
    ASSERT_TRUE(service.WaitForLog("stopadvise 28", 5000, Pump));
    EXPECT_EQ(service.Log(), (std::vector<std::string>{"connect SideKey", "startadvise 28", "stopadvise 28"}));

    const struct {
        std::string data;
        std::string text;
    } cases[] = {
        {std::string("fin\0", 4), "fin"},
        {"fin", "fin"},
        {std::string("12\0\0", 4), "12"},
        {"123456789", "123456789"},
        {"", ""},
        {std::string("\0fin", 4), ""},
    };
    for (const auto& c : cases) service.Notice("28", c.data);
    ASSERT_TRUE(PumpUntil([] { return g_app->notices.size() == 6; }));
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(g_app->notices[i], cases[i].text) << i;

    service.Drop();
    ASSERT_TRUE(PumpUntil([] { return g_app->disconnects > 0; }));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(g_app->disconnects, 1);
    // The connection stays with its client, disconnected; requests on it go nowhere.
    ASSERT_TRUE(g_app->GetClient()->GetConnection());
    EXPECT_FALSE(g_app->GetClient()->GetConnection()->GetConnected());
    g_app->GetClient()->StartAdvise(wxT("1"));
    g_app->GetClient()->Disconnect();
    EXPECT_FALSE(g_app->GetClient()->GetConnection());
}

// A notice longer than any the service sends, or a frame the service never sends, ends the link
// at once, as if the service had closed it; a notice of 64 KiB is still read.
TEST_F(ToolCommonTest, AFrameBeyondTheBoundsEndsTheLinkAtOnce)
{
    auto u32 = [](uint32_t v) {
        std::string s;
        wire::PutU32(s, v);
        return s;
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a notice whose item length is 0xFFFFFFF0", "\x06" + u32(0xFFFFFFF0u) + "abc"},
        {"a notice whose data is one byte over the bound", "\x06" + u32(2) + "28\x14" + u32(64 * 1024 + 1) + "x"},
        {"a notice whose data is 1 GiB", "\x06" + u32(2) + "28\x14" + u32(1u << 30) + "x"},
        {"a code the service never sends", std::string(1, '\xFF')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_app->notices.clear();
        g_app->disconnects = 0;
        wire::FakeService service;
        ASSERT_TRUE(service.Start(4869));
        ASSERT_TRUE(g_app->ConnectToServer());
        ASSERT_TRUE(service.WaitForLog("connect SideKey", 5000, Pump));
        const std::string longest(64 * 1024, 'n');
        service.Notice("28", longest);
        ASSERT_TRUE(PumpUntil([] { return g_app->notices.size() == 1; }));
        EXPECT_EQ(g_app->notices[0], longest);

        service.SendRaw(c.bytes);
        EXPECT_TRUE(PumpUntil([] { return g_app->disconnects > 0; }, 1000));
        EXPECT_FALSE(g_app->GetClient()->GetConnection()->GetConnected());
        EXPECT_EQ(g_app->disconnects, 1);
        EXPECT_EQ(g_app->notices.size(), 1u);
        g_app->GetClient()->Disconnect();
    }
}

TEST_F(ToolCommonTest, WithoutTheServiceTheStartupWarnsAndEnds)
{
    std::string out = Stdout([] { EXPECT_FALSE(g_app->Startup(QVNoHardwareTextB)); });
    EXPECT_EQ(out, "aa\nFailed to make connection to server\n");
    ASSERT_EQ(g_hook->boxes.size(), 1u);
    const Box& box = g_hook->boxes[0];
    EXPECT_TRUE(box.style & wxICON_ERROR);
    EXPECT_TRUE(box.style & wxOK);
    // The start-up made the install folder the working folder; the sandbox's tree holds the
    // English catalog, which the C.UTF-8 language of the tests falls back to.
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_EQ(box.message, "No hardware found, please reconnect.\nMake sure the whiteboard is connected to the "
                           "computer.\nBefore setting up the soft shortcut keys, please start the QVBoardSVD "
                           "service first!");
    ASSERT_TRUE(g_app->GetClient());
    EXPECT_FALSE(g_app->GetClient()->GetConnection());
}

TEST_F(ToolCommonTest, WithoutACatalogTheBoxesShowTheSourceTexts)
{
    // The temporary folder has no catalog at all.
    ASSERT_FALSE(g_app->InitLocale(wxLANGUAGE_ENGLISH_US));
    QVNoHardwareBox(QVNoHardwareTextA());
    QVMessageBox(wxT(QV_WEB_ADDRESS));
    ASSERT_EQ(g_hook->boxes.size(), 2u);
    EXPECT_EQ(g_hook->boxes[0].caption, "警告");
    EXPECT_EQ(g_hook->boxes[0].message, "没有发现硬件，请重新连接.\n请确定白板已连接计算机.\n请先开启QVBoardSVD服务!");
    EXPECT_EQ(g_hook->boxes[1].caption, "Message");
    EXPECT_EQ(g_hook->boxes[1].message, QV_WEB_ADDRESS);
    EXPECT_EQ(g_hook->boxes[1].style & (wxOK | wxCENTRE | wxICON_MASK), wxOK | wxCENTRE);
}

// Lines are broken at spaces, after a '/' of a path and between the characters of a text written
// without spaces, never before closing punctuation and never after opening punctuation (full-width
// or ASCII, next to such text); a word wider than a line is cut; the text's own breaks stay, and
// nothing else changes.
TEST(QVWrapTextTest, LinesBreakWhereTheyMayAndKeepEveryCharacter)
{
    // A character outside ASCII is two units wide, every other one unit.
    const auto width = [](const wxString& s) {
        int w = 0;
        for (wxUniChar c : s) w += c.GetValue() < 0x80 ? 1 : 2;
        return w;
    };
    const struct {
        const wchar_t* text;
        int maxWidth;
        const wchar_t* lines;
    } cases[] = {
        {L"short", 10, L"short"},
        {L"the quick brown fox", 10, L"the quick\nbrown fox"},
        {L"file /usr/share/Kestrum/GAMO/Config/config.xml x", 16,
         L"file /usr/share/\nKestrum/GAMO/\nConfig/\nconfig.xml x"},
        {L"abcdefghijklmnopqrstuvwxyz", 10, L"abcdefghij\nklmnopqrst\nuvwxyz"},
        {L"无法保存设置：配置文件", 8, L"无法保存\n设置：配\n置文件"},
        // Closing punctuation does not begin a line: the character before it goes down with it.
        {L"无法保存：设置", 8, L"无法保\n存：设置"},
        {L"只读文件系统)", 12, L"只读文件系\n统)"},
        {L"不可写入（只读）。", 16, L"不可写入（只\n读）。"},
        // Opening punctuation does not end a line: it goes down with the character after it.
        {L"无法写入（只读）", 10, L"无法写入\n（只读）"},
        {L"不可写入(只读)", 10, L"不可写入\n(只读)"},
        {L"ab cd\nef", 3, L"ab\ncd\nef"},
        {L"", 5, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.text).utf8_string());
        const wxString wrapped = QVWrapText(c.text, c.maxWidth, width);
        EXPECT_EQ(wrapped.utf8_string(), wxString(c.lines).utf8_string());
        for (const wxString& line : wxSplit(wrapped, '\n', '\0')) EXPECT_LE(width(line), c.maxWidth) << line;
    }
}

// A box whose text is one long line (the path of the configuration file and why it cannot be
// written) fits a 1024 x 768 screen with room to spare, centred, each of its lines whole inside
// it; the text it reports is the text it was given. A short text stays one line.
TEST_F(ToolCommonTest, ALongTextWrapsSoThatTheBoxFitsTheScreen)
{
    ASSERT_EQ(symlink((tooltest::kInstall + "/LANG").c_str(), (install.Dir() + "/LANG").c_str()), 0);
    g_hook->showCaption = "Message";
    const std::string path = install.ConfigPath();
    const std::string folder = install.Dir() + "/Config";
    const std::string cause = "the folder " + folder + " does not take a new file (Read-only file system)";
    std::string deep;
    for (int i = 0; i < 8; ++i) deep += "/usr/share/Kestrum/GAMO";
    const struct {
        const char* name;
        bool english;  // with the English catalog, else the source texts
        std::string message;
        bool oneLine;
    } cases[] = {
        {"settings, English", true,
         "The settings cannot be saved: the configuration file " + path + " cannot be written (" + cause + ").",
         false},
        {"settings, source text", false, "无法保存设置：配置文件 " + path + " 不可写入（" + cause + "）。",
         false},
        {"a path longer than a line", false, "The folder " + deep + " is missing.", false},
        {"the web address", false, QV_WEB_ADDRESS, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_hook->boxes.clear();
        g_hook->shown = tooltest::ShownWindow();
        // The catalog is looked up in the working folder, the temporary install folder.
        if (!c.english) unlink((install.Dir() + "/LANG").c_str());
        ASSERT_EQ(g_app->InitLocale(wxLANGUAGE_ENGLISH_US), c.english);
        if (c.message.find(path) != std::string::npos) {
            // The tools' own box of a failed save.
            tooltest::ReadOnlyMount readOnly(folder);
            ASSERT_TRUE(readOnly.Ok()) << readOnly.Error();
            QVSettingsNotSavedBox();
        } else {
            QVMessageBox(wxString::FromUTF8(c.message));
        }
        ASSERT_EQ(g_hook->boxes.size(), 1u);
        EXPECT_EQ(g_hook->boxes[0].caption, "Message");
        EXPECT_EQ(g_hook->boxes[0].message, c.message);
        const tooltest::ShownWindow& box = g_hook->shown;
        std::printf("%s: frame %s, inside %s\n", c.name, box.frame.Text().c_str(), box.inner.Text().c_str());
        tooltest::ExpectBoxFits(box, c.message);
        EXPECT_NEAR(box.frame.x, (box.screen.width - box.frame.width) / 2, 1);
        EXPECT_NEAR(box.frame.y, (box.screen.height - box.frame.height) / 2, 1);
        ASSERT_EQ(box.texts.size(), 1u);
        EXPECT_EQ(box.texts[0].label.find('\n') == std::string::npos, c.oneLine) << box.texts[0].label;
    }
}

}  // namespace

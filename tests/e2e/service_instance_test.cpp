// The real service in the sandbox: a second instance is refused with one message box.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "QVBoardApp.h"
#include "qvtest.h"
#include "wxtest.h"

using namespace std::chrono;

namespace {

const std::string kService = std::string(QV_INSTALL_DIR) + "/QVBoardSVD";

// Runs cmd through a shell and returns everything it wrote to stdout, or an empty string when
// popen fails; the command's exit status is not looked at, so callers judge by the output alone.
std::string Shell(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// Each test starts with a first instance already running in English on the private X server, so
// every instance started later is a second one; TearDown expects that first instance to end with
// status 0 on SIGTERM.
class ServiceInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "needs the sandbox";
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        ASSERT_TRUE(first.Start({kService}, {"LANG=en_US.UTF-8"}));
        // The first instance is up once it has taken its lock and started its pieces.
        ASSERT_TRUE(first.WaitForOutput("[Server]looking for boards\n", seconds(15))) << first.Output();
        ASSERT_TRUE(first.Running()) << first.Output();
    }
    void TearDown() override
    {
        EXPECT_EQ(first.Stop(), 0) << "a clean end on SIGTERM:\n" << first.Output();
    }
    qvtest::Child first;
};

// What the second instance's message box says, captured in a child process of its own with the
// given language (one wx application per process).
struct BoxSeen {
    int boxes = 0;
    std::string caption, message;
    bool initResult = true;
};

// The child writes four newline-separated fields: box count, "1" or "0" for OnInit, caption,
// message. Because the message comes last, it may hold newlines of its own. For example,
// "1\n0\nMessage\nThe ..." gives boxes 1 and initResult false. If the pipe fails, or the child
// exits early with 2 or 3, fewer than three newlines arrive and a default BoxSeen is returned (no
// boxes, initResult true), which fails every expectation below.
BoxSeen SecondInstanceInProcess(const char* lang)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("LANG", lang, 1);
        // LC_ALL and LANGUAGE would take precedence over LANG, so they are cleared for the chosen
        // language to be the one in effect.
        unsetenv("LC_ALL");
        unsetenv("LANGUAGE");
        BoxSeen seen;
        auto* app = new CQVBoardApp();
        wxApp::SetInstance(app);
        int argc = 1;
        char name[] = "QVBoardSVD";
        char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv)) _exit(2);
        wxtest::BoxHook hook;
        // The hook is registered before OnInit, so every modal box that OnInit shows is recorded
        // instead of waiting for a user.
        hook.Register();
        seen.initResult = app->OnInit();
        seen.boxes = static_cast<int>(hook.boxes.size());
        if (!hook.boxes.empty()) {
            seen.caption = hook.boxes[0].caption;
            seen.message = hook.boxes[0].message;
        }
        std::string out = std::to_string(seen.boxes) + "\n" + (seen.initResult ? "1" : "0") + "\n" + seen.caption +
                          "\n" + seen.message;
        if (write(fds[1], out.data(), out.size()) < 0) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    BoxSeen seen;
    size_t a = text.find('\n'), b = text.find('\n', a + 1), c = text.find('\n', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return seen;
    seen.boxes = std::stoi(text.substr(0, a));
    seen.initResult = text.substr(a + 1, b - a - 1) == "1";
    seen.caption = text.substr(b + 1, c - b - 1);
    seen.message = text.substr(c + 1);
    return seen;
}

}  // namespace

// German is expected to get the same English caption and message as English.
TEST_F(ServiceInstanceTest, SecondInstanceShowsOneEnglishBox)
{
    for (const char* lang : {"en_US.UTF-8", "de_DE.UTF-8"}) {
        BoxSeen seen = SecondInstanceInProcess(lang);
        EXPECT_EQ(seen.boxes, 1) << lang;
        EXPECT_FALSE(seen.initResult) << lang;
        EXPECT_EQ(seen.caption, "Message") << lang;
        EXPECT_EQ(seen.message, "The QVBoardSV service is already running! ") << lang;
    }
    EXPECT_TRUE(first.Running());
}

TEST_F(ServiceInstanceTest, SecondProcessExitsWith255OnceTheBoxIsDismissed)
{
    for (const char* lang : {"en_US.UTF-8", "de_DE.UTF-8"}) {
        qvtest::Child second;
        ASSERT_TRUE(second.Start({kService}, {std::string("LANG=") + lang}));
        const std::string pid = std::to_string(second.Pid());
        // The --sync option blocks until a visible window of that pid exists, timeout caps the
        // wait at 30 seconds, and head keeps the first window id.
        std::string id = Shell("timeout 30 xdotool search --sync --onlyvisible --pid " + pid + " 2>/dev/null | head -1");
        ASSERT_FALSE(id.empty()) << lang << ": no message box appeared\n" << second.Output();
        // Drops the trailing newline so the id can be pasted into later commands.
        id.erase(id.find_last_not_of("\n") + 1);
        // Nothing else on the screen: one visible window, a dialog, and none of the first service.
        EXPECT_EQ(Shell("xdotool search --onlyvisible --pid " + pid), id + "\n") << lang;
        // The first instance shows no visible window at all.
        EXPECT_EQ(Shell("xdotool search --onlyvisible --pid " + std::to_string(first.Pid())), "") << lang;
        EXPECT_NE(Shell("xprop -id " + id + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG"),
                  std::string::npos);
        EXPECT_EQ(Shell("xprop -id " + id + " _NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"Message\"\n") << lang;
        EXPECT_TRUE(second.Running());
        // Dismiss it: keys go to the window under the pointer.
        Shell("xdotool mousemove --window " + id + " 5 5 key Return");
        // 255 is the second process's exit status once its box is dismissed; the loop then repeats
        // with the next language while the first instance keeps running.
        EXPECT_EQ(second.Wait(seconds(10)), 255) << lang << "\n" << second.Output();
        EXPECT_TRUE(first.Running()) << first.Output();
    }
}

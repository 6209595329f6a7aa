// XTest pointer output on a private X server, observed from a second X client.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MouseCtrlLinux.h"
#include "qvtest.h"

// After gtest: Xlib defines None, True and False as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

// Sets DISPLAY (or unsets it for an empty value) for one scope.
class DisplayEnv {
public:
    // Remembers whether DISPLAY was set and copies its text before changing it, because a later
    // setenv or unsetenv may invalidate the pointer getenv returned; an empty value unsets the
    // variable rather than setting it to an empty string.
    explicit DisplayEnv(const std::string& value)
    {
        const char* old = std::getenv("DISPLAY");
        m_had = old != nullptr;
        if (old) m_old = old;
        if (value.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", value.c_str(), 1);
    }
    // Puts DISPLAY back exactly as it was, unsetting it if it had been absent, so later tests in
    // the process see the original display.
    ~DisplayEnv()
    {
        if (m_had)
            setenv("DISPLAY", m_old.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    bool m_had;
    std::string m_old;
};

struct Pointer {
    int x, y;
    unsigned mask;
};

// Reports root-window coordinates and keeps only the bits for buttons 1 to 3, so held modifier
// keys or lock states on the server cannot break the comparisons in SeePointer.
Pointer QueryPointer(Display* d)
{
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry, mask & (Button1Mask | Button2Mask | Button3Mask)};
}

std::atomic<int> g_xErrors{0};
// Replaces Xlib's default handler, which would exit the process; because the handler is
// process-wide, it also counts errors raised on the control's own connection.
int CountError(Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

class XTestOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The observer opens whatever DISPLAY names, so the private server must be up before
        // XOpenDisplay(nullptr).
        ASSERT_FALSE(qvtest::EnsureXvfb(1024, 768).empty());
        observer = XOpenDisplay(nullptr);
        ASSERT_NE(observer, nullptr);
    }
    void TearDown() override
    {
        if (observer) XCloseDisplay(observer);
    }
    // Waits until the observer sees the pointer where and as expected.
    bool SeePointer(int x, int y, unsigned mask)
    {
        // Polls for up to two seconds because the server processes the control's XTest requests
        // independently of the observer's connection.
        return qvtest::WaitUntil(
            [&] {
                Pointer p = QueryPointer(observer);
                return p.x == x && p.y == y && p.mask == mask;
            },
            2000ms);
    }

    Display* observer = nullptr;
};

TEST_F(XTestOutput, MovesAndPressesThePointerOfTheServer)
{
    CMouseCtrlLinux mouse(wxT("QVBoardWorkGAPD"));
    ASSERT_TRUE(mouse.HasDisplay());
    mouse.DoAction(500, 300, MOUSE_MOVE);
    EXPECT_TRUE(SeePointer(500, 300, 0));
    mouse.DoAction(0, 0, MOUSE_MOVE);
    EXPECT_TRUE(SeePointer(0, 0, 0)) << "(0, 0) is the top-left pixel";

    mouse.DoAction(200, 100, MOUSE_PRESS);
    EXPECT_TRUE(SeePointer(200, 100, Button1Mask));
    mouse.DoAction(200, 100, MOUSE_RELEASE);
    EXPECT_TRUE(SeePointer(200, 100, 0));
}

TEST_F(XTestOutput, ARecordingWindowSeesTheButtonsInOrder)
{
    const int screen = DefaultScreen(observer);
    // The window covers the whole 1024x768 screen at (0, 0) with no border, so every press lands
    // in it and window coordinates equal screen coordinates.
    Window win = XCreateSimpleWindow(observer, RootWindow(observer, screen), 0, 0, 1024, 768, 0, 0, 0);
    XSelectInput(observer, win, ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(observer, win);
    // Waits for MapNotify; presses sent before the window is mapped would not reach it and would
    // be missing from the recording.
    XEvent ev;
    do XNextEvent(observer, &ev);
    while (ev.type != MapNotify);

    CMouseCtrlLinux mouse(wxT("QVBoardWorkGAPD"));
    mouse.DoAction(300, 200, MOUSE_PRESS);
    mouse.DoAction(300, 200, MOUSE_RELEASE);
    mouse.DoAction(300, 200, MOUSE_RIGHT_CLICK);
    mouse.DoAction(310, 210, MOUSE_CLICK);

    std::vector<std::string> seen;
    ASSERT_TRUE(qvtest::WaitUntil(
        [&] {
            // Each poll drains every queued event and keeps only button presses and releases as
            // text.
            while (XPending(observer)) {
                XNextEvent(observer, &ev);
                if (ev.type == ButtonPress || ev.type == ButtonRelease)
                    seen.push_back(std::string(ev.type == ButtonPress ? "press " : "release ") +
                                   std::to_string(ev.xbutton.button) + " at " + std::to_string(ev.xbutton.x) + "," +
                                   std::to_string(ev.xbutton.y));
            }
            // Six records are expected: two from press and release, two from the right click and
            // two from the click. The expected list places the click at 300,200, not 310,210.
            return seen.size() >= 6;
        },
        2000ms));
    EXPECT_EQ(seen, (std::vector<std::string>{"press 1 at 300,200", "release 1 at 300,200", "press 3 at 300,200",
                                              "release 3 at 300,200", "press 1 at 300,200", "release 1 at 300,200"}));
    XDestroyWindow(observer, win);
    XSync(observer, False);
}

TEST_F(XTestOutput, TwoThreadsShareOneControlSafely)
{
    XErrorHandler old = XSetErrorHandler(CountError);
    g_xErrors = 0;
    {
        CMouseCtrlLinux mouse(wxT("QVBoardWorkGAPD"));
        auto worker = [&mouse](unsigned seed) {
            std::mt19937 rng(seed);
            for (int i = 0; i < 5000; ++i) {
                // Coordinates stay on the 1024x768 screen; pick 0-39 is a press, 40-69 a move,
                // 70-89 a release, 90-97 a click, 98 a repress and 99 a right click.
                const int x = rng() % 1024, y = rng() % 768;
                const int pick = rng() % 100;
                const int action = pick < 40 ? MOUSE_PRESS : pick < 70 ? MOUSE_MOVE : pick < 90 ? MOUSE_RELEASE
                                   : pick < 98 ? MOUSE_CLICK : pick < 99 ? MOUSE_REPRESS : MOUSE_RIGHT_CLICK;
                // Each call goes to a randomly chosen entry point, so the two threads interleave
                // all three on the same object.
                switch (rng() % 3) {
                case 0: mouse.DoAction(x, y, action); break;
                case 1: mouse.DoActionFiltered(x, y, action); break;
                default: mouse.DoActionSmoothed(x, y, action); break;
                }
            }
        };
        std::thread a(worker, 1), b(worker, 2);
        a.join();
        b.join();
        // Releases through each entry point, then makes a plain move to (10, 10), the point
        // SeePointer later checks with no buttons down.
        mouse.DoAction(10, 10, MOUSE_RELEASE);
        mouse.DoActionFiltered(10, 10, MOUSE_RELEASE);
        mouse.DoActionSmoothed(10, 10, MOUSE_RELEASE);
        mouse.DoAction(10, 10, MOUSE_MOVE);
    }  // closing the connection reads every pending error
    // Read only after the control is destroyed, so errors reported when its connection closed are
    // counted.
    EXPECT_EQ(g_xErrors.load(), 0);
    EXPECT_TRUE(SeePointer(10, 10, 0)) << "the button was left down";
    XSetErrorHandler(old);
}

TEST(XTestOutputAbsent, WithoutADisplayOnlyALineAndNoEffect)
{
    // An empty value unsets DISPLAY, so the control finds no server.
    DisplayEnv env("");
    testing::internal::CaptureStdout();
    {
        CMouseCtrlLinux mouse(wxT("QVBoardWorkGAPD"));
        EXPECT_FALSE(mouse.HasDisplay());
        // Drives every action value from MOUSE_RELEASE to MOUSE_REPRESS through all three entry
        // points; any extra output would break the exact comparison below.
        for (int a = MOUSE_RELEASE; a <= MOUSE_REPRESS; ++a) {
            mouse.DoAction(1, 1, a);
            mouse.DoActionFiltered(1, 1, a);
            mouse.DoActionSmoothed(1, 1, a);
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, ".....Ostrel Server must be run under in X Window!\ncase 0\nIn CloseDisplay()\n");
}

TEST(XTestOutputAbsent, AServerWithoutXTestGivesOneLine)
{
    qvtest::Child xvfb;
    // The -extension XTEST option starts the server with XTEST disabled, and -displayfd 1 makes it
    // write the chosen display number to its standard output.
    ASSERT_TRUE(xvfb.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp",
                            "-extension", "XTEST"}));
    // Its log may come first; the display number is a line of its own.
    std::string number;
    auto findNumber = [&] {
        const std::string out = xvfb.Output();
        // Only lines ending in a newline are read, so a partly written number is not taken; the
        // last all-digit line wins.
        for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = out.substr(start, end - start);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
        }
        return !number.empty();
    };
    ASSERT_TRUE(qvtest::WaitUntil(findNumber, 10000ms)) << xvfb.Output();
    // Points DISPLAY at the server without XTEST for the rest of this scope.
    DisplayEnv env(":" + number);

    testing::internal::CaptureStdout();
    {
        CMouseCtrlLinux mouse(wxT("QVBoardWorkGAPD"));
        EXPECT_FALSE(mouse.HasDisplay());
        mouse.DoAction(5, 5, MOUSE_PRESS);
        mouse.DoAction(5, 5, MOUSE_RELEASE);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // The message must name XTEST and must not be the no-display message, which tells a missing
    // extension apart from a missing server.
    EXPECT_NE(printed.find("XTEST"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Ostrel Server"), std::string::npos);
    // Stops the server and waits up to five seconds for it to exit.
    xvfb.Kill(SIGTERM);
    xvfb.Wait(5000ms);
}

}  // namespace

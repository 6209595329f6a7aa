// The service application in-process: application events, action timers, launchers, stopping
// the work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ConfigXML.h"
#include "DeviceBase.h"
#include "QVBoardApp.h"
#include "QVBoardWorkBase.h"
#include "idle_work.h"
#include "qvtest.h"
#include "recording.h"
#include "wxtest.h"

using namespace std::chrono;

namespace {

// A device whose reads block for the whole 500 ms time-out, like a board that stopped answering.
class SilentDevice : public CDeviceBase {
public:
    explicit SilentDevice(const DeviceInfo& info) : CDeviceBase(info) {}
    bool Open() override { return true; }
    bool Configure() override { return m_bReady = true; }
    void Close() override { ++closes; }
    int Read(uint8_t*, int) override
    {
        std::this_thread::sleep_for(milliseconds(500));
        return 0;
    }
    int Write(const uint8_t*, int length) override { return length; }
    static std::atomic<int> closes;
};
std::atomic<int> SilentDevice::closes{0};

std::atomic<bool> g_entryEnded{false};

// A handler that keeps reading its device until it is asked to stop.
class BlockedHandler : public qvtest::IdleWork {
protected:
    ExitCode Entry() override
    {
        uint8_t buf[8];
        while (!TestDestroy()) m_pDev->Read(buf, 8);
        g_entryEnded = true;
        return nullptr;
    }
};

// A handler set up as the families are, which records its start and its end in the configuration,
// and idles in between.
class RecordingWork : public qvtest::IdleWork {
public:
    bool Init(CDeviceBase* device) override { return CQVBoardWorkBase::Init(device); }
};

class TestApp : public CQVBoardApp {
public:
    struct Fired {
        int action;
        steady_clock::time_point at;
        unsigned generation = 0;  // of a timed release (action kTimedRelease + pointer)
    };
    static constexpr int kTimedRelease = 100;
    std::mutex lock;
    std::vector<Fired> fired;
    bool giveHandler = true;
    bool giveRecordingHandler = false;  // instead of the blocked one
    // Counted instead of started while set.
    bool countLaunches = false;
    std::atomic<int> launches{0};
    // As if the whiteboard application had never been started.
    void ForgetBoardSoftwareStart() { m_boardSoftwareStarted = false; }

    size_t FiredCount()
    {
        std::lock_guard<std::mutex> g(lock);
        return fired.size();
    }
    std::vector<Fired> TakeFired()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<Fired> out;
        out.swap(fired);
        return out;
    }

protected:
    void RunTimerAction(int n) override
    {
        std::lock_guard<std::mutex> g(lock);
        fired.push_back({n, steady_clock::now()});
    }
    void RunTimedRelease(int pointer, unsigned generation) override
    {
        std::lock_guard<std::mutex> g(lock);
        fired.push_back({kTimedRelease + pointer, steady_clock::now(), generation});
    }
    CQVBoardWorkBase* CreateHandler(int) override
    {
        if (giveRecordingHandler) return new RecordingWork();
        return giveHandler ? new BlockedHandler() : nullptr;
    }
    bool LaunchProgram(const wxString& path) override
    {
        if (!countLaunches) return CQVBoardApp::LaunchProgram(path);
        ++launches;
        return true;
    }
};

TestApp* g_app = nullptr;

class AppEnvironment : public wxtest::Environment {
public:
    AppEnvironment() : wxtest::Environment("app_test") {}

protected:
    wxApp* CreateApp() override { return g_app = new TestApp(); }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

using wxtest::RunLoop;
using wxtest::RunLoopUntil;

std::string MakeDeviceInfoPath()
{
    return "/sys/devices/test/1-1:1.0";
}

}  // namespace

TEST(AppEvents, CodesArmTheirTimersAndOthersAreIgnored)
{
    struct {
        int code;
        int action;  // -1: nothing fires
        int delayMs;
    } cases[] = {{APP_ARM_ACTION0, TIMER_RELEASE, 100}, {APP_ARM_ACTION1, TIMER_RELEASE2, 100},
                 {APP_ARM_ACTION2, TIMER_SIDEKEY, 500}, {APP_ARM_ACTION3, TIMER_REPRESS, 500},
                 {7, -1, 0}, {-1, -1, 0}, {1000, -1, 0}};
    for (const auto& c : cases) {
        g_app->TakeFired();
        auto posted = steady_clock::now();
        // Posted from another thread, as the work thread does.
        std::thread([&] { g_app->PostAppEvent(c.code); }).join();
        if (c.action < 0) {
            RunLoop(milliseconds(800));
            EXPECT_TRUE(g_app->TakeFired().empty()) << "code " << c.code;
            continue;
        }
        EXPECT_TRUE(RunLoopUntil([] { return g_app->FiredCount() > 0; }, seconds(2))) << "code " << c.code;
        auto fired = g_app->TakeFired();
        ASSERT_EQ(fired.size(), 1u) << "code " << c.code;
        EXPECT_EQ(fired[0].action, c.action) << "code " << c.code;
        auto ms = duration_cast<milliseconds>(fired[0].at - posted).count();
        EXPECT_GE(ms, c.delayMs - 5) << "code " << c.code;
        EXPECT_LT(ms, c.delayMs + 400) << "code " << c.code;
    }
}

TEST(AppEvents, RearmingTheSideKeyTimerRestartsIt)
{
    g_app->TakeFired();
    g_app->PostAppEvent(APP_ARM_ACTION2);
    RunLoop(milliseconds(300));
    auto second = steady_clock::now();
    g_app->PostAppEvent(APP_ARM_ACTION2);
    EXPECT_TRUE(RunLoopUntil([] { return g_app->FiredCount() > 0; }, seconds(2)));
    auto fired = g_app->TakeFired();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].action, TIMER_SIDEKEY);
    auto ms = duration_cast<milliseconds>(fired[0].at - second).count();
    EXPECT_GE(ms, 495);
    EXPECT_LT(ms, 900);
}

// The work thread posts far more events than the main thread takes (here it takes none until the
// end): at most eight of each kind wait, and the rest are dropped.
TEST(AppEvents, EventsWaitingForTheMainThreadAreBounded)
{
    qvtest::TempInstall folder;  // the working folder, with a "NotTouch_Run" to start
    qvtest::WriteFile(folder.Dir() + "/" QV_NOT_TOUCH_RUN, "#!/bin/sh\n");
    g_app->countLaunches = true;
    g_app->launches = 0;
    g_app->TakeFired();
    std::thread([] {
        for (int i = 0; i < 10000; ++i) {
            g_app->PostAppEvent(APP_RUN_NOT_TOUCH);
            g_app->PostAppEvent(APP_ARM_ACTION0);
        }
    }).join();
    EXPECT_TRUE(RunLoopUntil([] { return g_app->launches >= 8 && g_app->FiredCount() > 0; }, seconds(2)));
    RunLoop(milliseconds(150));  // and no more
    EXPECT_EQ(g_app->launches, 8);
    EXPECT_EQ(g_app->TakeFired().size(), 1u);  // the release timer, restarted by each, fires once

    // Once taken, there is room again.
    g_app->PostAppEvent(APP_RUN_NOT_TOUCH);
    EXPECT_TRUE(RunLoopUntil([] { return g_app->launches >= 9; }, seconds(2)));
    EXPECT_EQ(g_app->launches, 9);
    g_app->countLaunches = false;
}

// Releases armed by generation: each arm restarts the pointer's 100 ms timer, which releases at
// the newest arm's generation; arms from the work thread coalesce without losing the newest; a
// cancel newer than the arm stops it, an older one does not.
TEST(AppEvents, ReleaseArmedByGeneration)
{
    const struct {
        const char* name;
        std::vector<std::pair<int, unsigned>> requests;  // (pointer, generation); generation 0: a
                                                         // cancel of the next number
        int firedAction;                                 // -1: nothing fires
        unsigned firedGeneration;
    } cases[] = {
        {"arm", {{0, 5}}, TestApp::kTimedRelease, 5},
        {"second pointer", {{1, 2}}, TestApp::kTimedRelease + 1, 2},
        {"cancel after arm", {{0, 3}, {0, 0}}, -1, 0},
        {"arm after cancel", {{0, 0}, {0, 7}}, TestApp::kTimedRelease, 7},
    };
    for (const auto& c : cases) {
        g_app->TakeFired();
        std::thread([&] {
            unsigned last = 0;
            for (const auto& r : c.requests) {
                if (r.second == 0) {
                    g_app->CancelRelease(r.first, ++last + 100);
                } else {
                    g_app->ArmRelease(r.first, last = r.second);
                }
            }
        }).join();
        RunLoop(milliseconds(400));
        const auto fired = g_app->TakeFired();
        if (c.firedAction < 0) {
            EXPECT_TRUE(fired.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(fired.size(), 1u) << c.name;
        EXPECT_EQ(fired[0].action, c.firedAction) << c.name;
        EXPECT_EQ(fired[0].generation, c.firedGeneration) << c.name;
    }

    // Thousands of arms waiting at once: it fires once, about 100 ms after the last, with the last
    // generation.
    g_app->TakeFired();
    std::thread([] {
        for (unsigned g = 1; g <= 5000; ++g) g_app->ArmRelease(0, g);
    }).join();
    const steady_clock::time_point last = steady_clock::now();
    EXPECT_TRUE(RunLoopUntil([] { return g_app->FiredCount() > 0; }, seconds(2)));
    RunLoop(milliseconds(150));
    const auto fired = g_app->TakeFired();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].generation, 5000u);
    EXPECT_GE(duration_cast<milliseconds>(fired[0].at - last).count(), 95);
}

// The launchers start the programs of the install folder only when their files exist.
TEST(AppLaunchers, StartMarkerProgramsOnlyWhenPresent)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "needs the sandbox (own mount namespace)";
    // A private, writable install folder for this test alone.
    ASSERT_EQ(mount("tmpfs", QV_INSTALL_DIR, "tmpfs", 0, "mode=0755"), 0);
    ASSERT_EQ(chdir(QV_INSTALL_DIR), 0);
    auto marker = [](const char* name) {
        std::string path = std::string(QV_INSTALL_DIR) + "/" + name;
        qvtest::WriteFile(path, std::string("#!/bin/sh\necho \"$0 $#\" > /tmp/") + name + ".ran\n");
        chmod(path.c_str(), 0755);
    };
    struct {
        int code;
        const char* name;
    } cases[] = {{APP_RUN_ORIENT, QV_ORIENT_RUN}, {APP_RUN_NOT_TOUCH, QV_NOT_TOUCH_RUN}};
    for (const auto& c : cases) {
        std::string ran = std::string("/tmp/") + c.name + ".ran";
        unlink(ran.c_str());
        g_app->PostAppEvent(c.code);
        RunLoop(milliseconds(300));
        EXPECT_FALSE(qvtest::WaitUntil([&] { return access(ran.c_str(), F_OK) == 0; }, milliseconds(300)))
            << c.name << " started although it does not exist";

        marker(c.name);
        g_app->PostAppEvent(c.code);
        // The marker's line is whole once it ends with its newline.
        EXPECT_TRUE(RunLoopUntil(
            [&] {
                const std::string line = qvtest::ReadFile(ran);
                return !line.empty() && line.back() == '\n';
            },
            seconds(3)))
            << c.name;
        // Started by its full path, with no arguments.
        EXPECT_EQ(qvtest::ReadFile(ran), std::string(QV_INSTALL_DIR) + "/" + c.name + " 0\n");
    }
    ASSERT_EQ(chdir("/"), 0);
    umount(QV_INSTALL_DIR);
}

// Eraser detection asks for the whiteboard application at every size report of an eraser until
// the application answers, the "board" key and the back button pressed twice ask too: whoever
// asks, it is started at most once in 5 s.
TEST(AppLaunchers, BoardSoftwareStartsAtMostOnceInFiveSeconds)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "needs the sandbox (the application's private folder)";
    if (!qvtest::WriteProgram(QV_BOARD_SOFTWARE, "#!/bin/sh\n")) GTEST_SKIP() << "no private application folder";
    qvtest::FakeClock clock;
    g_app->ForgetBoardSoftwareStart();
    g_app->countLaunches = true;
    g_app->launches = 0;
    const struct {
        int64_t afterMs;  // the clock moves on by this much first
        int requests;
        int launches;     // in all so far
    } steps[] = {
        {0, 100, 1},     // a storm of requests starts it once
        {4999, 20, 1},   // still within 5 s of that start
        {1, 1, 2},       // 5 s after it: again
        {3000, 5, 2},
        {2000, 1, 3},
    };
    int launched = 0;
    for (const auto& step : steps) {
        clock.AdvanceMs(step.afterMs);
        // Posted from another thread, as the work thread does.
        std::thread([&] {
            for (int i = 0; i < step.requests; ++i) g_app->PostAppEvent(APP_RUN_BOARD_SOFTWARE);
        }).join();
        // A start that is due comes when the main thread takes the requests, which on a loaded
        // machine may be late; then (and where none is due) a moment shows that no other comes.
        if (step.launches > launched) {
            EXPECT_TRUE(RunLoopUntil([&] { return g_app->launches >= step.launches; }, seconds(2)))
                << "after " << step.afterMs << " ms";
        }
        RunLoop(milliseconds(100));
        EXPECT_EQ(g_app->launches, step.launches) << "after " << step.afterMs << " ms";
        launched = step.launches;
    }
    g_app->countLaunches = false;
    unlink(QV_BOARD_SOFTWARE);
}

TEST(AppWork, StopWorkWaitsForTheHandlerThread)
{
    qvtest::TempInstall install;
    std::string path = MakeDeviceInfoPath();
    DeviceInfo info = {0x1000, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>(path.c_str()), 0, 0};
    SilentDevice::closes = 0;
    g_entryEnded = false;
    g_app->giveHandler = true;
    g_app->StartWork(0, new SilentDevice(info));
    EXPECT_TRUE(g_app->HasWork());
    EXPECT_TRUE(g_app->IsWorkActive());
    std::this_thread::sleep_for(milliseconds(100));  // the handler is now inside a 500 ms read

    // Another device's removal changes nothing.
    std::string other = "/sys/devices/test/2-1:1.0";
    DeviceInfo otherInfo = {0, 0, 0, 0, const_cast<char*>(other.c_str()), 0, 0};
    EXPECT_FALSE(g_app->StopWork(&otherInfo));
    EXPECT_TRUE(g_app->HasWork());

    auto t0 = steady_clock::now();
    EXPECT_TRUE(g_app->StopWork(&info));
    auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_TRUE(g_entryEnded) << "StopWork returned before the handler's thread ended";
    EXPECT_EQ(SilentDevice::closes, 1);
    EXPECT_FALSE(g_app->HasWork());
    EXPECT_FALSE(g_app->IsWorkActive());
    EXPECT_GE(ms, 990);  // the grace period before the link goes
    EXPECT_LT(ms, 2000);
    // A timer that fires after the removal reaches nothing.
    g_app->TakeFired();
    RunLoop(milliseconds(50));
}

TEST(AppWork, DeviceWithoutHandlerIsClosedAndDeleted)
{
    std::string path = MakeDeviceInfoPath();
    DeviceInfo info = {0x1000, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>(path.c_str()), 3, 0};
    SilentDevice::closes = 0;
    g_app->giveHandler = false;
    EXPECT_FALSE(g_app->StartWork(3, new SilentDevice(info)));  // LeakSanitizer checks the delete
    EXPECT_EQ(SilentDevice::closes, 1);
    EXPECT_FALSE(g_app->HasWork());
    EXPECT_TRUE(g_app->IsWorkActive());  // a board was taken into work, without a handler
    EXPECT_FALSE(g_app->StopWork(&info));
    g_app->giveHandler = true;
}

// Another program holds the configuration's lock when the service ends on its own: the record
// that no handler runs waits for the lock about a second, then is made without it, to the file as
// the other program saved it meanwhile.
TEST(AppWork, ExitWaitsForTheConfigurationLockAMoment)
{
    qvtest::TempInstall install;
    std::string path = MakeDeviceInfoPath();
    DeviceInfo info = {0x1000, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>(path.c_str()), 0, 0};
    g_app->giveRecordingHandler = true;
    g_app->StartWork(0, new qvtest::NullDevice(info));
    g_app->giveRecordingHandler = false;
    ASSERT_TRUE(g_app->HasWork());
    ASSERT_NE(install.Config().find("<CurrentRun TYPE=\"QVBoardWorkGAPD\""), std::string::npos);

    const int lockFd = open("Config/.config.xml.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(flock(lockFd, LOCK_EX | LOCK_NB), 0);
    std::thread holder([] {
        // The lock's holder saves a change of its own meanwhile, as the store does.
        std::this_thread::sleep_for(milliseconds(300));
        std::string text = qvtest::ReadFile(QV_CONFIG_FILE);
        const std::string port = "<port num=\"4869\" />";
        if (text.find(port) == std::string::npos) return;
        text.replace(text.find(port), port.size(), "<port num=\"4870\" />");
        qvtest::WriteFile("Config/.config.xml.saved", text);
        rename("Config/.config.xml.saved", QV_CONFIG_FILE);
    });
    testing::internal::CaptureStdout();
    const auto t0 = steady_clock::now();
    g_app->OnExit();
    const auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    const std::string out = testing::internal::GetCapturedStdout();
    holder.join();
    close(lockFd);
    std::printf("normal exit with the lock held: %lld ms\n", static_cast<long long>(ms));
    EXPECT_GE(ms, 900) << "no wait for the lock";
    EXPECT_LE(ms, 1000 + 500 * qvtest::TimeScale());
    EXPECT_NE(out.find("stays locked by another program"), std::string::npos) << out;
    const std::string config = install.Config();
    EXPECT_NE(config.find("<CurrentRun TYPE=\"\""), std::string::npos) << config;
    EXPECT_NE(config.find("<port num=\"4870\""), std::string::npos) << "the other program's change was undone";
}

TEST(AppWork, OnExitTwiceIsHarmless)
{
    g_app->OnExit();
    g_app->OnExit();
    EXPECT_FALSE(g_app->HasWork());
}

// The service application with its real hot-plug notifier over emulated boards, in this process:
// a test handler (it reads the board until it is asked to stop) stands in for the board
// families, so that the work of a board can start and end.
#include <gtest/gtest.h>

#include <dirent.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BoardEmulator.h"
#include "Clock.h"
#include "QVBoardApp.h"
#include "QVBoardWorkBase.h"
#include "../idle_work.h"
#include "qvtest.h"
#include "wxtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

const Bytes kGaWithKeys = {0xE5, 0xED, 0, 0, 0, 0, 0, 0};
const Bytes kReport = {0xEE, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

std::atomic<int> g_liveHandlers{0};
std::atomic<int> g_reportsRead{0};

class TestHandler : public qvtest::IdleWork {
public:
    TestHandler() { ++g_liveHandlers; }
    ~TestHandler() override { --g_liveHandlers; }
    bool ParseData() override { return true; }

protected:
    ExitCode Entry() override
    {
        while (!TestDestroy()) {
            uint8_t buf[8];
            int n = ReadData(buf, 8);
            if (n == 8 && Bytes(buf, buf + 8) == kReport) ++g_reportsRead;
            if (n < 0) wxMilliSleep(20);  // the board is gone: wait for the stop
        }
        return nullptr;
    }
};

class TestApp : public CQVBoardApp {
public:
    std::vector<int> HandlerTypes()
    {
        std::lock_guard<std::mutex> lock(m_typesMutex);
        return m_types;
    }

protected:
    CQVBoardWorkBase* CreateHandler(int boardType) override
    {
        std::lock_guard<std::mutex> lock(m_typesMutex);
        m_types.push_back(boardType);
        return new TestHandler;
    }

private:
    std::mutex m_typesMutex;
    std::vector<int> m_types;
};

// The application's grace period after stopping a handler is cut short, so that many cycles fit.
class ShortSleepClock : public CClock {
public:
    void SleepMs(int ms) override { CClock::SleepMs(std::min(ms, 20)); }
};

int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

class AppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tb = new qvboards::Testbed;
        if (!tb->Usable() || qvtest::EnsureXvfb().empty()) return;
        install = new qvtest::TempInstall;
        app = new TestApp;
        if (!wxtest::Start(app, "app_umock_test")) return;
        started = app->StartDeviceNotify();
    }
    static void TearDownTestSuite()
    {
        // As the service's own end: OnExit stops the notifier and joins its thread before the
        // cleanup deletes the application (whose destructor's OnExit then has nothing left to do).
        if (app) {
            app->OnExit();
            wxEntryCleanup();
        }
        app = nullptr;
        SetClock(nullptr);
        delete install;
        install = nullptr;
        delete tb;
        tb = nullptr;
    }
    void SetUp() override
    {
        if (!tb->Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
        ASSERT_TRUE(started);
    }
    // Waits while the main thread handles the application's queued events.
    static bool WaitFor(const std::function<bool()>& cond, milliseconds timeout = milliseconds(4000))
    {
        return qvtest::WaitUntil(
            [&] {
                app->ProcessPendingEvents();
                return cond();
            },
            timeout);
    }
    static bool Worked() { return app->HasWork() && app->IsWorkActive(); }
    static bool Idle() { return !app->HasWork() && !app->IsWorkActive() && g_liveHandlers == 0; }

    static qvboards::Testbed* tb;
    static qvtest::TempInstall* install;
    static TestApp* app;
    static bool started;
};

qvboards::Testbed* AppTest::tb = nullptr;
qvtest::TempInstall* AppTest::install = nullptr;
TestApp* AppTest::app = nullptr;
bool AppTest::started = false;

}  // namespace

TEST_F(AppTest, WorkedBoardIsReadByItsHandlerAndItsRemovalStopsTheWork)
{
    Board mouse(*tb, Board::HID, "1-3");
    mouse.SetIds("046d", "c077");
    ASSERT_TRUE(mouse.Plug());
    Board board(*tb, Board::HID, "1-1");
    board.SetIdentifyReplies({kGaWithKeys}, false);
    ASSERT_TRUE(board.Plug());
    ASSERT_TRUE(WaitFor(Worked));
    EXPECT_EQ(app->HandlerTypes().back(), 0);
    EXPECT_EQ(g_liveHandlers, 1);

    // The handler reads the board through the device the notifier opened.
    const int before = g_reportsRead;
    board.Play({kReport, kReport, kReport}, 50);
    EXPECT_TRUE(WaitFor([&] { return g_reportsRead >= before + 3; }));

    // A second supported board is ignored while the first is worked; an unsupported device that
    // goes changes nothing.
    Board second(*tb, Board::BRIDGE, "1-2");
    second.SetIdentifyReplies({kGaWithKeys});
    ASSERT_TRUE(second.Plug());
    mouse.Unplug();
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_EQ(second.Queries(), 0u);
    EXPECT_TRUE(Worked());
    EXPECT_EQ(app->HandlerTypes().size(), 1u);

    board.Unplug();
    EXPECT_TRUE(WaitFor(Idle));
    second.Unplug();
}

TEST_F(AppTest, RemoveDeviceFromTheMainThreadStopsTheWorkAndNothingRescansUsb)
{
    Board board(*tb, Board::BRIDGE, "1-1");
    board.SetIdentifyReplies({{0xC8, 0xEF, 0, 0, 0, 0, 0, 0}}, false);
    ASSERT_TRUE(board.Plug());
    ASSERT_TRUE(WaitFor(Worked));
    EXPECT_EQ(app->HandlerTypes().back(), 2);

    std::string path = board.InterfaceDevpath();
    DeviceInfo removed = {};
    removed.path = &path[0];
    app->RemoveDevice(&removed);
    EXPECT_TRUE(Idle());
    const size_t handlers = app->HandlerTypes().size();
    app->RescanCameras();  // returns at once; there is no camera
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_EQ(app->HandlerTypes().size(), handlers);
    EXPECT_EQ(board.Queries(), 1u);
}

TEST_F(AppTest, FiftyPlugCyclesLeaveNoHandlerNorThreadBehind)
{
    static ShortSleepClock clock;
    SetClock(&clock);  // until the end of the suite
    int baseline = 0;
    for (int i = 0; i < 50; i++) {
        Board board(*tb, i % 2 ? Board::BRIDGE : Board::HID, "1-1");
        board.SetIdentifyReplies({kGaWithKeys}, false);
        ASSERT_TRUE(board.Plug()) << i;
        ASSERT_TRUE(WaitFor(Worked)) << i;
        board.Unplug();
        ASSERT_TRUE(WaitFor(Idle)) << i;
        if (i == 0) baseline = ThreadCount();
    }
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= baseline; }, milliseconds(3000)))
        << ThreadCount() << " threads, " << baseline << " after the first cycle";
    EXPECT_EQ(g_liveHandlers, 0);
}

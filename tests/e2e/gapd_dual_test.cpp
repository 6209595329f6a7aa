// A two-pen GAPD board (reached through a device-table entry of its board type) worked by the
// service application in this process, with its real UDP link, second-pen link and XTest output:
// "StartDual" from the whiteboard application sends the second pen to a TCP listener as 20-byte
// records while the first pen keeps the desktop pointer.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "ConfigXML.h"
#include "FakeWhiteboard.h"
#include "QVBoardApp.h"
#include "QVBoardWorkBase.h"
#include "qvtest.h"

using namespace std::chrono;

namespace {

using Bytes = std::vector<uint8_t>;

// A board whose reports the test hands over; a read waits for one up to the 500 ms time-out.
class HandedDevice : public CDeviceBase {
public:
    explicit HandedDevice(int boardType)
        : CDeviceBase(DeviceInfo{0x1000, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>("/dev/qvtest-gapd"), boardType, 0})
    {
        m_bReady = true;
    }
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_cv.notify_all();
    }
    int Read(uint8_t* buffer, int length) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, milliseconds(m_timeout), [this] { return !m_reports.empty() || m_closed; })) return 0;
        if (m_reports.empty()) return -1;
        const Bytes r = m_reports.front();
        m_reports.pop_front();
        const int n = std::min<int>(length, static_cast<int>(r.size()));
        std::copy(r.begin(), r.begin() + n, buffer);
        return n;
    }
    int Write(const uint8_t*, int length) override { return length; }
    void Hand(const Bytes& r)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(r);
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Bytes> m_reports;
    bool m_closed = false;
};

// GAPD report of device point (x, y): the board sends 16384 - v in two 7-bit halves.
Bytes GapdReport(uint8_t type, int x, int y, uint8_t head)
{
    const int rx = 0x4000 - x, ry = 0x4000 - y;
    Bytes r = {head, 0, type, uint8_t((rx >> 7) & 0x7F), uint8_t(rx & 0x7F), uint8_t((ry >> 7) & 0x7F),
               uint8_t(ry & 0x7F), 0};
    for (int i = 0; i < 7; ++i) r[7] ^= r[i];
    return r;
}

class TestApp : public CQVBoardApp {
public:
    bool HasHandler()
    {
        std::lock_guard<std::recursive_mutex> lock(m_appMutex);
        return m_work != nullptr;
    }
};

TestApp* g_app = nullptr;

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) return;
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        m_install = new qvtest::TempInstall();
        g_app = new TestApp();
        wxApp::SetInstance(g_app);
        static int argc = 1;
        static char name[] = "qvtest";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv));
    }
    void TearDown() override
    {
        if (!g_app) return;
        wxEntryCleanup();
        g_app = nullptr;
        delete m_install;
    }

private:
    qvtest::TempInstall* m_install = nullptr;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

bool Pump(const std::function<bool()>& cond, milliseconds timeout = milliseconds(3000))
{
    const auto end = steady_clock::now() + timeout;
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        if (cond()) return true;
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

TEST(GapdDual, SecondPenGoesToTheListenerAsRecords)
{
    if (!g_app) GTEST_SKIP() << "needs the sandbox";
    // 9-point calibration: board 1000, 2000, 3000 give x 40, 512, 983 and y 30, 384, 737.
    ASSERT_TRUE(qvwb::StoreNinePoints("Config/config.xml", "QVBoardWorkGAPD", 1000, 1000));
    qvwb::WhiteboardPeer peer;
    ASSERT_TRUE(peer.Ok());
    qvwb::PointerWatch watch;
    ASSERT_TRUE(watch.Ok());
    qvwb::DualListener listener(5002);
    ASSERT_TRUE(listener.Ok());

    HandedDevice* dev = new HandedDevice(1);
    static char path[] = "/dev/qvtest-gapd";
    DeviceInfo info{0x1000, 0x1314, DEVICE_KIND_HID, 0, path, 1, 0};
    std::thread([&] { g_app->StartWork(1, dev); }).join();
    ASSERT_TRUE(g_app->HasHandler());
    ASSERT_GE(peer.WaitFor("#QV@Connect@StyleGAD", milliseconds(2000)), 0);

    ASSERT_TRUE(peer.Send("#QV@StartDual@5002"));
    ASSERT_TRUE(Pump([&] { return listener.Connections() == 1; }));

    // Pen 2 touches, moves and lifts; pen 1 touches meanwhile.
    dev->Hand(GapdReport(0x81, 1000, 1000, 0xAA));
    dev->Hand(GapdReport(0x81, 3000, 3000, 0xEE));
    dev->Hand(GapdReport(0x81, 2000, 2000, 0xAA));
    dev->Hand(GapdReport(0x83, 2000, 2000, 0xAA));
    EXPECT_TRUE(Pump([&] { return listener.Bytes().size() >= 4 * 20; }));
    EXPECT_TRUE(watch.WaitAt(983, 737, 1, milliseconds(2000))) << "the first pen keeps the desktop pointer";
    dev->Hand(GapdReport(0x83, 3000, 3000, 0xEE));
    EXPECT_TRUE(watch.WaitAt(983, 737, 0, milliseconds(2000)));

    const Bytes bytes = listener.Bytes();
    ASSERT_EQ(bytes.size() % 20, 0u);
    const std::vector<qvwb::DualRecord> records = qvwb::ParseDualRecords(bytes);
    ASSERT_GE(records.size(), 4u);
    for (const auto& r : records) {
        EXPECT_EQ(r.marker1, -1);
        EXPECT_EQ(r.marker2, -1);
    }
    // Move and press at the touch, a move toward the second point, the release.
    EXPECT_EQ(records[0].type, 1);
    EXPECT_EQ(records[1].type, 0);
    EXPECT_EQ(records[0].x, 40);
    EXPECT_EQ(records[0].y, 30);
    EXPECT_EQ(records[1].x, 40);
    EXPECT_EQ(records[1].y, 30);
    EXPECT_EQ(records.back().type, 2);

    ASSERT_TRUE(peer.Send("#QV@ShutDownDual"));
    EXPECT_TRUE(Pump([&] { return listener.Closed() == 1; }));
    std::thread([&] { g_app->StopWork(&info); }).join();
    EXPECT_FALSE(g_app->HasHandler());
}

}  // namespace

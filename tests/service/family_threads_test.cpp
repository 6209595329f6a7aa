// Every built family's handler, row by row from the table of board types, on its own thread as
// the application runs it: reports keep coming while the main thread fires timer actions and
// work commands, and the handler is stopped in the middle of its reads. Under ThreadSanitizer
// this is where the handlers' threads meet the main thread.
#include <gtest/gtest.h>
#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "BoardFamily.h"
#include "QVBoardGlobals.h"
#include "QVBoardWorkBase.h"
#include "ScreenSize.h"
#include "WorkTypes.h"
#include "qvtest.h"
#include "recording.h"
#include "timescale.h"

namespace {

using namespace std::chrono;

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};
const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// A board that never falls silent: every read takes a moment and gives a report. Eight-byte reports pass the pen boards' check and go through their report types; other
// lengths are a counter's pattern.
class StreamingDevice : public CDeviceBase {
public:
    explicit StreamingDevice(int boardType)
        : CDeviceBase(DeviceInfo{0x1000, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>("/dev/hidraw0"), boardType, 0})
    {
        m_bReady = true;
    }
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override {}
    int Read(uint8_t* buffer, int length) override { return Next(buffer, length); }
    int ReadRaw(uint8_t* buffer, int length) override { return Next(buffer, length); }
    int Write(const uint8_t*, int length) override { return length; }
    int WriteRaw(const uint8_t*, int length) override { return length; }

    std::atomic<int> reads{0};

private:
    int Next(uint8_t* buffer, int length)
    {
        std::this_thread::sleep_for(microseconds(100));
        const int n = ++reads;
        std::memset(buffer, 0, static_cast<size_t>(length));
        if (length == 8) {
            static const uint8_t kTypes[] = {0x51, 0x51, 0x51, 0x61, 0x81, 0x81, 0x83, 0x85, 0x87, 0x61};
            buffer[0] = n % 7 == 0 ? 0xAA : 0xEE;
            buffer[2] = kTypes[n % 10];
            buffer[3] = static_cast<uint8_t>(n % 60);
            buffer[4] = static_cast<uint8_t>((n * 7) % 60);
            buffer[5] = static_cast<uint8_t>((n * 3) % 60);
            buffer[6] = static_cast<uint8_t>((n * 5) % 60);
            for (int i = 0; i < 7; ++i) buffer[7] ^= buffer[i];
        } else {
            for (int i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(n * 31 + i * 7);
        }
        return length;
    }
};

// A board that says nothing: a read waits up to ten seconds for data that never comes, unless
// reads are cancelled.
class SilentDevice : public CDeviceBase {
public:
    explicit SilentDevice(int boardType)
        : CDeviceBase(DeviceInfo{0x1000, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>("/dev/hidraw0"), boardType, 0})
    {
        m_bReady = true;
    }
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override {}
    int Read(uint8_t*, int) override { return Wait(); }
    int ReadRaw(uint8_t*, int) override { return Wait(); }
    int Write(const uint8_t*, int length) override { return length; }
    int WriteRaw(const uint8_t*, int length) override { return length; }
    void CancelReads() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cancelled = true;
        }
        m_changed.notify_all();
    }

    std::atomic<int> reads{0};

private:
    int Wait()
    {
        ++reads;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, seconds(10), [this] { return m_cancelled; });
        return 0;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_cancelled = false;
};

class FamilyThreads : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        unsetenv("DISPLAY");
        SetScreenSizeOverride(1024, 768);
    }
    void TearDown() override
    {
        SetScreenSizeOverride(0, 0);
        g_bAppConnected = false;
    }
    qvtest::RecordingHost host;
};

TEST_F(FamilyThreads, EveryHandlerStopsInTheMiddleOfItsReadsWhileTheMainThreadActs)
{
    int count = 0;
    const BoardFamily* rows = BoardFamilies(&count);
    int built = 0;
    for (int i = 0; i < count; ++i) {
        const BoardFamily& row = rows[i];
        if (!row.create) continue;
        ++built;
        SCOPED_TRACE(row.boardType);
        g_bAppConnected = true;
        CQVBoardWorkBase* work = row.create(row);
        auto* device = new StreamingDevice(row.boardType);
        ASSERT_EQ(work->Create(), wxTHREAD_NO_ERROR);
        work->Init(device);
        ASSERT_EQ(work->Run(), wxTHREAD_NO_ERROR);
        // What the main thread does meanwhile: the timers' actions and the tools' and the
        // whiteboard application's commands.
        const int kCommands[][2] = {{CMD_ORIENT, 4},        {CMD_END_CAPTURE, 0},      {CMD_SIDEKEY_PLACE, 2},
                                    {CMD_SIDEKEY_ENABLE, 0}, {CMD_END_CAPTURE, 0},      {CMD_PENSET, 0},
                                    {CMD_SHOW_DATA, 1},      {CMD_SHOW_DATA, 0},        {CMD_WORK_RECT, 512},
                                    {CMD_START_DUAL, 5000},  {CMD_START_DUAL_SPLIT, 0}, {CMD_SHUTDOWN_DUAL, 0}};
        const int kCommandCount = static_cast<int>(sizeof kCommands / sizeof kCommands[0]);
        // Until the handler has read a while (a family that reads its board another way: a
        // second at most).
        const auto until = steady_clock::now() + seconds(1);
        for (int k = 0; (device->reads < 300 && steady_clock::now() < until) || k < 60; ++k) {
            if (k % 3 == 0)
                work->DoCommand(kCommands[(k / 3) % kCommandCount][0], kCommands[(k / 3) % kCommandCount][1]);
            else
                work->DoTimerAction(k % 4);
            std::this_thread::sleep_for(microseconds(200));
        }
        const auto t0 = steady_clock::now();
        work->Delete();
        EXPECT_LT(steady_clock::now() - t0, qvtest::Scaled(milliseconds(2000))) << "the stop waited";
        delete work;  // the device goes with it
    }
    EXPECT_GT(built, 0);
}

TEST_F(FamilyThreads, EveryHandlerStopsWhileItsReadWaitsForASilentBoard)
{
    int count = 0;
    const BoardFamily* rows = BoardFamilies(&count);
    for (int i = 0; i < count; ++i) {
        const BoardFamily& row = rows[i];
        if (!row.create) continue;
        SCOPED_TRACE(row.boardType);
        CQVBoardWorkBase* work = row.create(row);
        auto* device = new SilentDevice(row.boardType);
        ASSERT_EQ(work->Create(), wxTHREAD_NO_ERROR);
        // A family that works its board in Init gives up there at once, as when the notifier shuts
        // down: the read loop is what is stopped here.
        const std::atomic<bool> initStop{true};
        device->SetAbortFlag(&initStop);
        work->Init(device);
        ASSERT_EQ(work->Run(), wxTHREAD_NO_ERROR);
        // A family that reads its board another way reads nothing within the second.
        qvtest::WaitUntil([&] { return device->reads > 0; }, milliseconds(1000));
        const auto t0 = steady_clock::now();
        work->Delete();
        // Far less than the read's own ten seconds: the stop ended the wait.
        EXPECT_LT(steady_clock::now() - t0, qvtest::Scaled(milliseconds(2000))) << "the stop waited for the read";
        delete work;
    }
}

}  // namespace

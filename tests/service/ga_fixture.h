// Fixture of the pen-board handler tests: a GA or GAPD handler over a queue of reports, with its
// pointer output, its host calls and its clock recorded. Reports go through the same check,
// parse and dispatch as in the read loop, one at a time, on the test's thread.
#pragma once

#include <wx/init.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConfigXML.h"
#include "QVBoardGlobals.h"
#include "QVBoardWorkGAPD.h"
#include "ScreenSize.h"
#include "SidekeyProcess.h"
#include "qvtest.h"
#include "recording.h"

namespace gatest {

using Log = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};

inline Bytes WithCheck(Bytes r)
{
    r.resize(8);
    r[7] = 0;
    for (int i = 0; i < 7; ++i) r[7] ^= r[i];
    return r;
}

// A GA report: 12-bit x and y, six bits per byte.
inline Bytes GaReport(uint8_t type, int x, int y, uint8_t head = 0xEE)
{
    return WithCheck({head, 0, type, uint8_t((x >> 6) & 0x3F), uint8_t(x & 0x3F), uint8_t((y >> 6) & 0x3F),
                      uint8_t(y & 0x3F), 0});
}

// A GAPD report for the device point (x, y), 1..16384: the board sends 16384 - v in two 7-bit
// halves.
inline Bytes GapdReport(uint8_t type, int x, int y, uint8_t head = 0xEE)
{
    const int rx = 0x4000 - x, ry = 0x4000 - y;
    return WithCheck({head, 0, type, uint8_t((rx >> 7) & 0x7F), uint8_t(rx & 0x7F), uint8_t((ry >> 7) & 0x7F),
                      uint8_t(ry & 0x7F), 0});
}

// A board whose reads come from a queue; an empty queue is a failed read.
class QueueDevice : public CDeviceBase {
public:
    QueueDevice(bool handKeys, int boardType)
        : CDeviceBase(DeviceInfo{0x1000, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>("/dev/hidraw0"), boardType, 0})
    {
        m_handKeys = handKeys;
        m_bReady = true;
    }
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override {}
    int Read(uint8_t* buffer, int length) override
    {
        ++*reads;
        if (queue->empty()) return -1;
        const Bytes r = queue->front();
        queue->pop_front();
        const int n = std::min<int>(length, static_cast<int>(r.size()));
        std::memcpy(buffer, r.data(), n);
        return n;
    }
    int Write(const uint8_t*, int length) override { return length; }

    // Outlive the device, which goes with its handler.
    std::shared_ptr<std::deque<Bytes>> queue = std::make_shared<std::deque<Bytes>>();
    std::shared_ptr<int> reads = std::make_shared<int>(0);
};

// Sleeps advance the fake time and may run a hook first (what the main thread does meanwhile).
class HookClock : public qvtest::FakeClock {
public:
    void SleepMs(int ms) override
    {
        slept += ms;
        if (onSleep) onSleep(ms);
        qvtest::FakeClock::SleepMs(ms);
    }
    std::function<void(int)> onSleep;
    int slept = 0;
};

struct ParsedReport {
    bool checked;
    double x, y;
    int type;
};

// A handler of the given class whose pointer output is recorded.
template <class Handler>
class Probe : public Handler {
public:
    bool Init(CDeviceBase* device) override
    {
        const bool ok = Handler::Init(device);
        delete this->m_pMouse;
        this->m_pMouse = mouse = new qvtest::RecordingMouse(this->m_runType);
        mouse->SetSettings(0, 0, 1, 0);
        return ok;
    }
    // One report, as the read loop handles a full read.
    void Feed(const Bytes& r)
    {
        std::memset(this->m_pData, 0, this->m_dataLen);
        std::memcpy(this->m_pData, r.data(), std::min<size_t>(r.size(), this->m_dataLen));
        if (this->CheckData() && this->ParseData()) this->Dispatch(this->GetDataType(), this->m_pDev->HasHandKeys());
    }
    ParsedReport Parse(const Bytes& r)
    {
        std::memcpy(this->m_pData, r.data(), 8);
        ParsedReport p{this->CheckData(), -1, -1, -1};
        if (this->ParseData()) {
            p.x = this->m_devX;
            p.y = this->m_devY;
            p.type = this->GetDataType();
        }
        return p;
    }
    CSidekeyProcess* Sidekey() { return this->m_pSidekey; }
    int KeyDone() const { return this->m_bKeyDone; }

    qvtest::RecordingMouse* mouse = nullptr;
};

// 9-point calibration of the GA/GAPD section: target (i, j) at board (1000 + 1000 i, 1000 + 1000 j),
// so that on a 1024 x 768 screen board 1000, 2000, 3000 give x 40, 512, 983 and y 30, 384, 737.
inline void StoreNinePointCalibration()
{
    CConfigXML cfg;
    ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
    DoublePair dots[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dots[i * 3 + j] = {1000.0 + 1000 * i, 1000.0 + 1000 * j};
    ASSERT_TRUE(cfg.SetInt("QVBoardWorkGAPD", "coordinate", "dotNum", 9));
    ASSERT_TRUE(cfg.SetDoublePairList("QVBoardWorkGAPD", "coordinate", "dot", 9, dots));
    ASSERT_TRUE(cfg.Save());
    cfg.Close();
}

inline void SetConfigInt(const char* key, const char* attribute, int value)
{
    CConfigXML cfg;
    ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
    ASSERT_TRUE(cfg.SetInt("QVBoardWorkGAPD", key, attribute, value));
    ASSERT_TRUE(cfg.Save());
    cfg.Close();
}

template <class Handler = CQVBoardWorkGAPD>
class HandlerTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        unsetenv("DISPLAY");
        SetScreenSizeOverride(1024, 768);
        g_bAppConnected = false;
        g_bInBoardFrm = false;
        StoreNinePointCalibration();
    }
    void TearDown() override
    {
        work.reset();
        SetScreenSizeOverride(0, 0);
        g_bAppConnected = false;
        g_bInBoardFrm = false;
    }
    // A handler set up over a queue device (the configuration as it is now).
    Probe<Handler>& Make(bool handKeys = false, int boardType = 1)
    {
        work.reset(new Probe<Handler>);
        dev = new QueueDevice(handKeys, boardType);
        queue = dev->queue;
        reads = dev->reads;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(work->Init(dev));
        initOutput = testing::internal::GetCapturedStdout();
        host.Clear();
        return *work;
    }
    // Host calls since the last look.
    Log Host()
    {
        Log l = host.Calls();
        host.Clear();
        return l;
    }
    Log Mouse() { return work->mouse->Take(); }
    // The side-key window ends: the main thread's timer fires.
    void WindowEnds()
    {
        clock.AdvanceMs(QV_SIDEKEY_WINDOW_MS);
        work->DoTimerAction(TIMER_SIDEKEY);
    }

    qvtest::RecordingHost host;
    HookClock clock;
    std::unique_ptr<Probe<Handler>> work;
    QueueDevice* dev = nullptr;
    std::shared_ptr<std::deque<Bytes>> queue;
    std::shared_ptr<int> reads;
    std::string initOutput;
};

}  // namespace gatest

// Fixture of the board handlers' tests, for any family: a handler of the family over a queue of
// reports, with its pointer output, its host calls and its clock recorded. Reports go through
// the same check, parse and dispatch as in the read loop, one at a time, on the test's thread.
//
//     using GaBoard = handlertest::HandlerTest<CQVBoardWorkGA, 0>;  // handler class, board type
//     TEST_F(GaBoard, ...) { auto& w = Make(); w.Feed(qvboards::GaReport(...)); EXPECT_EQ(Mouse(), ...); }
#pragma once

#include <wx/init.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BoardDescription.h"
#include "BoardFamily.h"
#include "ConfigXML.h"
#include "Conversion.h"
#include "QVBoardGlobals.h"
#include "QVBoardWorkBase.h"
#include "ScreenSize.h"
#include "SidekeyProcess.h"
#include "qvtest.h"
#include "recording.h"

namespace handlertest {

using Log = std::vector<std::string>;
using Bytes = qvboards::Bytes;

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};

// A board of a board type whose reads, framed or raw, come from a queue (an empty queue is a
// failed read) and whose writes are recorded.
class QueueDevice : public CDeviceBase {
public:
    QueueDevice(int boardType, bool handKeys)
        : CDeviceBase(DeviceInfo{0x1000, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>("/dev/hidraw0"), boardType, 0})
    {
        m_handKeys = handKeys;
        m_bReady = true;
    }
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override {}
    int Read(uint8_t* buffer, int length) override { return Pop(buffer, length); }
    int ReadRaw(uint8_t* buffer, int length) override { return Pop(buffer, length); }
    int Write(const uint8_t* buffer, int length) override { return Record(buffer, length); }
    int WriteRaw(const uint8_t* buffer, int length) override { return Record(buffer, length); }
    void SetWorkRect(int xMax, int xMin, int yMin, int yMax) override
    {
        workRects->push_back({xMax, xMin, yMin, yMax});
    }

    // Outlive the device, which goes with its handler.
    std::shared_ptr<std::deque<Bytes>> queue = std::make_shared<std::deque<Bytes>>();
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    std::shared_ptr<std::vector<Bytes>> writes = std::make_shared<std::vector<Bytes>>();
    // Camera work rectangles set (xMax, xMin, yMin, yMax).
    std::shared_ptr<std::vector<std::vector<int>>> workRects = std::make_shared<std::vector<std::vector<int>>>();

private:
    int Pop(uint8_t* buffer, int length)
    {
        ++*reads;
        if (queue->empty()) return -1;
        const Bytes r = queue->front();
        queue->pop_front();
        const int n = std::min<int>(length, static_cast<int>(r.size()));
        if (n > 0) std::memcpy(buffer, r.data(), n);  // an empty read copies nothing
        return n;
    }
    int Record(const uint8_t* buffer, int length)
    {
        writes->emplace_back(buffer, buffer + length);
        return length;
    }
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
    int slept = 0;  // milliseconds, through SleepMs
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
    explicit Probe(const BoardFamily& row) : Handler(row) {}
    bool Init(CDeviceBase* device) override
    {
        const bool ok = Handler::Init(device);
        delete this->m_pMouse;
        this->m_pMouse = mouse = new qvtest::RecordingMouse(this->m_runType);
        mouse->SetSettings(0, 0, 1, 0);
        return ok;
    }
    // One report, as the read loop handles a full read (shorter reports are padded with zeros).
    void Feed(const Bytes& r)
    {
        std::memset(this->m_pData, 0, this->m_dataLen);
        if (!r.empty()) std::memcpy(this->m_pData, r.data(), std::min<size_t>(r.size(), this->m_dataLen));
        this->HandleReport(this->m_pDev->HasHandKeys());
    }
    // A report's check, device point and data type, without dispatching it.
    ParsedReport Parse(const Bytes& r)
    {
        std::memset(this->m_pData, 0, this->m_dataLen);
        if (!r.empty()) std::memcpy(this->m_pData, r.data(), std::min<size_t>(r.size(), this->m_dataLen));
        ParsedReport p{this->CheckData(), -1, -1, -1};
        if (this->ParseData()) {
            p.x = this->m_devX;
            p.y = this->m_devY;
            p.type = this->GetDataType();
        }
        return p;
    }
    CSidekeyProcess* Sidekey() { return this->m_pSidekey; }
    // The handler's own conversion of a board (or camera) point to the screen; false outside the
    // area it converts.
    bool ScreenOf(double x, double y, int* sx, int* sy)
    {
        const double pt[2] = {x, y};
        int screen[2] = {0, 0};
        if (!this->m_pConversion || !this->m_pConversion->ConvertChecked(pt, screen)) return false;
        *sx = screen[0];
        *sy = screen[1];
        return true;
    }
    int KeyDone() const { return this->m_bKeyDone; }
    int KeyDone2() const { return this->m_bKeyDone2; }
    int ScreenX() const { return this->m_screenX; }
    int ScreenY() const { return this->m_screenY; }

    qvtest::RecordingMouse* mouse = nullptr;
};

inline void SetConfigInt(const char* section, const char* key, const char* attribute, int value)
{
    CConfigXML cfg;
    ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
    ASSERT_TRUE(cfg.SetInt(section, key, attribute, value));
    ASSERT_TRUE(cfg.Save());
    cfg.Close();
}

// 9-point calibration of a section: target (i, j) at board (lo + step i, lo + step j), so that
// with the defaults on a 1024 x 768 screen board 1000, 2000, 3000 give x 40, 512, 983 and y 30,
// 384, 737.
inline void StoreNinePointCalibration(const char* section, double lo = 1000, double step = 1000)
{
    CConfigXML cfg;
    ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
    DoublePair dots[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dots[i * 3 + j] = {lo + step * i, lo + step * j};
    ASSERT_TRUE(cfg.SetInt(section, "coordinate", "dotNum", 9));
    ASSERT_TRUE(cfg.SetDoublePairList(section, "coordinate", "dot", 9, dots));
    ASSERT_TRUE(cfg.Save());
    cfg.Close();
}

// Handler is the family's class, BoardType the board type whose row it gets.
template <class Handler, int BoardType>
class HandlerTest : public qvtest::TempInstallTest {
protected:
    static const BoardFamily& Row() { return *BoardFamilyOf(BoardType); }
    static const char* Section() { return Row().TypeName(); }

    void SetUp() override
    {
        unsetenv("DISPLAY");
        SetScreenSizeOverride(1024, 768);
        g_bAppConnected = false;
        g_bInBoardFrm = false;
        StoreNinePointCalibration(Section());
    }
    void TearDown() override
    {
        work.reset();
        SetScreenSizeOverride(0, 0);
        g_bAppConnected = false;
        g_bInBoardFrm = false;
    }
    // A handler set up over a queue device (the configuration as it is now).
    Probe<Handler>& Make(bool handKeys = false)
    {
        work.reset(new Probe<Handler>(Row()));
        dev = new QueueDevice(BoardType, handKeys);
        queue = dev->queue;
        reads = dev->reads;
        writes = dev->writes;
        workRects = dev->workRects;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(work->Init(dev));
        initOutput = testing::internal::GetCapturedStdout();
        host.Clear();
        return *work;
    }
    void SetConfigInt(const char* key, const char* attribute, int value)
    {
        handlertest::SetConfigInt(Section(), key, attribute, value);
    }
    // Soft side keys on: the given keys at their board points, every other key far off the board.
    void StoreSideKeys(std::initializer_list<std::pair<int, DoublePair>> at)
    {
        SetConfigInt("Flag", "Enable_Soft_Sidekey", 1);
        DoublePair keys[28];
        for (DoublePair& k : keys) k = {-100000, -100000};
        for (const auto& k : at) keys[k.first] = k.second;
        CConfigXML cfg;
        ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
        ASSERT_TRUE(cfg.SetDoublePairList(Section(), "HOTKEY", "key", 28, keys));
        ASSERT_TRUE(cfg.Save());
        cfg.Close();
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
    std::shared_ptr<std::vector<Bytes>> writes;
    std::shared_ptr<std::vector<std::vector<int>>> workRects;
    std::string initOutput;
};

}  // namespace handlertest

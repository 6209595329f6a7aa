// The work-thread framework over a scripted board device: the read loop's start commands and
// link announcements, the dispatch, the commands and timer actions, set-up and release.
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConfigXML.h"
#include "Conversion.h"
#include "MouseCtrlBase.h"
#include "OrientProcess.h"
#include "QVBoardGlobals.h"
#include "QVBoardWorkBase.h"
#include "QVBoardWorkGAPD.h"
#include "QVBoardWorkVU.h"
#include "QVBoardWorkVUX.h"
#include "QVBoardWorkWOB.h"
#include "ScreenSize.h"
#include "recording.h"
#include "qvtest.h"

namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// wx's thread support needs the library initialised.
class WxEnvironment : public ::testing::Environment {
public:
    // Runs once before any test of the program, and the matching TearDown runs once after all of
    // them. Every handler below is a wx thread, so a failed initialisation stops the run here.
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};
// gtest takes ownership of the environment. The pointer is kept only so that registration happens
// during static initialisation, before the tests start.
const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// One ordered record of what the device, the handler and the host saw.
class Events {
public:
    // The device's reads run on the handler's thread while the test thread reads the log, so every
    // access goes through the mutex.
    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(s);
    }
    // Returns a copy taken under the lock. Callers can then inspect it while other threads keep
    // appending.
    Log Get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    // Counts exact matches on a snapshot, so a count can be taken while the handler still runs.
    int Count(const std::string& s)
    {
        Log l = Get();
        return static_cast<int>(std::count(l.begin(), l.end(), s));
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
    }

private:
    std::mutex m_mutex;
    Log m_log;
};
// Shared by every test. WorkTest::SetUp clears it, and tests that loop over cases clear it
// themselves between rounds.
Events g_events;

class EventHost : public qvtest::RecordingHost {
public:
    // Turns the handler's link announcements into the "Connect" and "DisConnect" entries the tests
    // compare against.
    void NotifyLocalSock(bool on) override { g_events.Add(on ? "Connect" : "DisConnect"); }
};

// The second pointer's records in the same order as the rest.
class DualEventHost : public EventHost {
public:
    // Logs only calls the recording host reports as taken (non-zero). A press of the second
    // pointer at 7,8 of type 1 is logged as "dual 1 7,8", between the device and button entries.
    unsigned SendDualPoint(int type, int x, int y, unsigned link) override
    {
        const unsigned on = qvtest::RecordingHost::SendDualPoint(type, x, y, link);
        if (on != 0) g_events.Add("dual " + std::to_string(type) + " " + std::to_string(x) + "," + std::to_string(y));
        return on;
    }
};

// Builds an eight-byte report. Byte 0 is the head, byte 1 is b1, byte 2 is the type, x is
// big-endian in bytes 3-4, y in bytes 5-6, and byte 7 is the XOR of bytes 0-6. For example,
// Report(0xEE, 0x01, 10, 20) gives EE 00 01 00 0A 00 14, and its check byte is EE^01^0A^14 = F1.
std::vector<uint8_t> Report(uint8_t head, uint8_t type, int x = 0x123, int y = 0x456, uint8_t b1 = 0)
{
    std::vector<uint8_t> r = {head, b1, type, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y), 0};
    // Byte 7 starts at 0, so after the loop it holds exactly the XOR of the seven bytes before it.
    for (int i = 0; i < 7; ++i) r[7] ^= r[i];
    return r;
}
// An empty entry in the script stands for a failed read. Read returns -1 for it instead of copying
// bytes.
const std::vector<uint8_t> kFail;  // a failed read

// A board device that answers reads from a script: reports, failed reads (-1) and reads that got
// nothing (0). Once the script is used up, reads block until woken or until idleMs passes, and
// then fail.
class ScriptDevice : public CDeviceBase {
public:
    // handKeys reaches the base's m_handKeys, which the set-up writes to the configuration as
    // Is_Had_Hand. The path is what IsDevice later matches against.
    explicit ScriptDevice(bool handKeys = false, const char* path = "/dev/hidraw7")
        : CDeviceBase(DeviceInfo{0x1000, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>(path), 1, 0})
    {
        m_handKeys = handKeys;
        m_bReady = true;
    }
    // Counts destructions so the tests can check that the handler deletes its device exactly once.
    ~ScriptDevice() override { ++deleted; }

    // Appends in order after anything already queued. Calls to Script, Fails and Nothing can be
    // mixed to build one sequence.
    void Script(std::initializer_list<std::vector<uint8_t>> reads)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& r : reads) m_reads.push_back(r);
    }
    void Fails(int n)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < n; ++i) m_reads.push_back(kFail);
    }
    // The placeholder is a failure entry, and its absolute read index is recorded so Read returns
    // 0 for it instead. For example, with 3 reads taken and 2 still queued, the pushed entry gets
    // index 2 + 3 = 5, the read taken when m_taken is 5.
    void Nothing(int n)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < n; ++i) {
            m_reads.push_back(kFail);
            m_nothing.insert(m_reads.size() - 1 + m_taken);
        }
    }
    // Ends a read that is blocked in its idle wait, which then fails at once. The flag stays set
    // if no read is waiting, so the next idle read also returns immediately.
    void Wake()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
        m_cv.notify_all();
    }
    // Becomes true once any read has found the script empty. m_idle is never reset, so after the
    // first idle read every later call returns true at once.
    bool WaitIdle(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_idle; });
    }

    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override { ++*closes; }
    // Every step runs under the device mutex, so the queue, the index counter and the idle flag
    // change together with respect to the test thread.
    int Read(uint8_t* buffer, int length) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Marks the script as used up and wakes WaitIdle before blocking. The read then fails
        // after idleMs, or earlier on Wake.
        if (m_reads.empty()) {
            m_idle = true;
            m_cv.notify_all();
            m_cv.wait_for(lock, std::chrono::milliseconds(idleMs), [this] { return m_woken; });
            // Clears the wake-up so that the following idle read waits again instead of returning
            // at once.
            m_woken = false;
            return -1;
        }
        std::vector<uint8_t> r = m_reads.front();
        m_reads.pop_front();
        // m_taken advances on every taken entry, so the indices recorded by Nothing stay aligned
        // with the order of reads.
        if (m_nothing.erase(m_taken++)) {
            g_events.Add("read nothing");
            return 0;
        }
        // The lock is released during the pause so that the test thread's WaitIdle and Wake calls
        // are not held up behind it.
        if (readDelayUs) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(readDelayUs));
            lock.lock();
        }
        g_events.Add(r.empty() ? "read fail" : "read");
        if (r.empty()) return -1;
        // Copies at most length bytes. The three-byte entry {0xEE, 0, 0} therefore returns 3, a
        // short read the handler has to reject.
        const int n = std::min<int>(length, static_cast<int>(r.size()));
        std::copy(r.begin(), r.begin() + n, buffer);
        return n;
    }
    // The raw reads of the families that read their reports whole.
    int ReadRaw(uint8_t* buffer, int length) override { return Read(buffer, length); }
    // Never fails. Each call logs "write" followed by the bytes in hex, which is the form kStart
    // is compared in.
    int Write(const uint8_t* buffer, int length) override
    {
        char hex[8];
        std::string s = "write";
        for (int i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, " %02X", buffer[i]);
            s += hex;
        }
        g_events.Add(s);
        return length;
    }

    // Outlives the device, which goes with its handler.
    std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);
    static std::atomic<int> deleted;
    // How long a read waits on an empty script before failing. Lowering it shortens the time a
    // stopped handler can stay blocked.
    int idleMs = 5000;
    bool wakeOnStop = true;  // a stop of the handler ends a waiting read at once
    int readDelayUs = 0;     // a report every readDelayUs

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_reads;
    std::set<size_t> m_nothing;  // the reads, counted from the first, that get nothing
    // The number of reads taken so far, which is also the index of the next one.
    size_t m_taken = 0;
    bool m_idle = false;
    bool m_woken = false;
};
std::atomic<int> ScriptDevice::deleted{0};

// The exact write log the tests expect for each start command the handler sends.
const std::string kStart = "write CE 00 00 00 00 00 00 00";

// A handler of the tests: byte 2 below 0x20 is the data type, anything else "other"; byte 1
// 0x01 makes the parse fail. Coordinates are bytes 3-4 and 5-6.
class TestWork : public CQVBoardWorkBase {
public:
    // The read loop and the report length are those of the board type's family.
    explicit TestWork(int boardType = 1) : CQVBoardWorkBase(*BoardFamilyOf(boardType))
    {
        // Gives the report type 0xF9 an entry in the key map, so DispatchByDataType's "other"
        // report with that byte goes through the key lookup.
        m_keyMap[0xF9] = wxT("board");
    }
    // The base set-up runs first and creates its own mouse. That mouse is replaced by a
    // RecordingMouse of the same run type, and both m_pMouse and mouse point to it.
    bool Init(CDeviceBase* device) override
    {
        const bool ok = CQVBoardWorkBase::Init(device);
        delete m_pMouse;
        m_pMouse = mouse = new qvtest::RecordingMouse(m_runType);
        mouse->SetSettings(0, 0, 1, 0);
        return ok;
    }
    // A report with byte 1 set to 0x01 (Report's b1) is rejected before any coordinate changes.
    // Otherwise Report(…, 10, 20) yields m_devX 10 and m_devY 20.
    bool ParseData() override
    {
        if (m_pData[1] == 0x01) return false;
        m_devX = (m_pData[3] << 8) | m_pData[4];
        m_devY = (m_pData[5] << 8) | m_pData[6];
        return true;
    }
    // Types below 0x20 are returned as they are. That is how the loop over types 0 to 9 in
    // DispatchByDataType reaches ten different callbacks.
    int GetDataType() override { return m_pData[2] < 0x20 ? int(m_pData[2]) : int(DATA_OTHER); }
    void OnPenDown() override { Event("OnPenDown"); }
    void OnPen2Down() override { Event("OnPen2Down"); }
    void OnPenUp() override { Event("OnPenUp"); }
    void OnPen2Up() override { Event("OnPen2Up"); }
    void OnFrontKey() override { Event("OnFrontKey"); }
    void OnBackKey() override { Event("OnBackKey"); }
    void OnSizeReport() override { Event("OnSizeReport"); }
    void OnSizeReport2() override { Event("OnSizeReport2"); }
    void OnPenAutoRelease() override { Event("OnPenAutoRelease"); }
    void OnPen2AutoRelease() override { Event("OnPen2AutoRelease"); }
    // The header check is logged before the base handles it, so the sixteen-byte board test can
    // see it come before "Connect".
    bool DoCommand(int cmd, int arg) override
    {
        if (cmd == CMD_DATA_HEAD_CHECK) g_events.Add("cmd 13");
        return CQVBoardWorkBase::DoCommand(cmd, arg);
    }

    // Sets the raw device point directly, so the timer tests control where a release or move
    // lands.
    void SetDevicePoint(double x, double y)
    {
        m_devX = x;
        m_devY = y;
    }
    void SetMode(int mode) { m_mode = mode; }
    int ScreenX() const { return m_screenX; }
    int ScreenY() const { return m_screenY; }
    CMouseCtrlBase* Mouse() { return m_pMouse; }
    using CQVBoardWorkBase::DrainTouch;
    using CQVBoardWorkBase::SleepUnlessStopped;

    // Wakes a read blocked on the idle script, so a stop does not wait out idleMs. With wakeOnStop
    // false, the stop has to rely on the read's own time-out.
    void OnDelete() override
    {
        CQVBoardWorkBase::OnDelete();
        if (auto* d = dynamic_cast<ScriptDevice*>(m_pDev))
            if (d->wakeOnStop) d->Wake();
    }

    // Aliases m_pMouse after TestWork::Init. PressingWork sets it to null because it deletes that
    // object.
    qvtest::RecordingMouse* mouse = nullptr;

private:
    // Logs the callback with the current device point, formatted by %g. For example, a pen-down at
    // 10,20 becomes "OnPenDown 10,20".
    void Event(const char* name)
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s %g,%g", name, double(m_devX), double(m_devY));
        g_events.Add(buf);
    }
};

class WorkTest : public qvtest::TempInstallTest {
protected:
    // A fixed 1024x768 screen makes the converted screen points in the timer tests predictable.
    // The connected flag is reset because the disconnection tests clear it.
    void SetUp() override
    {
        unsetenv("DISPLAY");
        SetScreenSizeOverride(1024, 768);
        g_events.Clear();
        g_bAppConnected = true;
    }
    // Stops any handler a test left running before the screen override is removed.
    void TearDown() override
    {
        Stop();
        SetScreenSizeOverride(0, 0);
    }

    // Creates, sets up and runs a handler over a scripted device.
    void Start(TestWork* w, ScriptDevice* d)
    {
        work = w;
        dev = d;
        ASSERT_EQ(work->Create(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(work->Init(dev));
        ASSERT_EQ(work->Run(), wxTHREAD_NO_ERROR);
    }
    // Runs the script to its end and returns what happened.
    Log RunScript()
    {
        EXPECT_TRUE(dev->WaitIdle(5s));
        Log l = g_events.Get();
        return l;
    }
    // Waits for the thread to end, then deletes the handler, which releases and deletes the
    // device. Nulling the pointers makes a second call, such as the one in TearDown, do nothing.
    void Stop()
    {
        if (!work) return;
        work->Delete(nullptr, wxTHREAD_WAIT_BLOCK);
        delete work;
        work = nullptr;
        dev = nullptr;
    }
    static int Count(const Log& l, const std::string& s) { return static_cast<int>(std::count(l.begin(), l.end(), s)); }

    EventHost host;
    qvtest::FakeClock clock;
    TestWork* work = nullptr;
    ScriptDevice* dev = nullptr;
};

// Walks types -2 to 30 so that every type missing from the table is checked to have no handler
// name and no handler.
TEST(CreateWork, BoardTypeTable)
{
    const struct {
        int type;
        const char* name;
    } table[] = {{0, "CQVBoardWorkGA"},  {1, "CQVBoardWorkGAPD"}, {18, "CQVBoardWorkGAPD"}, {19, "CQVBoardWorkGAPD"},
                 {2, "CQVBoardWorkMO"},  {4, "CQVBoardWorkMOD"},  {7, "CQVBoardWorkVU"},    {10, "CQVBoardWorkVUX"},
                 {11, "CQVBoardWorkVUX"}, {12, "CQVBoardWorkHE"}, {13, "CQVBoardWorkNY"},   {14, "CQVBoardWorkNY"},
                 {16, "CQVBoardWorkWOB"}};
    for (int type = -2; type <= 30; ++type) {
        const char* want = nullptr;
        for (const auto& e : table)
            if (e.type == type) want = e.name;
        const char* got = CQVBoardWorkBase::HandlerName(type);
        if (want) {
            ASSERT_NE(got, nullptr) << type;
            EXPECT_STREQ(got, want) << type;
        } else {
            EXPECT_EQ(got, nullptr) << type;
        }
        // The built families get their handlers; the others print that theirs is not built.
        testing::internal::CaptureStdout();
        CQVBoardWorkBase* work = CQVBoardWorkBase::CreateWork(type);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string name = want ? want : "";
        // Every name in the table appears in this list, so each table entry is expected to produce
        // a handler.
        const bool built = name == "CQVBoardWorkGA" || name == "CQVBoardWorkGAPD" || name == "CQVBoardWorkNY" ||
                           name == "CQVBoardWorkWOB" || name == "CQVBoardWorkVUX" || name == "CQVBoardWorkHE" ||
                           name == "CQVBoardWorkMO" || name == "CQVBoardWorkMOD" || name == "CQVBoardWorkVU";
        if (built) {
            ASSERT_NE(work, nullptr) << type;
            // The handler's run type must be the type name of the family its board type belongs
            // to.
            EXPECT_EQ(work->GetRunType(), BoardFamilyOf(type)->TypeName()) << type;
            const bool isGa = dynamic_cast<CQVBoardWorkGA*>(work) != nullptr;
            EXPECT_EQ(isGa, type == 0) << type;
            // The cast to CQVBoardWorkGAPD must also succeed for type 0's CQVBoardWorkGA, so that
            // handler is expected to be a kind of CQVBoardWorkGAPD.
            EXPECT_EQ(dynamic_cast<CQVBoardWorkGAPD*>(work) != nullptr, name == "CQVBoardWorkGA" || name == "CQVBoardWorkGAPD") << type;
            EXPECT_EQ(dynamic_cast<CQVBoardWorkWOB*>(work) != nullptr, type == 16) << type;
            EXPECT_EQ(dynamic_cast<CQVBoardWorkVUX*>(work) != nullptr, type == 10 || type == 11) << type;
            EXPECT_EQ(dynamic_cast<CQVBoardWorkVU*>(work) != nullptr, type == 7) << type;
            delete work;
        } else {
            EXPECT_EQ(work, nullptr) << type;
        }
        // Output is expected only for a known name whose handler is not built. Every other type
        // must print nothing.
        if (want && !built)
            EXPECT_NE(out.find(std::string(want) + " for board type " + std::to_string(type) + " is not built yet"),
                      std::string::npos)
                << out;
        else
            EXPECT_EQ(out, "") << type;
    }
}

// Exactly one start command is written before any read. After that, each report is read and then
// dispatched with its own coordinates.
TEST_F(WorkTest, BoardThatAnswersGetsOneStartCommandBeforeTheFirstRead)
{
    ScriptDevice* d = new ScriptDevice;
    d->Script({Report(0xEE, DATA_PEN_DOWN, 10, 20), Report(0xEE, DATA_PEN_UP, 11, 21)});
    Start(new TestWork, d);
    EXPECT_EQ(RunScript(), (Log{kStart, "read", "OnPenDown 10,20", "read", "OnPenUp 11,21"}));
}

// The failure count restarts after a successful read. Failures 1 to 3 only pause, each failure
// from the 4th re-sends the start command, and the 9th also announces. The report with head 0x00
// still announces "Connect" but is not dispatched.
TEST_F(WorkTest, FailedReadsResendFromTheFourthAndAnnounceAtTheNinth)
{
    ScriptDevice* d = new ScriptDevice;
    d->Fails(8);
    d->Script({Report(0xEE, DATA_PEN_DOWN, 1, 1)});
    d->Fails(9);
    d->Fails(3);  // after the announcement: start commands only
    d->Script({Report(0x00, DATA_PEN_DOWN, 2, 2),   // answers again; fails the check
               Report(0xEE, DATA_PEN_DOWN, 3, 3)});
    Start(new TestWork, d);
    Log l = RunScript();

    // Expected: after the initial start command, failures 1-3 pause, 4-8 re-send.
    Log want = {kStart};
    // Builds the expected entries for failures from..to. Each logs "read fail", adds kStart from
    // the 4th on, and adds "DisConnect" at the 9th.
    auto fails = [&](int from, int to) {
        for (int n = from; n <= to; ++n) {
            want.push_back("read fail");
            if (n > 3) want.push_back(kStart);
            if (n == 9) want.push_back("DisConnect");
        }
    };
    fails(1, 8);
    want.insert(want.end(), {"read", "OnPenDown 1,1"});
    fails(1, 9);
    for (int i = 0; i < 3; ++i) want.insert(want.end(), {"read fail", kStart});
    want.insert(want.end(), {"read", "Connect", "read", "OnPenDown 3,3"});
    EXPECT_EQ(l, want);
    EXPECT_EQ(Count(l, "DisConnect"), 1);
}

// With 200 failures, the initial command plus re-sends on failures 4 to 200 give 1 + 197 writes.
// The announcement comes once, and it clears g_bAppConnected.
TEST_F(WorkTest, DisconnectionClearsTheAppFlagAndLongSilenceAnnouncesOnce)
{
    ScriptDevice* d = new ScriptDevice;
    d->Fails(200);
    Start(new TestWork, d);
    Log l = RunScript();
    EXPECT_EQ(Count(l, "DisConnect"), 1);
    EXPECT_EQ(Count(l, kStart), 1 + 200 - 3);
    EXPECT_FALSE(g_bAppConnected);
}

// Board type 7's family reads sixteen bytes, so the report is padded. After nine failures, the
// next good read runs the header check before announcing and dispatching.
TEST_F(WorkTest, SixteenByteBoardChecksItsHeaderBeforeReconnecting)
{
    ScriptDevice* d = new ScriptDevice;
    d->Fails(9);
    std::vector<uint8_t> report = Report(0xEE, DATA_PEN_UP, 5, 5);
    report.resize(16);  // the report length of the family
    d->Script({report});
    Start(new TestWork(7), d);
    Log l = RunScript();
    Log tail(l.end() - 4, l.end());
    EXPECT_EQ(tail, (Log{"read", "cmd 13", "Connect", "OnPenUp 5,5"}));
}

// The camera board: its device's read waits for the next record by itself, so the loop reads
// again at once; a failed read is the camera lost, announced at once with every button let go,
// and the next read that does not fail (a record, or none) announces it again.
TEST_F(WorkTest, CameraBoardReadsWithoutPausesAndAnnouncesItsLossAndReturn)
{
    // Twenty-four bytes is this family's report length. The expected log has no start command at
    // all. Reads that return 0 ("read nothing") do not count as a loss.
    ScriptDevice* d = new ScriptDevice;
    std::vector<uint8_t> down = Report(0xEE, DATA_PEN_DOWN, 1, 1);
    down.resize(24);  // the report length of the family
    d->Script({down, down});
    d->Nothing(1);
    d->Fails(3);  // lost: announced once
    d->Nothing(1);  // back
    d->Script({down});
    d->Fails(1);
    d->Script({down});  // a record after a loss announces too
    Start(new TestWork(13), d);
    ASSERT_TRUE(dev->WaitIdle(5s));
    // Any pause the loop took through the fake clock would move NowUs beyond the value checked
    // here.
    const int64_t sleptUs = clock.NowUs() - 1000000;
    Log l = g_events.Get();
    EXPECT_EQ(l, (Log{"read", "OnPenDown 1,1", "read", "OnPenDown 1,1", "read nothing", "read fail", "DisConnect",
                      "read fail", "read fail", "read nothing", "Connect", "read", "OnPenDown 1,1", "read fail",
                      "DisConnect", "read", "Connect", "OnPenDown 1,1"}));
    // The final "Connect" does not set the flag back, so it stays cleared from the last
    // "DisConnect".
    EXPECT_FALSE(g_bAppConnected);
    EXPECT_EQ(sleptUs, 0) << "the loop paused";
}

// A lost camera lets go of the buttons it held, both pointers', before it is announced gone.
TEST_F(WorkTest, CameraLossReleasesTheButtons)
{
    // Replaces the fixture's host for this test, so that second-pointer calls are logged in order
    // with the rest.
    DualEventHost dualHost;
    ScriptDevice* d = new ScriptDevice;
    d->Fails(1);
    TestWork* w = new TestWork(13);
    ASSERT_EQ(w->Create(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(w->Init(d));
    work = w;
    dev = d;
    // The presses are made before Run, so the held buttons are in place without racing the read
    // loop.
    w->Mouse()->DoAction(5, 6, MOUSE_PRESS);
    w->Mouse()->DoRemoteAction(7, 8, MOUSE_PRESS);
    // Discards the recorded mouse calls of the presses. Afterwards only what the loss releases is
    // compared.
    w->mouse->Take();
    EXPECT_EQ(g_events.Get(), (Log{"dual 1 7,8", "dual 0 7,8"}));
    g_events.Clear();
    ASSERT_EQ(w->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(dev->WaitIdle(5s));
    EXPECT_EQ(w->mouse->Take(), (std::vector<std::string>{"lup"}));
    // The release of the second pointer is logged before "DisConnect", so the buttons are let go
    // before the loss is announced.
    EXPECT_EQ(g_events.Get(), (Log{"read fail", "dual 2 7,8", "DisConnect"}));
    Stop();
}

// Twenty failures pass without a start command or an announcement, and the following report is
// still dispatched as usual.
TEST_F(WorkTest, HEBoardNeverSendsStartCommandsNorAnnounces)
{
    ScriptDevice* d = new ScriptDevice;
    d->Fails(20);
    d->Script({Report(0xEE, DATA_PEN_DOWN, 1, 2)});
    Start(new TestWork(12), d);
    Log l = RunScript();
    EXPECT_EQ(Count(l, kStart), 0);
    EXPECT_EQ(Count(l, "DisConnect"), 0);
    EXPECT_EQ(Count(l, "Connect"), 0);
    EXPECT_EQ(l.back(), "OnPenDown 1,2");
}

TEST_F(WorkTest, DispatchByDataType)
{
    // The device is made with handKeys set. Reports with head 0xAA, as well as 0xEE, are
    // dispatched in this test.
    ScriptDevice* d = new ScriptDevice(true);
    for (int t = 0; t <= 9; ++t) d->Script({Report(0xAA, uint8_t(t), t, t)});
    d->Script({Report(0xEE, 0xF9, 1, 1),              // other: a key code, looked up
               Report(0xEE, 0x55, 1, 1),              // other: not a key
               Report(0x5A, DATA_PEN_DOWN, 1, 1),     // wrong header
               Report(0xEE, DATA_PEN_DOWN, 1, 1, 1),  // rejected by the parse
               Report(0xEE, DATA_PEN_DOWN, 9, 9)});
    std::vector<uint8_t> badXor = Report(0xEE, DATA_PEN_DOWN, 4, 4);
    // Flipping one bit makes the check byte differ from the XOR of bytes 0 to 6.
    badXor[7] ^= 0x40;
    d->Script({badXor, {0xEE, 0, 0}});  // a wrong check byte; a short read
    Start(new TestWork, d);
    Log l = RunScript();
    Log events;
    // Keeps only the callback entries, so the reads and the key lookup of 0xF9 do not enter the
    // comparison.
    for (const std::string& e : l)
        if (e.rfind("On", 0) == 0) events.push_back(e);
    EXPECT_EQ(events, (Log{"OnPenDown 0,0", "OnPen2Down 1,1", "OnPenUp 2,2", "OnPen2Up 3,3", "OnFrontKey 4,4",
                           "OnBackKey 5,5", "OnSizeReport 6,6", "OnSizeReport2 7,7", "OnPenAutoRelease 8,8",
                           "OnPen2AutoRelease 9,9", "OnPenDown 9,9"}));
    // None of the rejected or unknown reports caused the start command to be sent again.
    EXPECT_EQ(Count(l, kStart), 1);
}

// Set-up records the device path, the run type and the hand flag in the configuration. IsDevice
// tells devices apart here by their path, since every other field is zero.
TEST_F(WorkTest, InitAndReleaseRecordTheBoardInTheFile)
{
    ScriptDevice* d = new ScriptDevice(true, "/dev/hidraw3");
    const int deletedBefore = ScriptDevice::deleted;
    Start(new TestWork, d);
    std::string file = install.Config();
    EXPECT_NE(file.find("<Device path=\"/dev/hidraw3\""), std::string::npos);
    EXPECT_NE(file.find("<CurrentRun TYPE=\"QVBoardWorkGAPD\""), std::string::npos);
    EXPECT_NE(file.find("Is_Had_Hand=\"1\""), std::string::npos);
    EXPECT_EQ(work->GetBoardType(), 1);
    DeviceInfo same{0, 0, 0, 0, const_cast<char*>("/dev/hidraw3"), 0, 0};
    DeviceInfo other{0, 0, 0, 0, const_cast<char*>("/dev/hidraw4"), 0, 0};
    EXPECT_TRUE(work->IsDevice(&same));
    EXPECT_FALSE(work->IsDevice(&other));

    // The release empties the run type but keeps the device path, and deletes the device exactly
    // once.
    Stop();
    file = install.Config();
    EXPECT_NE(file.find("<CurrentRun TYPE=\"\""), std::string::npos);
    EXPECT_NE(file.find("<Device path=\"/dev/hidraw3\""), std::string::npos) << "the device path stays";
    EXPECT_EQ(ScriptDevice::deleted - deletedBefore, 1);
}

TEST_F(WorkTest, StoppingAThreadBlockedInAReadEndsItWithinTheTimeOut)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ScriptDevice* d = new ScriptDevice;
        // Without a wake on stop, Delete has to wait for the 500 ms read to time out. The bound of
        // 600 ms allows for that and little more.
        d->idleMs = 500;  // a silent board: every read waits its full time-out
        d->wakeOnStop = false;
        auto closes = d->closes;
        const int deletedBefore = ScriptDevice::deleted;
        Start(new TestWork, d);
        ASSERT_TRUE(d->WaitIdle(2s));
        // Waits 0, 150 and 300 ms in the three rounds, so the stop arrives at different points of
        // the blocked read.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 150));
        const auto t0 = std::chrono::steady_clock::now();
        work->Delete(nullptr, wxTHREAD_WAIT_BLOCK);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_LT(ms.count(), 600);
        // After the stop a timer action touches nothing.
        work->mouse->Take();
        work->Mouse()->DoAction(1, 1, MOUSE_PRESS);
        work->mouse->Take();
        work->DoTimerAction(TIMER_REPRESS);
        work->DoTimerAction(TIMER_RELEASE);
        EXPECT_TRUE(work->mouse->Take().empty());
        EXPECT_EQ(closes->load(), 0) << "the device is closed by the release, not by the stop";
        delete work;
        work = nullptr;
        dev = nullptr;
        EXPECT_EQ(closes->load(), 1);
        EXPECT_EQ(ScriptDevice::deleted - deletedBefore, 1);
    }
}

// A second Release does nothing, and neither does the handler's destructor: the device is closed
// once.
TEST_F(WorkTest, ReleaseIsDoneOnce)
{
    ScriptDevice* d = new ScriptDevice;
    auto closes = d->closes;
    {
        TestWork w;
        ASSERT_TRUE(w.Init(d));
        w.Release();
        w.Release();
    }
    EXPECT_EQ(closes->load(), 1);
    // A handler whose thread was created but never run (its set-up failed): stopped and deleted
    // by its owner like any other.
    for (int round = 0; round < 20; ++round) {
        d = new ScriptDevice;
        closes = d->closes;
        TestWork* w = new TestWork;
        ASSERT_EQ(w->Create(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(w->Init(d));
        w->Delete(nullptr, wxTHREAD_WAIT_BLOCK);
        delete w;
        EXPECT_EQ(closes->load(), 1);
    }
    EXPECT_EQ(g_events.Count(kStart), 0) << "a handler stopped before it ran talks to nobody";
}

// The cases run in order on one handler, so each mode carries over to the next case. CMD_ORIENT
// accepts 9 and 25 and rejects 0 and 26. CMD_SIDEKEY_PLACE accepts 28 and rejects 29 and -3. A
// rejected command leaves the mode as it was.
TEST_F(WorkTest, CommandsZeroToThree)
{
    TestWork w;
    ASSERT_TRUE(w.Init(new ScriptDevice));
    struct Case {
        int cmd, arg;
        bool result;
        int mode;
    } cases[] = {
        {CMD_ORIENT, 9, true, MODE_ORIENT},
        {CMD_END_CAPTURE, 1, true, MODE_ORIENT},   // any other argument: nothing happens
        {CMD_END_CAPTURE, 0, true, MODE_NORMAL},
        {CMD_ORIENT, 0, false, MODE_NORMAL},
        {CMD_ORIENT, 26, false, MODE_NORMAL},
        {CMD_ORIENT, 25, true, MODE_ORIENT},
        {CMD_END_CAPTURE, 0, true, MODE_NORMAL},
        {CMD_SIDEKEY_PLACE, 28, true, MODE_SIDEKEY},
        {CMD_END_CAPTURE, 0, true, MODE_NORMAL},
        {CMD_SIDEKEY_PLACE, 29, false, MODE_NORMAL},
        {CMD_SIDEKEY_PLACE, -3, false, MODE_NORMAL},
        {CMD_SIDEKEY_ENABLE, 0, true, MODE_NORMAL},
        {CMD_PENSET, 0, true, MODE_NORMAL},  // a family with pen buttons reloads their words
        {CMD_DATA_HEAD_CHECK, 0, false, MODE_NORMAL},
        {99, 0, false, MODE_NORMAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(w.DoCommand(c.cmd, c.arg), c.result) << c.cmd << " " << c.arg;
        EXPECT_EQ(w.GetMode(), c.mode) << c.cmd << " " << c.arg;
    }
    // Starting a capture with argument 25 must not write that value into the configuration.
    EXPECT_EQ(install.Config().find("dotNum=\"25\""), std::string::npos) << "a capture start writes nothing";

    // A family without pen buttons leaves their command to nobody.
    TestWork pressure(2);
    ASSERT_TRUE(pressure.Init(new ScriptDevice));
    EXPECT_FALSE(pressure.DoCommand(CMD_PENSET, 0));
}

TEST_F(WorkTest, TimerActions)
{
    TestWork w;
    ASSERT_TRUE(w.Init(new ScriptDevice));
    qvtest::RecordingMouse* m = w.mouse;
    // The installed calibration of this section spans 163.8 .. 3931.2 on four points.
    w.SetDevicePoint(163.8, 163.8);

    // A smoothed press followed by the release timer lifts the button and then moves to the
    // converted device point, which is also stored as the screen point.
    w.Mouse()->DoActionSmoothed(1, 2, MOUSE_PRESS);
    m->Take();
    w.DoTimerAction(TIMER_RELEASE);
    EXPECT_EQ(m->Take(), (Log{"lup", "move 40,30"}));
    EXPECT_EQ(w.ScreenX(), 40);
    EXPECT_EQ(w.ScreenY(), 30);

    // In the capture mode, the release timer lifts the button without moving the pointer.
    ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 4));
    w.Mouse()->DoActionSmoothed(1, 2, MOUSE_PRESS);
    m->Take();
    w.DoTimerAction(TIMER_RELEASE);
    EXPECT_EQ(m->Take(), Log{"lup"}) << "no move in a capture mode";

    w.Mouse()->DoAction(40, 30, MOUSE_PRESS);
    m->Take();
    w.DoTimerAction(TIMER_REPRESS);
    EXPECT_EQ(m->Take(), (Log{"lup", "ldown"}));
    // TIMER_SIDEKEY, an unknown id 5 and a negative id all leave the mouse untouched here.
    w.DoTimerAction(TIMER_SIDEKEY);
    w.DoTimerAction(5);
    w.DoTimerAction(-1);
    EXPECT_TRUE(m->Take().empty());

    // Cleared twice: before the press, and again after it, so that only the release's own call is
    // compared.
    host.Clear();
    w.Mouse()->DoRemoteAction(40, 30, MOUSE_PRESS);
    host.Clear();
    w.SetDevicePoint(3931.2, 3931.2);
    // The remote release uses the point it was pressed at, 40,30. The stored screen point still
    // moves to the conversion of the new device point, 983,737.
    w.DoTimerAction(TIMER_RELEASE2);
    EXPECT_EQ(host.Calls(), Log{"dual 2 40,30"}) << "released at the last smoothed point";
    EXPECT_EQ(w.ScreenX(), 983);
    EXPECT_EQ(w.ScreenY(), 737);
}

// With no device, every read and write returns -1, the board type is -1, and commands are refused.
TEST_F(WorkTest, WithoutADeviceReadsAndWritesFail)
{
    TestWork w;
    uint8_t buf[8] = {};
    EXPECT_EQ(w.ReadData(buf, 8), -1);
    EXPECT_EQ(w.SendStartCommand(), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(w.WriteData(buf, 8), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "m_pDev = NULL\n");
    EXPECT_EQ(w.GetBoardType(), -1);
    w.DoTimerAction(TIMER_RELEASE);  // never set up: nothing to do
    EXPECT_FALSE(w.DoCommand(CMD_ORIENT, 9));
}

TEST_F(WorkTest, DrainReadsTheRestOfTheTouch)
{
    TestWork w;
    ScriptDevice* d = new ScriptDevice;
    ASSERT_TRUE(w.Init(d));
    // Down types 0x51 and 0x81 are drained until 0x61, so four reads are made and the last 0x51
    // stays queued.
    d->Script({Report(0xEE, 0x51), Report(0xEE, 0x81), Report(0xEE, 0x51), Report(0xEE, 0x61),
               Report(0xEE, 0x51)});
    const uint8_t down[] = {0x51, 0x81};
    w.DrainTouch(2, down, 2);
    EXPECT_EQ(g_events.Count("read"), 4) << "stops at the first report of another type";

    // A pen held down while the handler is asked to stop: the drain ends without reading.
    g_events.Clear();
    d->Script({Report(0xEE, 0x51), Report(0xEE, 0x51)});
    // In the stop mode the drain returns before reading. Both the leftover report and the two new
    // ones stay queued.
    w.SetMode(MODE_STOP);
    w.DrainTouch(2, down, 2);
    EXPECT_EQ(g_events.Count("read"), 0);
}

TEST_F(WorkTest, CaptureWaitEndsEarlyOnAStop)
{
    TestWork w;
    int64_t t0 = clock.NowMs();
    // Under the fake clock, a full wait advances time by exactly 1000 ms and returns true. In the
    // stop mode it returns false without advancing.
    EXPECT_TRUE(w.SleepUnlessStopped(1000));
    EXPECT_EQ(clock.NowMs() - t0, 1000);
    w.SetMode(MODE_STOP);
    t0 = clock.NowMs();
    EXPECT_FALSE(w.SleepUnlessStopped(1000));
    EXPECT_EQ(clock.NowMs() - t0, 0);
}

}  // namespace

namespace {

// A handler that drives its companions like the pen boards do: pen-down converts and presses,
// or feeds a capture; pen-up releases and ends the touch.
class PenWork : public TestWork {
public:
    // In the normal mode, a pen-down converts the point and presses. Otherwise it feeds the
    // orientation samples. When AddSample reports the capture complete, the pointer moves to the
    // converted point, the conversion is refreshed and the mode returns to normal.
    void OnPenDown() override
    {
        if (m_mode == MODE_NORMAL) {
            ConvertDevicePoint();
            m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_PRESS);
        } else if (m_pOrient->AddSample(static_cast<int>(m_devX), static_cast<int>(m_devY))) {
            ConvertDevicePoint();
            m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_MOVE);
            m_pConversion->Update();
            m_mode = MODE_NORMAL;
        }
    }
    // Ends the touch for the orientation and clears the key flag, then releases at the last
    // converted screen point.
    void OnPenUp() override
    {
        m_pOrient->ResetTouch();
        m_bKeyDone = 0;
        m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_RELEASE);
    }
};

TEST_F(WorkTest, TimerActionsAndCommandsRunAlongsideTheReadLoop)
{
    ScriptDevice* d = new ScriptDevice;
    for (int touch = 0; touch < 60; ++touch) {
        // Sixty touches of forty pen-downs and one pen-up make 2460 reports. With a 50 µs delay
        // per read, the loop stays busy while the test thread works.
        for (int i = 0; i < 40; ++i) d->Script({Report(0xEE, DATA_PEN_DOWN, 200 + touch * 50 + i, 300 + touch * 40)});
        d->Script({Report(0xEE, DATA_PEN_UP, 200 + touch * 50, 300 + touch * 40)});
    }
    d->readDelayUs = 50;
    PenWork* w = new PenWork;
    Start(w, d);
    int n = 0;
    // WaitIdle with zero time only polls. Commands and timer actions keep running on the test
    // thread until the script is used up.
    while (!d->WaitIdle(0ms)) {
        switch (n++ % 7) {
        case 0: w->DoCommand(CMD_ORIENT, 1); break;
        case 1: w->DoCommand(CMD_END_CAPTURE, 0); break;
        // n has already been advanced here, so the timer id is the new n modulo 4.
        default: w->DoTimerAction(n % 4); break;
        }
    }
    // More than a hundred iterations show that the commands really overlapped with the read loop.
    EXPECT_GT(n, 100);
}

}  // namespace

namespace {

// Buttons into the shared event log (motion left out).
class EventMouse : public CMouseCtrlBase {
public:
    EventMouse() : CMouseCtrlBase(wxT("QVBoardWorkGAPD")) { SetSettings(0, 0, 1, 0); }

protected:
    void LeftDown() override { g_events.Add("ldown"); }
    void RightDown() override { g_events.Add("rdown"); }
    void LeftUp() override { g_events.Add("lup"); }
    void RightUp() override { g_events.Add("rup"); }
    void LeftDown2() override { g_events.Add("ldown2"); }
    void MoveTo(int, int) override {}
};

// Presses the desktop pointer for the first pen and the remote one for the second.
class PressingWork : public TestWork {
public:
    // mouse is set to null because the RecordingMouse it pointed to has just been deleted along
    // with m_pMouse.
    bool Init(CDeviceBase* device) override
    {
        const bool ok = TestWork::Init(device);
        delete m_pMouse;
        mouse = nullptr;
        m_pMouse = new EventMouse;
        return ok;
    }
    void OnPenDown() override { m_pMouse->DoAction(10, 20, MOUSE_PRESS); }
    void OnPen2Down() override { m_pMouse->DoRemoteAction(30, 40, MOUSE_PRESS); }
    void OnPenUp() override { m_pMouse->DoAction(10, 20, MOUSE_RELEASE); }
};

}  // namespace

// A touch that gets no pen-up: whatever ends it lets go of both pointers' buttons, once.
TEST_F(WorkTest, TouchWithoutPenUpIsReleasedWhenTheBoardFallsSilentOrTheHandlerStops)
{
    DualEventHost dualHost;
    std::vector<uint8_t> damagedUp = Report(0xEE, DATA_PEN_UP, 1, 1);
    // Changing the check byte makes the pen-up fail its check, so OnPenUp is never called.
    damagedUp[7] ^= 0x01;
    const struct {
        const char* name;
        bool silence;  // nine failed reads (else the handler is stopped while the board talks)
        bool damagedPenUp;
    } cases[] = {
        {"board falls silent", true, false},
        {"pen-up damaged, then silence", true, true},
        {"handler stopped", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_events.Clear();
        ScriptDevice* d = new ScriptDevice;
        // The second report uses head 0xAA and presses the remote pointer at 30,40. The desktop
        // pointer is pressed at 10,20.
        d->Script({Report(0xEE, DATA_PEN_DOWN, 1, 1), Report(0xAA, DATA_PEN2_DOWN, 2, 2)});
        if (c.damagedPenUp) d->Script({damagedUp});
        if (c.silence) d->Fails(9);
        Start(new PressingWork, d);
        Log l = RunScript();
        // Without silence the script simply ends idle, so it is the stop that ends the touch. The
        // log is read again once the handler is gone.
        if (!c.silence) {
            Stop();
            l = g_events.Get();
        }
        Log buttons;
        for (const std::string& e : l)
            if (e == "ldown" || e == "lup" || e.rfind("dual", 0) == 0 || e == "DisConnect") buttons.push_back(e);
        if (c.silence)
            EXPECT_EQ(buttons, (Log{"ldown", "dual 1 30,40", "dual 0 30,40", "lup", "dual 2 30,40", "DisConnect"}));
        else
            EXPECT_EQ(buttons, (Log{"ldown", "dual 1 30,40", "dual 0 30,40", "lup", "dual 2 30,40"}));
        // Ends the handler in the silence cases. Exactly one "lup" afterwards shows the stop did
        // not release a second time.
        Stop();
        EXPECT_EQ(Count(g_events.Get(), "lup"), 1) << "released once";
    }
}

// The sixteen-byte board's handler: its report decoding, tool detection, size notices and the
// automatic size measurement, the 0xB2 rule, and the size handshake against the board's side of
// it (the emulator's logic behind a device of the test).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "QVBoardWorkVU.h"
#include "ReportFrame.h"
#include "VuBoard.h"
#include "handler_fixture.h"

namespace {

using namespace handlertest;
using qvboards::VuBoardLogic;
using qvboards::VuEdgeReport;
using qvboards::VuFrame;
using qvboards::VuHex;
using qvboards::VuHostFrame;
using qvboards::VuTouchReport;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

constexpr uint8_t kB1 = qvboards::VU_TOUCH_FIRST, kB2 = qvboards::VU_TOUCH_SECOND, kB3 = qvboards::VU_TOUCH;
constexpr uint8_t kUp = qvboards::VU_PEN_UP;

// A board whose writes the board's logic answers; its replies are read back in order. An empty
// read takes the device's timeout (100 ms of the test's clock); a hung-up line fails every read;
// a flooding board fills every read the replies leave free with a touch report (1 ms each).
// script, when set, answers reads instead.
class LinkDevice : public CDeviceBase {
public:
    struct Shared {
        VuBoardLogic logic;
        std::deque<Bytes> replies;
        std::vector<Bytes> writes;
        int reads = 0;
        bool hangUp = false;
        bool flood = false;
        std::function<int(uint8_t*)> script;
        std::mutex mutex;
    };

    LinkDevice(int kind, std::shared_ptr<Shared> shared, qvtest::FakeClock* clock)
        : CDeviceBase(DeviceInfo{0xF007, kind == DEVICE_KIND_HID ? 0x1314 : 0x10C4, kind, 0,
                                 const_cast<char*>(kind == DEVICE_KIND_HID ? "/dev/hidraw0" : "/dev/ttyUSB0"), 7,
                                 kind == DEVICE_KIND_HID ? 0 : 19200}),
          m_shared(std::move(shared)), m_clock(clock)
    {
        m_bReady = true;
    }
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override {}
    int Read(uint8_t* buffer, int length) override
    {
        std::function<int(uint8_t*)> script;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            ++m_shared->reads;
            script = m_shared->script;
        }
        if (script) return script(buffer);
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->hangUp) return -1;
        if (!m_shared->replies.empty()) {
            const Bytes r = m_shared->replies.front();
            m_shared->replies.pop_front();
            std::memcpy(buffer, r.data(), std::min<size_t>(length, r.size()));
            return length;
        }
        if (m_shared->flood) {
            m_clock->AdvanceMs(1);
            const Bytes r = VuTouchReport(kB3, 1000, 1000, 5);
            std::memcpy(buffer, r.data(), std::min<size_t>(length, r.size()));
            return length;
        }
        m_clock->AdvanceMs(100);
        return 0;
    }
    int Write(const uint8_t* buffer, int length) override
    {
        std::vector<Bytes> replies;
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->writes.emplace_back(buffer, buffer + length);
        if (!m_shared->logic.Answer(Bytes(buffer, buffer + length), &replies)) return -1;
        m_shared->replies.insert(m_shared->replies.end(), replies.begin(), replies.end());
        return length;
    }

private:
    std::shared_ptr<Shared> m_shared;
    qvtest::FakeClock* m_clock;
};

class VuBoard : public HandlerTest<CQVBoardWorkVU, 7> {
protected:
    // A handler whose Init ran the handshake with a board of these switches; its result in
    // initResult, its output in initOutput, its host calls in Host().
    Probe<CQVBoardWorkVU>& MakeVu(int kind = DEVICE_KIND_HID, const VuBoardLogic::Switches& s = {},
                                  const std::atomic<bool>* abort = nullptr,
                                  std::function<int(uint8_t*)> script = nullptr)
    {
        work.reset(new Probe<CQVBoardWorkVU>(Row()));
        link = std::make_shared<LinkDevice::Shared>();
        link->logic.SetSwitches(s);
        link->flood = s.flood;
        link->hangUp = s.hangUp;
        link->script = std::move(script);
        auto* device = new LinkDevice(kind, link, &clock);
        device->SetAbortFlag(abort);
        host.Clear();
        clock.slept = 0;
        startMs = clock.NowMs();
        testing::internal::CaptureStdout();
        initResult = work->Init(device);
        initOutput = testing::internal::GetCapturedStdout();
        initHost = Host();
        return *work;
    }
    // Types (byte 2) of the frames the handler wrote.
    std::vector<uint8_t> WrittenTypes()
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        std::vector<uint8_t> types;
        for (const Bytes& w : link->writes) types.push_back(w.size() > 2 ? w[2] : 0);
        return types;
    }
    std::vector<Bytes> Written()
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        return link->writes;
    }
    // One touch: its reports, then the pen-up.
    void Touch(Probe<CQVBoardWorkVU>& w, const std::vector<Bytes>& reports)
    {
        for (const Bytes& r : reports) w.Feed(r);
        w.Feed(VuTouchReport(kUp, 1000, 1000, 1));
    }
    void SetDetection(int value1, int value2, int gesture)
    {
        SetConfigInt("DriverSet", "VALUE1_T", value1);
        SetConfigInt("DriverSet", "VALUE2_T", value2);
        SetConfigInt("DriverSet", "GESTURE_T", gesture);
    }

    std::shared_ptr<LinkDevice::Shared> link;
    bool initResult = false;
    Log initHost;  // host calls of Init
    int64_t startMs = 0;
};

// ---- Reports ------------------------------------------------------------------------------

TEST_F(VuBoard, ReportDecoding)
{
    struct Case {
        const char* what;
        Bytes report;
        double x, y;
        int size;
        int type;
    } cases[] = {
        {"odd x span", VuFrame(kB1, {0x00, 0x64, 0x32, 0x00, 0x69, 0x32, 0x00, 0xC8, 0x0A, 0x00, 0xCC, 0x1E}),
         102 * 256 + 127, 202 * 256 + 63, 6, DATA_PEN_DOWN},
        {"even x span, heavy first edge", VuFrame(kB1, {0x00, 0x64, 0x00, 0x00, 0x68, 0xFF, 0x00, 0xC8, 0xFF, 0x00, 0xCB, 0x00}),
         101 * 256 + 126, 201 * 256 + 255, 5, DATA_PEN_DOWN},
        {"even x span, fraction from 128", VuFrame(kB3, {0x00, 0x64, 0xC8, 0x00, 0x68, 0x37, 0x01, 0x2C, 0x00, 0x01, 0x2C, 0x00}),
         102 * 256 + 74, 300 * 256 + 0, 4, DATA_PEN_DOWN},
        {"no span, no weights", VuFrame(kB2, {0x00, 0x64, 0x00, 0x00, 0x64, 0x00, 0x00, 0x32, 0x00, 0x00, 0x32, 0x00}),
         100 * 256 + 0, 50 * 256 + 0, 0, DATA_PEN_DOWN},
        {"widest span", VuEdgeReport(0xBF, 0, 1, 0xFFFF, 0, 0, 0, 0xFFFF, 1), 255 * 256 + 255, 255 * 256 + 0, 92680,
         DATA_PEN_DOWN},
        {"widest span, edges reversed", VuEdgeReport(0xB0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0), (0xFFFF + 255) * 256,
         (0xFFFF + 255) * 256, 92680, DATA_PEN_DOWN},
        {"pen up", VuEdgeReport(kUp, 10, 0, 11, 0, 20, 0, 20, 0), 10 * 256, 20 * 256, 1, DATA_PEN_UP},
        {"other type", VuEdgeReport(0xA0, 10, 0, 11, 0, 20, 0, 20, 0), 10 * 256, 20 * 256, 1, DATA_OTHER},
        {"handshake reply", VuFrame(0xF8, {'5'}), 13695 * 256 + 126, 0, 13568, DATA_OTHER},
    };
    Probe<CQVBoardWorkVU>& w = MakeVu();
    ASSERT_TRUE(initResult);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParsedReport p = w.Parse(c.report);
        EXPECT_TRUE(p.checked);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(w.Size(), c.size);
        EXPECT_EQ(p.type, c.type);
    }
}

TEST_F(VuBoard, CheckIsTheXorOfTheFirstFifteenBytes)
{
    Probe<CQVBoardWorkVU>& w = MakeVu();
    Bytes r = VuTouchReport(kB1, 1000, 2000, 5);
    r[0] = 0x12;  // bytes 0 and 1 take part in the check, nothing else
    r[1] = 0x34;
    r[15] ^= 0x12 ^ 0x34;
    EXPECT_TRUE(w.Parse(r).checked);
    for (int i : {0, 2, 7, 14, 15}) {
        Bytes bad = r;
        bad[i] ^= 0x01;
        EXPECT_FALSE(w.Parse(bad).checked) << "byte " << i;
    }
    // A report that fails the check moves nothing.
    Bytes bad = r;
    bad[15] ^= 0x80;
    w.Feed(bad);
    EXPECT_TRUE(Mouse().empty());
}

TEST_F(VuBoard, TouchReportEncoderGivesItsPoint)
{
    Probe<CQVBoardWorkVU>& w = MakeVu();
    const int points[][3] = {{0x6400, 0xC800, 1}, {0x64FF, 0xC87F, 6}, {300 * 256 + 1, 40 * 256 + 200, 80}};
    for (const auto& p : points) {
        const ParsedReport r = w.Parse(VuTouchReport(kB1, p[0], p[1], p[2]));
        EXPECT_EQ(r.x, p[0]);
        EXPECT_EQ(r.y, p[1]);
        EXPECT_EQ(w.Size(), p[2]);
    }
}

// Behind the bridge the board's stream is cut anywhere: the handler's rule finds its reports and
// replies again after stray bytes.
TEST_F(VuBoard, StreamIsReassembledByTheBoardsRule)
{
    Probe<CQVBoardWorkVU>& w = MakeVu(DEVICE_KIND_SERIAL);
    const std::vector<Bytes> units = {VuTouchReport(kB1, 0x4000, 0x5000, 4), VuFrame(0xF8, {'5'}),
                                      VuTouchReport(kUp, 0x4000, 0x5000, 4)};
    Bytes stream = {0x00, 0x12, 0xEE};
    for (const Bytes& u : units) stream.insert(stream.end(), u.begin(), u.end());
    CReportFramer framer;
    framer.SetFrame(w.GetReportFrame());
    std::vector<Bytes> taken;
    uint8_t unit[16];
    for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min<size_t>({5, stream.size() - at, size_t(framer.Missing())});
        framer.Append(stream.data() + at, int(n));
        at += n;
        while (framer.Take(unit)) taken.emplace_back(unit, unit + 16);
    }
    while (framer.TakeAtPause(unit)) taken.emplace_back(unit, unit + 16);
    ASSERT_EQ(taken.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(VuHex(taken[i]), VuHex(units[i])) << i;
    // A unit of another type or with a wrong check byte is no unit.
    Bytes bad = units[0];
    bad[15] ^= 1;
    EXPECT_FALSE(CheckVuUnit(bad.data(), 16));
    EXPECT_FALSE(CheckVuUnit(VuFrame(0x12, {}).data(), 16));
    EXPECT_FALSE(CheckVuUnit(units[0].data(), 8));
}

// ---- Tool detection, size notices, measurement ----------------------------------------------

TEST_F(VuBoard, ToolWordOfTheTouchsFirstSample)
{
    SetDetection(20, 60, 1);
    Probe<CQVBoardWorkVU>& w = MakeVu();
    ASSERT_TRUE(initResult);
    EXPECT_EQ(w.Value1(), 20);
    EXPECT_EQ(w.Value2(), 60);
    struct Case {
        const char* what;
        std::vector<Bytes> touch;
        Log host;
    } cases[] = {
        {"size 4: pen", {VuTouchReport(kB1, 0x4000, 0x4000, 4)}, {"udp pend"}},
        {"size 5: finger", {VuTouchReport(kB1, 0x4000, 0x4000, 5)}, {"udp moue"}},
        {"size 12: finger", {VuTouchReport(kB1, 0x4000, 0x4000, 12)}, {"udp moue"}},
        {"size 13: eraser", {VuTouchReport(kB1, 0x4000, 0x4000, 13)}, {"event 0", "udp earh"}},
        {"only the first sample", {VuTouchReport(kB1, 0x4000, 0x4000, 4), VuTouchReport(kB1, 0x4000, 0x4000, 13)}, {"udp pend"}},
        {"a touch that starts with 0xB3", {VuTouchReport(kB3, 0x4000, 0x4000, 4), VuTouchReport(kB1, 0x4000, 0x4000, 13)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Touch(w, c.touch);
        EXPECT_EQ(Host(), c.host);
        const Log mouse = Mouse();
        ASSERT_FALSE(mouse.empty());
        EXPECT_EQ(mouse.back(), "lup") << "every touch presses and releases";
    }

    // Detection off: no word.
    SetConfigInt("DriverSet", "GESTURE_T", 0);
    EXPECT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    Touch(w, {VuTouchReport(kB1, 0x4000, 0x4000, 13)});
    EXPECT_EQ(Host(), Log{});
}

TEST_F(VuBoard, SizeNoticeWhileTheDisplayIsOn)
{
    SetDetection(20, 60, 1);
    Probe<CQVBoardWorkVU>& w = MakeVu();
    EXPECT_FALSE(w.DoCommand(CMD_SHOW_DATA, 2));
    EXPECT_FALSE(w.ShowPressure());
    EXPECT_TRUE(w.DoCommand(CMD_SHOW_DATA, 1));
    Touch(w, {VuTouchReport(kB1, 0x4000, 0x4000, 17), VuTouchReport(kB1, 0x4000, 0x4000, 17)});
    EXPECT_EQ(Host(), Log{"notice 17"}) << "the size itself, once per touch, no tool word";
    // A size of four digits does not fit a notice: the largest that does.
    w.Feed(VuEdgeReport(kB1, 100, 0, 1600, 0, 100, 0, 100, 0));
    EXPECT_EQ(w.Size(), 1500);
    w.Feed(VuTouchReport(kUp, 0x4000, 0x4000, 1));
    EXPECT_EQ(Host(), Log{"notice 999"});
    EXPECT_TRUE(w.DoCommand(CMD_SHOW_DATA, 0));
    Touch(w, {VuTouchReport(kB1, 0x4000, 0x4000, 17)});
    EXPECT_EQ(Host(), (Log{"event 0", "udp earh"}));
}

TEST_F(VuBoard, AutomaticSizeMeasurement)
{
    SetDetection(20, 60, 1);
    Probe<CQVBoardWorkVU>& w = MakeVu();
    EXPECT_FALSE(w.DoCommand(CMD_AUTO_SIZE, 4));
    EXPECT_FALSE(w.DoCommand(CMD_AUTO_SIZE, -1));
    EXPECT_EQ(w.AutoLevel(), 0);
    ASSERT_TRUE(w.DoCommand(CMD_AUTO_SIZE, 2));
    EXPECT_FALSE(w.DoCommand(CMD_AUTO_SIZE, 4));
    EXPECT_EQ(w.AutoLevel(), 2) << "a refused level changes nothing";

    // A pen-up before the thirtieth sample starts the count again, the level kept.
    for (int i = 0; i < 20; ++i) w.Feed(VuTouchReport(kB1, 0x4000, 0x4000, 20));
    w.Feed(VuTouchReport(kUp, 0x4000, 0x4000, 1));
    EXPECT_EQ(w.AutoLevel(), 2);

    // Level 2 takes sizes 3 to 20: 29 x 10 + 9 = 299; the others and other reports count not.
    std::vector<Bytes> touch;
    touch.push_back(VuTouchReport(kB1, 0x4000, 0x4000, 2));
    touch.push_back(VuTouchReport(kB1, 0x4000, 0x4000, 21));
    touch.push_back(VuTouchReport(kB3, 0x4000, 0x4000, 10));
    for (int i = 0; i < 29; ++i) touch.push_back(VuTouchReport(kB1, 0x4000, 0x4000, 10));
    touch.push_back(VuTouchReport(kB1, 0x4000, 0x4000, 9));
    for (const Bytes& r : touch) w.Feed(r);
    EXPECT_EQ(Host(), Log{}) << "no tool word and no notice while measuring";
    w.Feed(VuTouchReport(kB1, 0x4000, 0x4000, 80));  // the next 0xB1, in the window or not
    EXPECT_EQ(Host(), Log{"notice 9"});
    EXPECT_EQ(w.AutoLevel(), 0);
    w.Feed(VuTouchReport(kUp, 0x4000, 0x4000, 1));
    Touch(w, {VuTouchReport(kB1, 0x4000, 0x4000, 4)});
    EXPECT_EQ(Host(), Log{"udp pend"}) << "detection again once the measurement is over";

    // Level 0 cancels one under way.
    ASSERT_TRUE(w.DoCommand(CMD_AUTO_SIZE, 3));
    w.Feed(VuTouchReport(kB1, 0x4000, 0x4000, 40));
    ASSERT_TRUE(w.DoCommand(CMD_AUTO_SIZE, 0));
    w.Feed(VuTouchReport(kUp, 0x4000, 0x4000, 1));
    Touch(w, {VuTouchReport(kB1, 0x4000, 0x4000, 4)});
    EXPECT_EQ(Host(), Log{"udp pend"});
}

// The first 0xB2 report of a run is skipped unless the run before had exactly two reports; the
// count lives as long as the process (the only test of this program that feeds 0xB2 reports).
TEST_F(VuBoard, FirstReportOfA0xB2RunIsSkippedUnlessTheRunBeforeHadTwo)
{
    Probe<CQVBoardWorkVU>& w = MakeVu();
    struct Run {
        int reports;
        std::vector<bool> pressed;  // per report: it reached the pointer
    } runs[] = {
        {2, {false, true}},
        {3, {true, true, true}},   // after a run of two
        {1, {false}},              // after a run of three
        {2, {true, true}},         // after a run of one: its skipped report counts
        {2, {false, true}},
    };
    int n = 0;
    for (const Run& run : runs) {
        SCOPED_TRACE(testing::Message() << "run " << n++);
        for (int i = 0; i < run.reports; ++i) {
            // Points far apart, so that every report that reaches the pointer moves it.
            w.Feed(VuTouchReport(kB2, 0x1000 + 0x400 * i, 0x1000 + 0x400 * i, 5));
            EXPECT_EQ(!Mouse().empty(), run.pressed[i]) << "report " << i;
        }
        w.Feed(VuTouchReport(kUp, 0x1000, 0x1000, 1));
        Mouse();
    }
}

// A soft side key under a touch's 0xB1 report fires once per touch, in place of its press and of
// its tool word; the pen-up ends the touch and the next one fires again. Other reports of a
// touch are not tested for keys: they press.
TEST_F(VuBoard, SoftSideKeyTakesTheTouchsDetectionReports)
{
    SetDetection(20, 60, 1);
    StoreSideKeys({{1, {0x4000, 0x4000}}});  // "save"
    Probe<CQVBoardWorkVU>& w = MakeVu();
    for (int touch = 0; touch < 2; ++touch) {
        SCOPED_TRACE(touch);
        for (int i = 0; i < 3; ++i) w.Feed(VuTouchReport(kB1, 0x4000 + i, 0x4000, 4));
        EXPECT_EQ(Host(), Log{"event 3"}) << "the key once, no tool word";
        EXPECT_EQ(w.KeyDone(), 1);
        EXPECT_TRUE(Mouse().empty()) << "a key is not a touch";
        w.Feed(VuTouchReport(kUp, 0x4000, 0x4000, 1));
        EXPECT_EQ(w.KeyDone(), 0);
        WindowEnds();
        EXPECT_EQ(Host(), Log{"udp save"});
        EXPECT_TRUE(Mouse().empty());
    }
    w.Feed(VuTouchReport(kB3, 0x4000, 0x4000, 4));
    EXPECT_EQ(Mouse().size(), 2u) << "a 0xB3 report on the key presses";
    EXPECT_TRUE(Host().empty());
    EXPECT_EQ(w.KeyDone(), 0);
}

// In a capture only 0xB1 reports are samples; the capture's end drains the rest of the touch's
// 0xB1 reports.
TEST_F(VuBoard, CaptureTakesOnly0xB1Reports)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    Probe<CQVBoardWorkVU>& w = MakeVu(DEVICE_KIND_SERIAL);
    ASSERT_TRUE(w.DoCommand(CMD_SIDEKEY_PLACE, 1));
    const int samples = 12 + 3 + 1;  // skipped, kept, the one that completes
    testing::internal::CaptureStdout();
    for (int i = 0; i < samples - 1; ++i) {
        w.Feed(VuTouchReport(kB1, 0x4000, 0x4000, 5));
        w.Feed(VuTouchReport(kB3, 0x4000, 0x4000, 5));
        w.Feed(VuTouchReport(kB2, 0x4000, 0x4000, 5));
    }
    EXPECT_EQ(w.GetMode(), MODE_SIDEKEY);
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->reads = 0;
        for (int i = 0; i < 3; ++i) link->replies.push_back(VuTouchReport(kB1, 0x4000, 0x4000, 5));
        link->replies.push_back(VuTouchReport(kB3, 0x4000, 0x4000, 5));
        link->replies.push_back(VuTouchReport(kB1, 0x4000, 0x4000, 5));
    }
    clock.slept = 0;
    w.Feed(VuTouchReport(kB1, 0x4000, 0x4000, 5));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.GetMode(), MODE_NORMAL);
    EXPECT_EQ(clock.slept, 1000);
    EXPECT_EQ(link->reads, 4) << "the drain stops at the first report that is not 0xB1";
    EXPECT_EQ(link->replies.size(), 1u);
    const Log mouse = Mouse();
    ASSERT_EQ(mouse.size(), 1u);
    EXPECT_EQ(mouse[0].rfind("move ", 0), 0u) << "the pointer goes to the last sample";
}

// ---- Handshake -----------------------------------------------------------------------------

TEST_F(VuBoard, HandshakeByteForByteOnBothLinks)
{
    const Bytes query = {0xEE, 0xCC, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD2};
    const Bytes wake = {0xEE, 0xCC, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x62};
    const Bytes ack = {0xEE, 0xCC, 0xEB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC9};
    const Bytes gestureOff = {0xEE, 0xCC, 0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x8E};
    const Bytes gestureOn = {0xEE, 0xCC, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x89};
    const Bytes size = {0xEE, 0xCC, 0xF5, 0x08, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xDA};
    struct Case {
        const char* what;
        int kind;
        int gesture;
        std::vector<Bytes> written;
    } cases[] = {
        {"HID: wake frame first", DEVICE_KIND_HID, 0, {gestureOff, wake, query, ack, size}},
        {"bridge: no wake frame", DEVICE_KIND_SERIAL, 0, {gestureOff, query, ack, size}},
        {"detection on: gesture frame again at the end", DEVICE_KIND_SERIAL, 1, {gestureOn, query, ack, size, gestureOn}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetDetection(20, 60, c.gesture);
        MakeVu(c.kind);
        EXPECT_TRUE(initResult);
        const std::vector<Bytes> written = Written();
        ASSERT_EQ(written.size(), c.written.size());
        for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(VuHex(written[i]), VuHex(c.written[i])) << i;
        EXPECT_EQ(initHost, (Log{"event 6", "event 6"})) << "NotTouch_Run before and after";
        // 1 s before, 100 ms after the wake frame, 2 s at the end, 1 ms per round.
        const int wakePause = c.kind == DEVICE_KIND_HID ? 100 : 0;
        EXPECT_GE(clock.slept, 3000 + wakePause);
        EXPECT_LT(clock.slept, 3000 + wakePause + 20);
        EXPECT_NE(initOutput.find("DataHeadCheck():....1\n"), std::string::npos) << initOutput;
        EXPECT_NE(initOutput.find("VALUE1=20 VALUE2=60 m_bGesture=" + std::to_string(c.gesture) + "\n"), std::string::npos)
            << initOutput;
    }
}

TEST_F(VuBoard, SizeFrameAnswersTheBoardsSizeCode)
{
    struct Case {
        uint8_t code, r4, r5;
        const char* frame;  // the size frame, "" when none goes out
    } cases[] = {
        {13, 0, 0, "EE CC F5 08 05 00 00 00 00 00 00 00 00 00 00 DA"},
        {13, 8, 0, "EE CC F5 88 05 00 00 00 00 00 00 00 00 00 00 5A"},
        {13, 8, 13, "EE CC F5 88 85 00 00 00 00 00 00 00 00 00 00 DA"},
        {13, 13, 0, "EE CC F5 85 05 00 00 00 00 00 00 00 00 00 00 57"},
        {19, 0, 0, "EE CC F5 0C 07 00 00 00 00 00 00 00 00 00 00 DC"},
        {19, 55, 55, "EE CC F5 0C 07 00 00 00 00 00 00 00 00 00 00 DC"},
        {15, 0, 0, ""},
        {13, 8, 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " W " << int(c.r4) << " " << int(c.r5));
        VuBoardLogic::Switches s;
        s.sizeCode = c.code;
        s.w4 = c.r4;
        s.w5 = c.r5;
        MakeVu(DEVICE_KIND_SERIAL, s);
        EXPECT_TRUE(initResult) << "closed by the board or, without a size frame, by the bound";
        EXPECT_EQ(VuHex(link->logic.LastSizeFrame()), c.frame);
    }
}

// The walk over the size table for codes with more than one row.
TEST_F(VuBoard, SizeAnswerWalksEveryRowOfTheCode)
{
    struct Case {
        int code, r4, r5;
        bool sentBefore;
        bool sends;
        uint8_t b3, b4;
    } cases[] = {
        {20, 13, 20, false, true, 0x8D, 0x87},  // first row: p and k
        {20, 12, 0, false, true, 0x8C, 0x08},   // second row: its p
        {20, 20, 9, false, true, 0x87, 0x07},   // first row: k
        {20, 13, 5, false, false, 0, 0},        // p of the first row, r5 neither: no row sends
        {20, 13, 5, true, true, 0x0C, 0x08},    // ... then the last frame goes again as the walk left it
        {11, 6, 0, false, true, 0x86, 0x05},
        {24, 24, 1, false, true, 0x89, 0x09},
        {16, 0, 0, false, false, 0, 0},
        {16, 0, 0, true, true, 0x77, 0x66},     // no row of the code: the frame as it stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.r4 << " " << c.r5 << " " << c.sentBefore);
        uint8_t frame[16] = {0xEE, 0xCC, 0xF5, 0x77, 0x66};
        EXPECT_EQ(VuSizeAnswer(c.code, uint8_t(c.r4), uint8_t(c.r5), c.sentBefore, frame), c.sends);
        if (c.sends) {
            EXPECT_EQ(frame[3], c.b3);
            EXPECT_EQ(frame[4], c.b4);
        }
    }
}

TEST_F(VuBoard, HandshakeEndsOnEveryBoard)
{
    VuBoardLogic::Switches silentAfterAck, ignoreQueries, badXor, refuseAll, cf, wFirst, flood, hangUp, silent;
    silentAfterAck.silentAfterAck = true;
    ignoreQueries.ignoreQueries = true;
    badXor.badXor = true;
    refuseAll.refuseWrites = -1;
    cf.closeWithCF = true;
    wFirst.wBeforeCode = true;
    flood.flood = true;
    hangUp.hangUp = true;
    silent.silent = true;
    struct Case {
        const char* what;
        int kind;
        VuBoardLogic::Switches s;
        bool result;
        Log host;
        int minMs, maxMs;  // test-clock time the handshake took
        int sizeFrames;
    } cases[] = {
        {"closed with CF", DEVICE_KIND_HID, cf, true, {"event 6", "event 6"}, 3100, 3250, 1},
        {"'W' before '[': ignored", DEVICE_KIND_HID, wFirst, true, {"event 6", "event 6"}, 3100, 3250, 1},
        {"a flood: the flush gives up after 2 s", DEVICE_KIND_SERIAL, flood, true, {"event 6", "event 6"}, 5000, 5100, 1},
        {"silent after the acknowledgement: worked after the bound", DEVICE_KIND_HID, silentAfterAck, true,
         {"event 6", "event 6"}, 13100, 13400, 0},
        {"queries unanswered: worked after the bound", DEVICE_KIND_SERIAL, ignoreQueries, true, {"event 6", "event 6"},
         13000, 13300, 0},
        {"silent board", DEVICE_KIND_SERIAL, silent, true, {"event 6", "event 6"}, 13000, 13300, 0},
        {"replies fail their check", DEVICE_KIND_SERIAL, badXor, true, {"event 6", "event 6"}, 13000, 13300, 0},
        {"refused wake frame", DEVICE_KIND_HID, refuseAll, false, {"event 6"}, 1100, 1100, 0},
        {"refused query", DEVICE_KIND_SERIAL, refuseAll, false, {"event 6", "event 6"}, 3100, 3150, 0},
        {"hung-up line: false right after the first pause", DEVICE_KIND_HID, hangUp, false, {"event 6"}, 1000, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeVu(c.kind, c.s);
        EXPECT_EQ(initResult, c.result);
        EXPECT_EQ(initHost, c.host);
        const int64_t took = clock.NowMs() - startMs;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        int sizeFrames = 0;
        for (uint8_t t : WrittenTypes()) sizeFrames += t == qvboards::VU_FRAME_SIZE;
        EXPECT_EQ(sizeFrames, c.sizeFrames);
    }
}

TEST_F(VuBoard, QueryGoesAgainInEveryRoundUntilTakenThenAfterEveryThirdEmptyRead)
{
    struct Case {
        const char* what;
        bool ignoreQueries;
        int min, max;
    } cases[] = {
        // 10 s of 100 ms reads.
        {"never taken: every round", true, 99, 101},
        {"taken, then silence: again after every third read", false, 30, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VuBoardLogic::Switches s;
        s.ignoreQueries = c.ignoreQueries;
        s.silentAfterAck = !c.ignoreQueries;
        MakeVu(DEVICE_KIND_SERIAL, s);
        int queries = 0;
        for (uint8_t t : WrittenTypes()) queries += t == qvboards::VU_FRAME_QUERY;
        EXPECT_GE(queries, c.min);
        EXPECT_LE(queries, c.max);
        EXPECT_NE(initOutput.find("ggggggggg...\n"), std::string::npos);
    }
}

TEST_F(VuBoard, GestureFramesFollowTheSettings)
{
    SetDetection(30, 70, 1);
    Probe<CQVBoardWorkVU>& w = MakeVu(DEVICE_KIND_SERIAL);
    EXPECT_TRUE(link->logic.GestureOn());
    SetDetection(10, 50, 2);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VALUE1=10 VALUE2=50 m_bGesture=2\n");
    EXPECT_FALSE(link->logic.GestureOn()) << "only 1 switches detection on";
    EXPECT_EQ(w.Value1(), 10);
    EXPECT_EQ(w.Value2(), 50);
    EXPECT_EQ(w.Gesture(), 2);

    // A refused gesture frame is tried three times in all.
    VuBoardLogic::Switches refuse;
    refuse.refuseWrites = -1;
    link->logic.SetSwitches(refuse);
    const size_t before = WrittenTypes().size();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(w.DoCommand(CMD_DRIVERSET, 0));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(WrittenTypes().size(), before + 3);
}

// A stop of the notifier ends a handshake that runs in Init at once, with false.
TEST_F(VuBoard, StopOfTheNotifierEndsTheHandshakeInInit)
{
    std::atomic<bool> stop{false};
    VuBoardLogic::Switches s;
    s.silentAfterAck = true;
    int reads = 0;
    MakeVu(DEVICE_KIND_HID, s, &stop, [&](uint8_t*) {
        if (++reads == 5) stop = true;
        return 0;
    });
    EXPECT_FALSE(initResult);
    EXPECT_EQ(reads, 5);
    EXPECT_EQ(initHost, (Log{"event 6"}));
    EXPECT_LT(clock.NowMs() - startMs, 1200) << "no closing pause";
}

// A board unplugged while it is set up is not worked, and nothing more is started or recorded for
// it: gone before the set-up, nothing at all; gone during the handshake, only the NotTouch_Run of
// the handshake's start, made while it was there.
TEST_F(VuBoard, BoardGoneWhileItIsSetUpStartsAndRecordsNothingMore)
{
    const std::string before = install.Config();
    enum When { BEFORE, FIRST_PAUSE, CLOSING_PAUSE };
    const struct {
        const char* what;
        When when;
        Log host;
    } cases[] = {
        {"before the set-up", BEFORE, {}},
        {"in the pause before the handshake", FIRST_PAUSE, {"event 6"}},
        {"in the closing pause", CLOSING_PAUSE, {"event 6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install.SetConfig(before);
        host.boardPresent = c.when != BEFORE;
        bool stepped = false;  // the handshake's 1 ms steps began
        clock.onSleep = [&](int ms) {
            stepped = stepped || ms == 1;
            const bool gone = c.when == FIRST_PAUSE ? clock.slept >= 500 : c.when == CLOSING_PAUSE && stepped && ms == 20;
            if (!gone) return;
            host.boardPresent = false;
            std::lock_guard<std::mutex> lock(link->mutex);
            link->hangUp = true;
        };
        MakeVu(DEVICE_KIND_HID);
        EXPECT_FALSE(initResult);
        EXPECT_EQ(initHost, c.host);
        if (c.when == BEFORE) {
            EXPECT_TRUE(Written().empty()) << "not a frame to a board that is gone";
            EXPECT_TRUE(install.Config() == before) << "the set-up records nothing";
        }
        work.reset();
        clock.onSleep = nullptr;
        if (c.when == BEFORE) {
            EXPECT_TRUE(install.Config() == before) << "nor does its end";
        }
        CConfigXML cfg;
        ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
        char run[32] = "?";
        EXPECT_TRUE(cfg.GetString("Global", "CurrentRun", "TYPE", run, sizeof run));
        EXPECT_STREQ(run, "");
    }
}

// A board that answers again after the work thread announced it gone runs the handshake again
// before it is announced; a stop meanwhile ends the thread at once, and the board is not
// announced.
TEST_F(VuBoard, StopDuringTheHandshakeOfAReturningBoardEndsTheThread)
{
    Probe<CQVBoardWorkVU>& w = MakeVu(DEVICE_KIND_HID);
    ASSERT_TRUE(initResult);
    ASSERT_EQ(w.Create(), wxTHREAD_NO_ERROR);
    std::atomic<bool> stopping{false};
    std::atomic<int> phase{0};  // 0 silent, 1 a report came, 2 the handshake reads
    link->script = [&](uint8_t* buffer) {
        if (phase == 0) {
            if (host.Count("DisConnect") == 0) return 0;
            phase = 1;
            const Bytes r = VuTouchReport(kB3, 1000, 1000, 5);
            std::memcpy(buffer, r.data(), r.size());
            return 16;
        }
        phase = 2;
        // The handshake's reads find a silent board, a few milliseconds each.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    };
    {
        VuBoardLogic::Switches silent;
        silent.silent = true;
        link->logic.SetSwitches(silent);
    }
    host.Clear();
    ASSERT_EQ(w.Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return phase == 2; }, std::chrono::milliseconds(5000)));
    const auto asked = std::chrono::steady_clock::now();
    stopping = true;
    w.Delete(nullptr, wxTHREAD_WAIT_BLOCK);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, qvtest::Scaled(std::chrono::milliseconds(1000)));
    const Log calls = Host();
    const auto gone = std::find(calls.begin(), calls.end(), "DisConnect");
    ASSERT_NE(gone, calls.end());
    EXPECT_EQ(std::count(gone, calls.end(), "event 6"), 1) << "the handshake began, and nothing after its stop";
    EXPECT_EQ(std::count(gone, calls.end(), "Connect"), 0);
    work.reset();
}

}  // namespace

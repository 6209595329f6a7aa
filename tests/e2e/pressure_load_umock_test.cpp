// The installed service under a steady 1,000 reports a second from an emulated pressure board, for
// QV_LOAD_SECONDS seconds (3 unless set; scripts/reliability.sh asks for 60):
// - the one-pen board MO with the touch-recognition live display on (a tool holding the
//   "DriversSet" item "data") and the whiteboard application's peer: every report is seen (each
//   pen-down as a pointer motion to its own point, each pen-up as a release, each size as the
//   tool's notice, in order), and the service is no bigger afterwards;
// - the two-pen board MOD in dual mode, whose second-pen peer stops reading for a while: the peer
//   gets whole records, in order, some dropped whole, and every stroke as a press and its release;
//   the first pen's pointer goes on meanwhile.
// A private 1024 x 768 X server, a calibration that divides board points by four, and smoothing
// weights 1 and 0 so that each pointer point is the report's own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../service/dualsock_util.h"
#include "../tools/common/wxipc_wire.h"
#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "MoBoard.h"
#include "ProcessUsage.h"
#include "ReportStream.h"
#include "pressure_e2e.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;
using qvboards::MoReport;
using qvboards::MoSizeReport;
using Clock = steady_clock;

namespace {

constexpr int kReportsPerSecond = 1000;

int LoadSeconds()
{
    return qvtest::RunLengthFromEnv("QV_LOAD_SECONDS", 3);
}

// Smoothing off: the pointer goes to each report's own point.
bool PassThroughWeights(const std::string& config, const char* section)
{
    return qvwb::SetConfigInt(config, section, "Constants", "RC1", 1) &&
           qvwb::SetConfigInt(config, section, "Constants", "RC2", 0);
}

// What a third X client sees of the pointer: every motion with its root point, every press and
// release of a button, in the server's order, read on a thread of its own.
class PointerLog {
public:
    enum Kind { MOTION, PRESS, RELEASE };
    struct Event {
        Kind kind;
        int x, y, button;
        Clock::time_point time;
    };

    PointerLog()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) return;
        int event, error;
        if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error)) return;
        int major = 2, minor = 2;
        if (XIQueryVersion(m_display, &major, &minor) != Success) return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_Motion);
        XISetMask(bits, XI_ButtonPress);
        XISetMask(bits, XI_ButtonRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        XSync(m_display, False);
        m_ok = true;
        m_thread = std::thread([this] { Run(); });
    }
    ~PointerLog()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_display) XCloseDisplay(m_display);
    }
    PointerLog(const PointerLog&) = delete;
    PointerLog& operator=(const PointerLog&) = delete;

    bool Ok() const { return m_ok; }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

private:
    // Only this thread uses the display once it runs.
    void Run()
    {
        const int fd = ConnectionNumber(m_display);
        while (!m_stop) {
            while (XPending(m_display)) {
                XEvent ev;
                XNextEvent(m_display, &ev);
                if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != m_opcode) continue;
                if (!XGetEventData(m_display, &ev.xcookie)) continue;
                const auto* d = static_cast<XIDeviceEvent*>(ev.xcookie.data);
                const int type = ev.xcookie.evtype;
                if (type == XI_Motion || type == XI_ButtonPress || type == XI_ButtonRelease) {
                    const Kind kind = type == XI_Motion ? MOTION : type == XI_ButtonPress ? PRESS : RELEASE;
                    const Event e{kind, static_cast<int>(std::lround(d->root_x)),
                                  static_cast<int>(std::lround(d->root_y)), kind == MOTION ? 0 : d->detail,
                                  Clock::now()};
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_events.push_back(e);
                }
                XFreeEventData(m_display, &ev.xcookie);
            }
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 20);
        }
    }

    Display* m_display = nullptr;
    int m_opcode = 0;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

// A tool on the service's IPC link holding an item, whose notices a thread of its own reads.
class NoticeReader {
public:
    // True when the service took the topic and the item.
    bool Start(const std::string& topic, const std::string& item)
    {
        if (!m_client.Connect(4869, topic, 2000) || m_client.StartAdvise(item, 2000) != wire::ADVISE_START)
            return false;
        m_thread = std::thread([this] {
            while (!m_stop) {
                wire::Parser::Msg msg;
                if (!m_client.ReadNotice(msg, 100)) continue;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_notices.push_back(msg.data.c_str());  // the text up to its zero bytes
            }
        });
        return true;
    }
    ~NoticeReader()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices.size();
    }

private:
    wire::WireClient m_client{nullptr};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_notices;
};

// TCP send buffers of this sandbox's own network of at most 16 kB while it lives. The kernel lets a
// loopback socket's buffer grow to megabytes (minutes of second-pen records); kept small, a peer
// that stops reading fills it within a second, which a short run can show.
class SmallSendBuffers {
public:
    SmallSendBuffers()
    {
        std::ifstream in(kPath);
        std::getline(in, m_old);
        m_ok = !m_old.empty() && Write("4096 16384 16384");
    }
    ~SmallSendBuffers()
    {
        if (m_ok) Write(m_old);
    }
    SmallSendBuffers(const SmallSendBuffers&) = delete;
    SmallSendBuffers& operator=(const SmallSendBuffers&) = delete;
    bool Ok() const { return m_ok; }

private:
    static bool Write(const std::string& value)
    {
        std::ofstream out(kPath);
        out << value << '\n';
        out.flush();
        return static_cast<bool>(out);
    }
    static constexpr const char* kPath = "/proc/sys/net/ipv4/tcp_wmem";
    std::string m_old;
    bool m_ok = false;
};

std::string Describe(const qvtest::ProcessUsage& u)
{
    return std::to_string(u.fds) + " fds, " + std::to_string(u.threads) + " threads, RSS " +
           std::to_string(u.rssKb) + " kB";
}

// The service holds no more than it did once warm: the same descriptors and threads, and (outside
// the sanitizers, whose bookkeeping grows) at most a few MB more memory.
void ExpectNotGrown(const qvtest::ProcessUsage& warm, const qvtest::ProcessUsage& after)
{
    EXPECT_LE(after.fds, warm.fds) << "descriptors";
    EXPECT_LE(after.threads, warm.threads) << "threads";
    if (!qvtest::kSanitizedBuild) {
        EXPECT_LT(after.rssKb - warm.rssKb, 8 * 1024) << "memory";
    }
}

// ---------------------------------------------------------------------------------------------
// The one-pen board. Every ten reports: a stroke of six pen-downs 100 pixels apart on its own row,
// its pen-up, and three sizes counting up (mod 256).

namespace mo {

const char* const kSection = "QVBoardWorkMO";
constexpr int kPeriod = 10, kDowns = 6, kUp = 6;

struct Point {
    int x, y;
};
Point StrokePoint(int stroke, int k)
{
    return {100 + 100 * k, 100 + 10 * (stroke % 60)};
}
int SizeOf(int n)
{
    return ((n / kPeriod) * (kPeriod - kUp - 1) + n % kPeriod - kUp - 1) % 256;
}
Bytes Report(int n)
{
    const int k = n % kPeriod;
    if (k < kDowns) {
        const Point p = StrokePoint(n / kPeriod, k);
        return MoReport(qvboards::MO_PEN_DOWN, 4 * p.x, 4 * p.y);
    }
    if (k == kUp) return MoReport(qvboards::MO_PEN_UP, 0, 0);
    return MoSizeReport(SizeOf(n));
}

// What the first `sent` reports must show: pointer events and notices.
void Expected(int sent, std::vector<PointerLog::Event>* events, std::vector<std::string>* notices)
{
    for (int n = 0; n < sent; ++n) {
        const int k = n % kPeriod;
        if (k < kDowns) {
            const Point p = StrokePoint(n / kPeriod, k);
            events->push_back({PointerLog::MOTION, p.x, p.y, 0, {}});
            if (k == 0) events->push_back({PointerLog::PRESS, p.x, p.y, 1, {}});
        } else if (k == kUp) {
            const Point p = StrokePoint(n / kPeriod, kDowns - 1);
            events->push_back({PointerLog::RELEASE, p.x, p.y, 1, {}});
        } else {
            notices->push_back(std::to_string(SizeOf(n)));
        }
    }
}

bool Prepare(const std::string& config)
{
    // Sizes in the live display only: no detection thresholds matter.
    return pressuree2e::StoreDriverSet(config, kSection, "_T", 40, 100, 1) && PassThroughWeights(config, kSection);
}

bool Same(const PointerLog::Event& a, const PointerLog::Event& b)
{
    return a.kind == b.kind && a.button == b.button && std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1;
}

}  // namespace mo

class PressureLoadTest : public pressuree2e::ServiceTest<::testing::Test> {
protected:
    // Plugs the board in, waits for its announcement, and answers as the application does.
    void PlugAndStart(const qvboards::BoardDescription& description, const std::string& connect)
    {
        board.reset(new Board(*tb, description));
        ASSERT_TRUE(board->Plug());
        const int at = peer->WaitFor(connect, milliseconds(3000));
        ASSERT_GE(at, 0) << service.Output();
        ASSERT_TRUE(peer->Send("#QV@Start"));
        ASSERT_GE(peer->WaitFor(connect, milliseconds(2000), at + 1), 0) << "the answer to Start";
    }
    // Sleeps until `until`, taking the service's output meanwhile (a full pipe would hold it up).
    void PassUntil(Clock::time_point until)
    {
        while (Clock::now() < until) {
            service.Output();
            std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), milliseconds(50)));
        }
    }
    // Waits until cond holds, taking the service's output meanwhile; false on time-out (scaled).
    bool WaitWhileDraining(const std::function<bool()>& cond, milliseconds timeout)
    {
        const auto end = Clock::now() + qvtest::Scaled(timeout);
        while (!cond()) {
            if (Clock::now() >= end) return false;
            service.Output();
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }
};

class MoLoadTest : public PressureLoadTest {
protected:
    void SetUp() override { StartService(QV_INSTALL_DIR "/QVBoardSVD", mo::kSection, mo::Prepare); }
};

TEST_F(MoLoadTest, EveryReportIsSeenWithTheLiveDisplayOn)
{
    ASSERT_NO_FATAL_FAILURE(PlugAndStart(qvboards::kMoHidBoard, "#QV@Connect@StyleMO"));
    NoticeReader tool;
    ASSERT_TRUE(tool.Start("DriversSet", "data")) << service.Output();
    PointerLog pointer;
    ASSERT_TRUE(pointer.Ok());

    const int seconds = LoadSeconds();
    const qvtest::ProcessUsage before = qvtest::UsageOf(service.Pid());
    const auto t0 = Clock::now();
    qvboards::ReportStream stream(*board, kReportsPerSecond, mo::Report);
    // Warm after the first second (or the first fifth of a long run): the figures the end is held to.
    const milliseconds warmAfter(std::max(1000, seconds * 200));
    PassUntil(t0 + warmAfter);
    const qvtest::ProcessUsage warm = qvtest::UsageOf(service.Pid());
    PassUntil(t0 + seconds * 1s);
    stream.Stop();
    const auto stopped = Clock::now();
    const int sent = stream.Sent();

    std::vector<PointerLog::Event> want;
    std::vector<std::string> wantNotices;
    mo::Expected(sent, &want, &wantNotices);
    const bool drained = WaitWhileDraining(
        [&] { return pointer.Count() >= want.size() && tool.Count() >= wantNotices.size(); }, milliseconds(10000));
    const auto caughtUp = Clock::now();
    // Anything late or extra shows up now.
    PassUntil(Clock::now() + milliseconds(200));
    const qvtest::ProcessUsage after = qvtest::UsageOf(service.Pid());
    const std::vector<PointerLog::Event> seen = pointer.Events();
    const std::vector<std::string> notices = tool.Notices();

    // Reports seen: a pen-down by its motion to its own point, a pen-up by its release, a size by
    // its notice, each in its place.
    size_t matched = 0;
    while (matched < want.size() && matched < seen.size() && mo::Same(want[matched], seen[matched])) ++matched;
    size_t inOrder = 0;
    while (inOrder < wantNotices.size() && inOrder < notices.size() && notices[inOrder] == wantNotices[inOrder])
        ++inOrder;
    int downs = 0, ups = 0;
    for (size_t i = 0; i < matched; ++i) {
        downs += want[i].kind == PointerLog::MOTION;
        ups += want[i].kind == PointerLog::RELEASE;
    }
    const double rate = sent / duration<double>(stopped - t0).count();
    std::printf("load: MO board, %d s at %d reports/s (%.0f/s reached): %d reports sent, %zu seen (%d pen-downs, "
                "%d pen-ups, %zu sizes); pointer events %zu of %zu, notices %zu of %zu in order; caught up %lld ms "
                "after the last report\n",
                seconds, kReportsPerSecond, rate, sent, downs + ups + inOrder, downs, ups, inOrder, seen.size(),
                want.size(), notices.size(), wantNotices.size(),
                static_cast<long long>(duration_cast<milliseconds>(caughtUp - stopped).count()));
    std::printf("load: MO service before %s; after %lld ms %s; at the end %s\n", Describe(before).c_str(),
                static_cast<long long>(warmAfter.count()), Describe(warm).c_str(), Describe(after).c_str());

    EXPECT_TRUE(drained) << "the service fell behind";
    EXPECT_GE(rate, 0.9 * kReportsPerSecond) << "the board could not send at its rate";
    EXPECT_EQ(matched, want.size()) << "pointer event " << matched << " of " << want.size() << " differs";
    EXPECT_EQ(seen.size(), want.size()) << "pointer events";
    if (matched < want.size() && matched < seen.size())
        ADD_FAILURE() << "expected kind " << want[matched].kind << " at (" << want[matched].x << ", " << want[matched].y
                      << "), seen kind " << seen[matched].kind << " at (" << seen[matched].x << ", " << seen[matched].y
                      << ")";
    EXPECT_EQ(inOrder, wantNotices.size()) << "notice " << inOrder << " differs";
    EXPECT_EQ(notices.size(), wantNotices.size()) << "notices";
    ExpectNotGrown(warm, after);
}

// ---------------------------------------------------------------------------------------------
// The two-pen board in dual mode. Every twenty reports: a second-pen stroke of fourteen pen-downs
// 30 pixels apart on the right half, its pen-up, then a first-pen stroke of four pen-downs on the
// left half and its pen-up.

namespace dual {

const char* const kSection = "QVBoardWorkMOD";
constexpr int kPeriod = 20, kDowns2 = 14, kUp2 = 14, kDowns1 = 4, kUp1 = 19;
constexpr uint8_t P1 = qvboards::MOD_FIRST_PEN, P2 = qvboards::MOD_SECOND_PEN;
enum { MOVE = 1, PRESS = 0, RELEASE = 2 };

int Row(int n)
{
    return 100 + 10 * ((n / kPeriod) % 60);
}
int Pen2X(int k)
{
    return 540 + 30 * k;
}
int Pen1X(int k)
{
    return 100 + 40 * k;
}
Bytes Report(int n)
{
    const int k = n % kPeriod, y = 4 * Row(n);
    if (k < kDowns2) return MoReport(qvboards::MO_PEN_DOWN, 4 * Pen2X(k), y, P2);
    if (k == kUp2) return MoReport(qvboards::MO_PEN_UP, 4 * Pen2X(kDowns2 - 1), y, P2);
    if (k < kUp1) return MoReport(qvboards::MO_PEN_DOWN, 4 * Pen1X(k - kUp2 - 1), y, P1);
    return MoReport(qvboards::MO_PEN_UP, 4 * Pen1X(kDowns1 - 1), y, P1);
}
// First-pen strokes begun (pressed) and ended (released) by the first `sent` reports.
int FirstPenPresses(int sent)
{
    return sent / kPeriod + (sent % kPeriod > kUp2 + 1 ? 1 : 0);
}
int FirstPenReleases(int sent)
{
    return sent / kPeriod;
}

// The second pen's records the first `sent` reports make. retriedPresses: also the press that a
// later sample of a stroke makes after its move when the link dropped the stroke's press before.
std::vector<qvwb::DualRecord> Expected(int sent, bool retriedPresses = false)
{
    std::vector<qvwb::DualRecord> out;
    for (int n = 0; n < sent; ++n) {
        const int k = n % kPeriod, y = Row(n);
        if (k < kDowns2) out.push_back({-1, -1, MOVE, Pen2X(k), y});
        if (k < kDowns2 && (k == 0 || retriedPresses)) out.push_back({-1, -1, PRESS, Pen2X(k), y});
        if (k == kUp2) out.push_back({-1, -1, RELEASE, Pen2X(kDowns2 - 1), y});
    }
    return out;
}

bool Prepare(const std::string& config)
{
    return pressuree2e::StoreDriverSet(config, kSection, "_T", 100, 200, 1) &&
           pressuree2e::StoreDriverSet(config, kSection, "_S", 50, 150, 1) && PassThroughWeights(config, kSection);
}

bool Same(const qvwb::DualRecord& a, const qvwb::DualRecord& b)
{
    return a.type == b.type && std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1;
}

}  // namespace dual

class DualLoadTest : public PressureLoadTest {
protected:
    void SetUp() override { StartService(QV_TEST_SERVICE_E2E, dual::kSection, dual::Prepare); }
};

TEST_F(DualLoadTest, APeerThatStopsReadingGetsWholeRecordsInStep)
{
    ASSERT_NO_FATAL_FAILURE(PlugAndStart(qvboards::kModHidBoard, "#QV@Connect@StyleMOD"));
    // Small buffers on both ends (before the service makes its socket): a peer that stops reading
    // is felt within a second or two.
    SmallSendBuffers small;
    ASSERT_TRUE(small.Ok()) << "the sandbox's TCP send buffers";
    dualtest::Listener link(4096);
    ASSERT_NE(link.Port(), 0);
    board->ClearWrites();
    ASSERT_TRUE(peer->Send("#QV@StartDual@" + std::to_string(link.Port())));
    ASSERT_TRUE(link.Accept(static_cast<int>(qvtest::Scaled(milliseconds(3000)).count())));
    ASSERT_TRUE(board->WaitForWrites(1, milliseconds(2000))) << "the dual-on command";
    PointerLog pointer;
    ASSERT_TRUE(pointer.Ok());

    std::vector<uint8_t> bytes;
    auto take = [&] {
        uint8_t buf[65536];
        for (;;) {
            const ssize_t r = recv(link.Conn(), buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0) return;
            bytes.insert(bytes.end(), buf, buf + r);
        }
    };
    // Reads, stops reading, reads again until the end.
    const int seconds = LoadSeconds();
    const auto readFor = milliseconds(std::max(500, seconds * 1000 / 6));
    const auto stallFor = milliseconds(seconds * 1000 / 3);
    auto readUntil = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            take();
            service.Output();
            std::this_thread::sleep_for(milliseconds(5));
        }
    };

    const qvtest::ProcessUsage before = qvtest::UsageOf(service.Pid());
    const auto t0 = Clock::now();
    qvboards::ReportStream stream(*board, kReportsPerSecond, dual::Report);
    readUntil(t0 + readFor);
    const qvtest::ProcessUsage warm = qvtest::UsageOf(service.Pid());
    const size_t beforeStall = bytes.size();
    const auto stallStart = Clock::now();
    // The peer reads nothing for stallFor, and at least until the service has made twice the
    // records the buffers between them hold: each first-pen stroke it worked came with a
    // second-pen stroke of sixteen records.
    const int kStallStrokes = 150;  // 48 kB of records
    auto pressesSince = [&](Clock::time_point from) {
        int n = 0;
        for (const auto& e : pointer.Events()) n += e.kind == PointerLog::PRESS && e.time > from;
        return n;
    };
    PassUntil(stallStart + stallFor);
    const auto stallLimit = stallStart + qvtest::Scaled(milliseconds(30000));
    while (pressesSince(stallStart) < kStallStrokes && Clock::now() < stallLimit)
        PassUntil(Clock::now() + milliseconds(50));
    const auto stallEnd = Clock::now();
    readUntil(std::max(t0 + seconds * 1s, stallEnd + milliseconds(500)));
    const auto runFor = duration_cast<milliseconds>(Clock::now() - t0);
    stream.Stop();
    const int sent = stream.Sent();
    const std::vector<qvwb::DualRecord> want = dual::Expected(sent);
    const std::vector<qvwb::DualRecord> allowed = dual::Expected(sent, true);
    const int presses1 = dual::FirstPenPresses(sent), releases1 = dual::FirstPenReleases(sent);
    // The rest of the stream: until the last record comes (the kernel's probes of a window that
    // was shut may take a while), then a moment for anything after it.
    auto caughtUp = [&] {
        const std::vector<qvwb::DualRecord> records = qvwb::ParseDualRecords(bytes);
        return bytes.size() % sizeof(qvwb::DualRecord) == 0 && !records.empty() && !want.empty() &&
               dual::Same(records.back(), want.back());
    };
    const auto stopped = Clock::now(), end = stopped + qvtest::Scaled(milliseconds(20000));
    while (Clock::now() < end && !caughtUp()) readUntil(Clock::now() + milliseconds(20));
    const auto lastRecord = Clock::now();
    readUntil(Clock::now() + milliseconds(200));
    WaitWhileDraining(
        [&] {
            int releases = 0;
            for (const auto& e : pointer.Events()) releases += e.kind == PointerLog::RELEASE;
            return releases >= releases1;
        },
        milliseconds(5000));
    const qvtest::ProcessUsage after = qvtest::UsageOf(service.Pid());

    // Whole records only, each in step, a subsequence of what the second pen made.
    const size_t whole = bytes.size() / sizeof(qvwb::DualRecord);
    const std::vector<qvwb::DualRecord> got = qvwb::ParseDualRecords(bytes);
    size_t outOfStep = 0, firstBad = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& r = got[i];
        if (r.marker1 != -1 || r.marker2 != -1 || r.type < 0 || r.type > 3) {
            ++outOfStep;
            firstBad = std::min(firstBad, i);
        }
    }
    size_t w = 0, matched = 0;
    for (const auto& r : got) {
        while (w < allowed.size() && !dual::Same(allowed[w], r)) ++w;
        if (w == allowed.size()) break;
        ++w, ++matched;
    }
    // Every stroke on the link is a press and its release: a release always ends a stroke whose
    // press went out on it, and a press never comes while the peer's pointer is still down (a
    // release the stall dropped: the peer would join the two strokes with a line).
    size_t unpaired = 0, pressedAgain = 0;
    bool pressed = false;
    for (const auto& r : got) {
        if (r.type == dual::RELEASE && !pressed) ++unpaired;
        if (r.type == dual::PRESS && pressed) ++pressedAgain;
        if (r.type == dual::PRESS) pressed = true;
        if (r.type == dual::RELEASE) pressed = false;
    }
    // The first pen meanwhile: its strokes pressed and released, some during the stall.
    int presses = 0, releases = 0, duringStall = 0;
    for (const auto& e : pointer.Events()) {
        if (e.kind == PointerLog::MOTION || e.button != 1) continue;
        (e.kind == PointerLog::PRESS ? presses : releases)++;
        if (e.kind == PointerLog::PRESS && e.time > stallStart && e.time < stallEnd) ++duringStall;
    }
    std::printf("load: dual MOD board, %lld ms at %d reports/s, the peer stopped reading for %lld ms: %d reports "
                "sent, %zu second-pen records made, %zu bytes received (%zu whole records, %zu bytes over), %zu "
                "dropped, %zu out of step, %zu in order, %zu releases without a press, %zu presses while pressed; %zu "
                "bytes before the stall; the last record %lld ms after the last report\n",
                static_cast<long long>(runFor.count()), kReportsPerSecond,
                static_cast<long long>(duration_cast<milliseconds>(stallEnd - stallStart).count()), sent,
                want.size(), bytes.size(), whole, bytes.size() % sizeof(qvwb::DualRecord), want.size() - whole,
                outOfStep, matched, unpaired, pressedAgain, beforeStall,
                static_cast<long long>(duration_cast<milliseconds>(lastRecord - stopped).count()));
    std::printf("load: dual first pen %d strokes: %d presses, %d releases (%d pressed during the stall)\n", presses1,
                presses, releases, duringStall);
    std::printf("load: dual service before %s; after the first %lld ms of reads %s; at the end %s\n",
                Describe(before).c_str(), static_cast<long long>(readFor.count()), Describe(warm).c_str(),
                Describe(after).c_str());

    EXPECT_EQ(bytes.size() % sizeof(qvwb::DualRecord), 0u) << "a record cut";
    EXPECT_EQ(outOfStep, 0u) << "first at record " << firstBad;
    EXPECT_EQ(matched, got.size()) << "records not in the second pen's order";
    EXPECT_EQ(unpaired, 0u) << "releases with no press before them";
    EXPECT_EQ(pressedAgain, 0u) << "presses while the peer's pointer was pressed";
    EXPECT_GT(beforeStall, 0u) << "records before the stall";
    EXPECT_LT(whole, want.size()) << "a stalled peer loses records";
    EXPECT_GT(whole, 0u);
    if (!got.empty() && !want.empty()) {
        EXPECT_TRUE(dual::Same(got.back(), want.back())) << "the link caught up";
    }
    EXPECT_EQ(presses, presses1) << "first-pen presses";
    EXPECT_EQ(releases, releases1) << "first-pen releases";
    EXPECT_GT(duringStall, 0) << "the first pen works while the peer does not read";
    ExpectNotGrown(warm, after);
}

}  // namespace

// A hot-plug storm over every board family: the service's test link in its sandbox while a board of
// one family after another is plugged in and pulled out (GA and MO on the built-in entries, HID
// and bridge in turn; GAPD and MOD on the second placeholder; VU over HID and behind the bridge;
// HE; WOB and both VUX boards behind their hub; the camera board). Each cycle works a different
// family; in every other cycle the board is pulled out before it is worked (while the service
// waits for its identification reply, in the middle of the sixteen-byte board's handshake, in the
// pause after its arrival, or while the camera's exposure is calibrated), otherwise in the middle
// of a stroke with the pen down. Afterwards the service still runs, no button is held, its
// descriptors, threads and memory are where they were after the first rotation (within 5 %),
// every plug of a worked board was announced with "Connect" and every unplug with "DisConnect".
//
// QV_FAMILY_STORM_CYCLES sets the number of cycles (two rotations through the families by
// default; scripts/reliability.sh runs 1000).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BoardEmulator.h"
#include "CamerSetConfig.h"
#include "CameraEmulator.h"
#include "FakeWhiteboard.h"
#include "GaBoard.h"
#include "HeBoard.h"
#include "MoBoard.h"
#include "ProcessUsage.h"
#include "SyntheticFrames.h"
#include "TwoTouchBoard.h"
#include "VuBoard.h"
#include "pressure_e2e.h"
#include "qvtest.h"
#include "service_e2e.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::BoardDescription;
using qvboards::Bytes;

namespace {

// How a board is pulled out before it is worked.
enum class Early {
    IDENTIFY,     // the service has written the identification query, which stays unanswered
    HANDSHAKE,    // the sixteen-byte board took the query and the acknowledgement, and answers no more
    ARRIVAL,      // in the pause after the arrival, before the device is opened
    CALIBRATION,  // the camera is announced and its exposure is being calibrated
};

const char* EarlyName(Early e)
{
    switch (e) {
    case Early::IDENTIFY: return "in identification";
    case Early::HANDSHAKE: return "in the handshake";
    case Early::ARRIVAL: return "after arrival";
    case Early::CALIBRATION: return "in exposure calibration";
    }
    return "?";
}

// A family's pen-down report at the cycle's point (x 1000..3000, y 800..2300, on a 0..4095 scale).
using PenReport = Bytes (*)(int x, int y);

struct Family {
    const char* name;
    const char* style;         // announced as "#QV@Connect@" + style
    const BoardDescription* board;  // null: the camera
    const BoardDescription* other;  // the same family on its other link, every other rotation; may be null
    bool behindHub;
    bool handshake;            // answers the sixteen-byte board's handshake
    PenReport pen;
    Early early;
};

// Calibrations: GA and GAPD 9 points over 500..3500, the pressure and two-touch boards 4 points of
// four times their pixel, VU 9 points over 0x1000..0x7000, HE 9 points over its raw range.
constexpr double kVuLo = 0x1000, kVuStep = 0x3000;
constexpr double kHeLo = 1000, kHeStep = 22627.417;

Bytes GaPen(int x, int y) { return qvboards::GaReport(qvboards::GA_PEN_DOWN, x, y); }
Bytes GapdPen(int x, int y) { return qvboards::GapdReport(qvboards::GAPD_PEN_DOWN, 2 * x, 2 * y); }
Bytes MoPen(int x, int y) { return qvboards::MoReport(qvboards::MO_PEN_DOWN, x, y); }
Bytes ModPen(int x, int y) { return qvboards::MoReport(qvboards::MO_PEN_DOWN, x, y, qvboards::MOD_FIRST_PEN); }
Bytes VuPen(int x, int y)
{
    return qvboards::VuTouchReport(qvboards::VU_TOUCH_FIRST, int(kVuLo + kVuStep * x / 2048.0),
                                   int(kVuLo + kVuStep * y / 2048.0), 4);
}
// The middle of the HE board, where the pen starts: never a jump.
Bytes HePen(int, int) { return qvboards::HeReportAt(qvboards::HE_PEN_DOWN, kHeLo + kHeStep, kHeLo + kHeStep, 90); }
// A pen-sized touch (tool detection on) at the pixel x / 4, y / 4.
Bytes WobPen(int x, int y) { return qvboards::TwoTouchReport(qvboards::WOB_REPORT_ID, qvboards::TouchAt(x, y, 300)); }
Bytes VuxPen(int x, int y) { return qvboards::TwoTouchReport(qvboards::VUX_REPORT_ID, qvboards::TouchAt(x, y, 300)); }

const Family kFamilies[] = {
    {"GA", "StyleGA", &qvboards::kGaHidBoard, &qvboards::kGaBridgeBoard, false, false, GaPen, Early::IDENTIFY},
    {"VU", "StyleVUG", &qvboards::kVuHidBoard, nullptr, false, true, VuPen, Early::HANDSHAKE},
    {"MO", "StyleMO", &qvboards::kMoBridgeBoard, &qvboards::kMoHidBoard, false, false, MoPen, Early::IDENTIFY},
    {"WOB", "StyleWOB", &qvboards::kWobBoard, nullptr, true, false, WobPen, Early::ARRIVAL},
    {"GAPD", "StyleGAD", &qvboards::kGapdHidBoard, nullptr, false, false, GapdPen, Early::IDENTIFY},
    {"NY", "StyleNY", nullptr, nullptr, false, false, nullptr, Early::ARRIVAL},
    {"MOD", "StyleMOD", &qvboards::kModHidBoard, nullptr, false, false, ModPen, Early::IDENTIFY},
    {"VUX", "StyleVUXG", &qvboards::kVuxBoard, nullptr, true, false, VuxPen, Early::ARRIVAL},
    {"VU bridge", "StyleVUG", &qvboards::kVuBridgeBoard, nullptr, false, true, VuPen, Early::HANDSHAKE},
    {"HE", "StyleHE", &qvboards::kHeHidBoard, nullptr, false, false, HePen, Early::ARRIVAL},
    {"VUX dual", "StyleVUXDG", &qvboards::kVuxDualBoard, nullptr, true, false, VuxPen, Early::ARRIVAL},
};
constexpr int kFamilyCount = static_cast<int>(sizeof kFamilies / sizeof kFamilies[0]);

int Cycles()
{
    return qvtest::RunLengthFromEnv("QV_FAMILY_STORM_CYCLES", 2 * kFamilyCount);
}

size_t CountIn(const std::vector<qvwb::Datagram>& received, const std::string& word, size_t from = 0)
{
    size_t n = 0;
    for (size_t i = from; i < received.size(); ++i) n += received[i].text == word;
    return n;
}

size_t CountIn(const std::string& text, const std::string& what, size_t from = 0)
{
    size_t n = 0;
    for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

qvcam::Bytes Dark()
{
    static const qvcam::Bytes frame = qvcam::ToYuyv(qvcam::Scene());
    return frame;
}
// A pen spot inside the camera's calibrated area.
qvcam::Bytes PenSpot()
{
    static const qvcam::Bytes frame = qvcam::ToYuyv(qvcam::Spot(130, 100));
    return frame;
}

// The figures once the arrival or removal just handled has let go of what it held: a device is
// closed, and its handler's thread ends, moments after the line that says the board is gone or not
// started; what leaks stays. Waits (a while) for figures no higher than ref, unless ref has none.
qvtest::ProcessUsage QuietUsage(int pid, const qvtest::ProcessUsage& ref)
{
    qvtest::ProcessUsage u = qvtest::UsageOf(pid);
    if (ref.fds < 0) return u;
    qvtest::WaitUntil(
        [&] {
            u = qvtest::UsageOf(pid);
            return u.fds <= ref.fds && u.threads <= ref.threads;
        },
        milliseconds(2000));
    return u;
}

// Every family's section: a calibration, no right click for a held pen, tool detection as the
// families' own tests set it, a short exposure calibration for the camera.
bool Configure(const std::string& config)
{
    using pressuree2e::StoreDriverSet;
    using pressuree2e::StoreQuarterCalibration;
    bool ok = qvwb::StoreNinePoints(config, "QVBoardWorkGAPD", 500, 1500) &&
              StoreQuarterCalibration(config, "QVBoardWorkMO") && StoreQuarterCalibration(config, "QVBoardWorkMOD") &&
              qvwb::StoreNinePoints(config, "QVBoardWorkVU", kVuLo, kVuStep) &&
              StoreDriverSet(config, "QVBoardWorkVU", "_T", 20, 60, 1) &&
              qvwb::StoreNinePoints(config, "QVBoardWorkHE", kHeLo, kHeStep) &&
              StoreQuarterCalibration(config, "QVBoardWorkWOB") && StoreDriverSet(config, "QVBoardWorkWOB", "_T", 20, 60, 1) &&
              StoreQuarterCalibration(config, "QVBoardWorkVUX") &&
              StoreDriverSet(config, "QVBoardWorkVUX", "_T", 100, 300, 1) &&
              qvwb::StoreNinePoints(config, "QVBoardWorkNY", 800, 600);
    for (const char* section : {"QVBoardWorkGAPD", "QVBoardWorkMO", "QVBoardWorkMOD", "QVBoardWorkVU", "QVBoardWorkHE",
                                "QVBoardWorkWOB", "QVBoardWorkVUX", "QVBoardWorkNY"})
        ok = ok && qvwb::SetConfigInt(config, section, "Constants", "LIMIT_COUNT", 0);
    if (!ok) return false;
    qvtest::WriteFile(config, qvcam::WithCamerSet(qvtest::ReadFile(config), "ExpCount", "25"));
    return true;
}

// One family's board (or camera) in the testbed, plugged and pulled out again and again.
class StormBoard {
public:
    StormBoard(qvboards::Testbed& tb, const Family& family, const BoardDescription* desc, const std::string& hub,
               const std::string& name)
        : m_family(family), m_desc(desc)
    {
        if (!desc) {
            m_camera.reset(new qvboards::Camera(tb, name));
            return;
        }
        if (family.behindHub) {
            m_board = qvboards::NewTwoTouchBoard(tb, *desc, hub, name);
        } else {
            m_board.reset(new Board(tb, *desc, name));
        }
        if (family.handshake)
            m_board->SetResponder([this](const Bytes& written, std::vector<Bytes>* replies) {
                return m_logic.Answer(written, replies);
            });
    }

    bool Plug(bool early)
    {
        if (m_camera) {
            m_camera->SetScript({Dark()}, 11, true);
            return m_camera->Plug();
        }
        m_board->ClearWrites();
        if (!m_desc->identifyReply.empty()) {
            if (early && m_family.early == Early::IDENTIFY)
                m_board->SetIdentifyReplies({}, true);
            else
                m_board->SetIdentifyReplies({m_desc->identifyReply}, !m_desc->replyOnce);
        }
        if (m_family.handshake) {
            qvboards::VuBoardLogic::Switches s;
            s.silentAfterAck = early;
            m_logic.SetSwitches(s);
            m_logic.ClearFrames();
        }
        return m_board->Plug();
    }
    void Unplug()
    {
        if (m_camera)
            m_camera->Unplug();
        else
            m_board->Unplug();
    }

    // Waits for the point where an early cycle pulls the board out.
    bool WaitForEarlyPoint(Early early, qvtest::Child& service, size_t arrivalsBefore)
    {
        switch (early) {
        case Early::IDENTIFY: return m_board->WaitForQueries(1, milliseconds(5000));
        case Early::HANDSHAKE:
            return qvtest::WaitUntil(
                [&] {
                    const std::vector<uint8_t> types = m_logic.FrameTypes();
                    return std::find(types.begin(), types.end(), qvboards::VU_FRAME_ACK) != types.end();
                },
                milliseconds(8000));
        case Early::ARRIVAL:
            return qvtest::WaitUntil(
                [&] { return CountIn(service.Output(), "###########pDev = ") > arrivalsBefore; }, milliseconds(5000));
        case Early::CALIBRATION:
            return qvtest::WaitUntil([&] { return !m_camera->Controls().empty(); }, milliseconds(5000));
        }
        return false;
    }

    // Puts the pen down at a point of the cycle's own until the pointer's button 1 is held.
    bool PenDown(qvwb::PointerWatch& watch, int cycle)
    {
        if (m_camera) {
            // Once the exposure is calibrated, a pen spot presses.
            if (!qvtest::WaitUntil([&] { return m_camera->Controls().size() >= 5 && m_camera->FramesServed() > 40; },
                                   milliseconds(10000)))
                return false;
            m_camera->SetScript({PenSpot()}, 11, true);
            return qvtest::WaitUntil([&] { return watch.ButtonDown(1); }, milliseconds(5000));
        }
        const int x = 1000 + (cycle * 97) % 2000, y = 800 + (cycle * 61) % 1500;
        for (int k = 0; k < 60 && !(k >= 2 && watch.ButtonDown(1)); ++k) {
            if (!m_board->SendReport(m_family.pen(x, y))) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return qvtest::WaitUntil([&] { return watch.ButtonDown(1); }, milliseconds(2000));
    }

private:
    const Family& m_family;
    const BoardDescription* m_desc;
    std::unique_ptr<Board> m_board;
    std::unique_ptr<qvboards::Camera> m_camera;
    qvboards::VuBoardLogic m_logic;
};

// The service's test link, every family's section prepared; TearDown expects a clean end.
class FamilyStorm : public servicee2e::ServiceTest<::testing::Test> {};

// The plugs of one style's boards that were worked, each to be announced once and gone once.
struct StyleCount {
    size_t worked = 0;     // plugs worked (announced and then pulled out)
    size_t lateEarly = 0;  // boards pulled out in the pause after arrival that were worked all the same
};

TEST_F(FamilyStorm, EveryFamilyComingAndGoingLeavesTheServiceAsItWas)
{
    StartService(QV_TEST_SERVICE_E2E, Configure);
    if (!Ready()) return;

    const std::string hub = qvboards::AddHub(*tb, "3-1055");
    ASSERT_FALSE(hub.empty());
    std::vector<std::unique_ptr<StormBoard>> boards, others;
    for (int f = 0; f < kFamilyCount; ++f) {
        const Family& fam = kFamilies[f];
        const std::string name = fam.behindHub ? "3-1055." + std::to_string(f + 1) : "1-" + std::to_string(f + 1);
        boards.emplace_back(new StormBoard(*tb, fam, fam.board, hub, name));
        others.emplace_back(fam.other ? new StormBoard(*tb, fam, fam.other, hub, "2-" + std::to_string(f + 1))
                                      : nullptr);
    }

    const int cycles = Cycles();
    // The cycles after which the figures must stay put: two rotations in a long storm, one in a short one.
    const int settled = cycles >= 4 * kFamilyCount ? 2 * kFamilyCount : std::max(1, std::min(kFamilyCount, cycles / 2));
    const int pid = service.Pid();
    std::map<std::string, StyleCount> styles;
    size_t strokes = 0, earlies = 0, lateEarlies = 0;
    qvtest::ProcessUsage base, lowest;
    const auto t0 = steady_clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const int rotation = (cycle - 1) / kFamilyCount, f = (cycle - 1) % kFamilyCount;
        const Family& fam = kFamilies[f];
        StormBoard& b = rotation % 2 == 1 && others[f] ? *others[f] : *boards[f];
        // Every family is pulled out early in one rotation and in a stroke in the next.
        const bool early = (rotation + f) % 2 == 1;
        const Early how = fam.early == Early::ARRIVAL && !fam.board && rotation % 4 < 2 ? Early::CALIBRATION : fam.early;
        SCOPED_TRACE(std::string("cycle ") + std::to_string(cycle) + ": " + fam.name + ", pulled out " +
                     (early ? EarlyName(how) : "in a stroke"));
        const std::string connect = std::string("#QV@Connect@") + fam.style;
        const std::string disconnect = std::string("#QV@DisConnect@") + fam.style;
        const size_t from = peer->Received().size();
        const std::string before = service.Output();
        const size_t outFrom = before.size(), arrivals = CountIn(before, "###########pDev = ");

        ASSERT_TRUE(b.Plug(early && how != Early::CALIBRATION));
        if (early) {
            ++earlies;
            if (how == Early::CALIBRATION) {
                ASSERT_GE(peer->WaitFor(connect, milliseconds(10000), from), 0) << service.Output().substr(outFrom);
            }
            ASSERT_TRUE(b.WaitForEarlyPoint(how, service, arrivals)) << service.Output().substr(outFrom);
            b.Unplug();
            // The arrival ends: not started, or worked and stopped with the unplug.
            ASSERT_TRUE(qvtest::WaitUntil(
                [&] {
                    const std::string out = service.Output();
                    return CountIn(out, "[Server]board not started", outFrom) + CountIn(out, "could not start", outFrom) +
                               CountIn(out, "its work has stopped", outFrom) >
                           0;
                },
                milliseconds(15000)))
                << service.Output().substr(outFrom);
            const size_t announced = CountIn(peer->Received(), connect, from);
            if (announced > 0) {
                ASSERT_GE(peer->WaitFor(disconnect, milliseconds(5000), from), 0) << "announced, never gone";
                if (how != Early::CALIBRATION) {
                    ++lateEarlies;
                    ++styles[fam.style].lateEarly;
                }
            }
            if (how == Early::IDENTIFY || how == Early::HANDSHAKE) {
                EXPECT_EQ(announced, 0u) << "a board pulled out " << EarlyName(how) << " was announced";
            }
            if (how == Early::CALIBRATION) ++styles[fam.style].worked;
        } else {
            ++strokes;
            ASSERT_GE(peer->WaitFor(connect, milliseconds(15000), from), 0) << service.Output().substr(outFrom);
            ASSERT_TRUE(b.PenDown(*watch, cycle)) << "no button down:\n" << service.Output().substr(outFrom);
            const size_t gone = peer->Received().size();
            b.Unplug();
            ASSERT_GE(peer->WaitFor(disconnect, milliseconds(5000), gone), 0) << service.Output().substr(outFrom);
            ASSERT_TRUE(qvtest::WaitUntil([&] { return !watch->ButtonDown(1); }, milliseconds(2000)))
                << "button 1 held after the unplug";
            ASSERT_TRUE(qvtest::WaitUntil(
                [&] { return CountIn(service.Output(), "its work has stopped", outFrom) > 0; }, milliseconds(5000)));
            ++styles[fam.style].worked;
        }
        ASSERT_TRUE(service.Running()) << service.Output().substr(outFrom);
        const qvtest::ProcessUsage u = QuietUsage(pid, lowest);
        if (lowest.fds < 0 || u.fds < lowest.fds) lowest.fds = u.fds;
        if (lowest.threads < 0 || u.threads < lowest.threads) lowest.threads = u.threads;
        if (cycle == settled) base = u;
        if (cycle == 1 || cycle == settled || cycle % 100 == 0 || cycle == cycles)
            std::printf("families: cycle %d: %d fds, %d threads, RSS %ld kB\n", cycle, u.fds, u.threads, u.rssKb);
    }
    const qvtest::ProcessUsage last = QuietUsage(pid, base);
    std::printf("families: %d cycles in %lld s: %zu unplugs in a stroke, %zu before the board was worked (%zu of them "
                "worked all the same)\n",
                cycles, static_cast<long long>(duration_cast<seconds>(steady_clock::now() - t0).count()), strokes,
                earlies, lateEarlies);
    std::printf("families: after cycle %d: %d fds, %d threads, RSS %ld kB; at the end: %d fds, %d threads, RSS %ld kB\n",
                settled, base.fds, base.threads, base.rssKb, last.fds, last.threads, last.rssKb);
    EXPECT_TRUE(service.Running());
    for (int button : {1, 2, 3}) EXPECT_FALSE(watch->ButtonDown(button)) << "button " << button;
    EXPECT_TRUE(qvtest::Within5Percent(last.fds, base.fds)) << "descriptors";
    EXPECT_TRUE(qvtest::Within5Percent(last.threads, base.threads)) << "threads";
    if (!qvtest::kSanitizedBuild) {
        EXPECT_TRUE(qvtest::Within5Percent(last.rssKb, base.rssKb)) << "memory";
    }
    // Every worked plug announced once and its unplug once; nothing else announced.
    const std::vector<qvwb::Datagram> received = peer->Received();
    for (const auto& s : styles) {
        const size_t connects = CountIn(received, std::string("#QV@Connect@") + s.first);
        const size_t disconnects = CountIn(received, std::string("#QV@DisConnect@") + s.first);
        std::printf("families: %s: %zu plugs worked, %zu Connect, %zu DisConnect\n", s.first.c_str(),
                    s.second.worked + s.second.lateEarly, connects, disconnects);
        EXPECT_EQ(connects, s.second.worked + s.second.lateEarly) << s.first;
        EXPECT_EQ(disconnects, s.second.worked + s.second.lateEarly) << s.first;
    }
    size_t words = 0;
    for (const qvwb::Datagram& d : received) words += d.text.rfind("#QV@Connect@", 0) == 0;
    size_t expected = 0;
    for (const auto& s : styles) expected += s.second.worked + s.second.lateEarly;
    EXPECT_EQ(words, expected) << "a Connect of a style no board had";
}

}  // namespace

// The service's IPC server in-process: the real application object with a recording work
// handler (or the GA board's own handler over an emulated board), the real wx server on loopback,
// and a tool's end spoken on the wire or the real QVOrient program.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "../tools/common/tooltest.h"
#include "../tools/common/wxipc_wire.h"
#include "ConfigXML.h"
#include "Conversion.h"
#include "OrientProcess.h"
#include "QVBoardApp.h"
#include "QVBoardWorkBase.h"
#include "QVKestrumIPC.h"
#include "idle_work.h"
#include "qvtest.h"
#include "wxtest.h"

// Last: Xlib defines short macro names.
#include "../tools/common/xpointer.h"

namespace {

using Cmd = std::pair<int, int>;
using Cmds = std::vector<Cmd>;

std::mutex g_mutex;
Cmds g_cmds;
std::vector<std::string> g_scans;
int g_removals = 0;

Cmds TakeCmds()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Cmds c;
    c.swap(g_cmds);
    return c;
}

class RecordingWork : public qvtest::IdleWork {
public:
    bool DoCommand(int cmd, int arg) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_cmds.emplace_back(cmd, arg);
        return true;
    }
};

// A GA pen board that answers reads from a queue of its eight-byte reports: head 0xEE, pen down
// (0x51) or up (0x61), x and y in two six-bit halves each, checksum.
class PenDevice : public CDeviceBase {
public:
    explicit PenDevice(const DeviceInfo& info) : CDeviceBase(info) { m_bReady = true; }
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override {}
    int Write(const uint8_t*, int length) override { return length; }
    int Read(uint8_t* buffer, int length) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_reads;
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_reports.empty(); })) return -1;
        const std::vector<uint8_t> r = m_reports.front();
        m_reports.pop_front();
        if (m_reports.empty()) m_cv.notify_all();
        const int n = std::min(length, static_cast<int>(r.size()));
        std::memcpy(buffer, r.data(), static_cast<size_t>(n));
        return n;
    }

    // A touch at a board point: enough pen-down samples to capture a target, then pen up.
    void Touch(int x, int y, int samples)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < samples; ++i) m_reports.push_back(Report(1, x, y));
        m_reports.push_back(Report(0, x, y));
        m_cv.notify_all();
    }
    bool WaitDrained(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_reports.empty(); });
    }
    // Reports not taken yet, and the handler's reads so far.
    size_t Pending()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports.size();
    }
    int Reads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads;
    }

private:
    static std::vector<uint8_t> Report(uint8_t down, int x, int y)
    {
        std::vector<uint8_t> r = {0xEE,
                                  0,
                                  uint8_t(down ? 0x51 : 0x61),
                                  uint8_t((x >> 6) & 0x3F),
                                  uint8_t(x & 0x3F),
                                  uint8_t((y >> 6) & 0x3F),
                                  uint8_t(y & 0x3F),
                                  0};
        for (int i = 0; i < 7; ++i) r[7] ^= r[i];
        return r;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_reports;
    int m_reads = 0;
};

PenDevice* g_penDevice = nullptr;

bool g_capture = false;

// The real application, with a recording handler and the notifier's removal and rescan watched.
class TestApp : public CQVBoardApp {
public:
    CQVKestrumIPC* Server() { return m_ipcServer; }

    void RemoveDevice(const DeviceInfo* info) override
    {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            ++g_removals;
        }
        // What the notifier does for a removal.
        StopWork(info);
    }
    void RescanCameras() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_scans.push_back("video4linux");
    }

protected:
    CQVBoardWorkBase* CreateHandler(int boardType) override
    {
        // The GA board's own handler, or one that records the commands.
        if (g_capture) return CQVBoardApp::CreateHandler(boardType);
        return new RecordingWork();
    }
};

using tooltest::PointerPosition;

TestApp* g_app = nullptr;

using wxtest::Pump;
using wxtest::PumpUntil;

// After the last target of a capture the GA handler pauses (1 s), drains the touch, applies the
// grid and only then reads the board for its normal work again: a read after the last report.
bool WaitCaptureEnd()
{
    if (!PumpUntil([] { return g_penDevice->Pending() == 0; }, 5000)) return false;
    const int reads = g_penDevice->Reads();
    return PumpUntil([reads] { return g_penDevice->Reads() > reads; }, 5000);
}
qvtest::TempInstall* g_install = nullptr;
const char kBoardPath[] = "/dev/hidraw-test";

class WxEnvironment : public wxtest::Environment {
public:
    WxEnvironment() : wxtest::Environment("ipc_server_test", true) {}
    void SetUp() override
    {
        wxtest::Environment::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(g_app->StartIPCServer());
    }
    void TearDown() override
    {
        wxtest::Environment::TearDown();
        delete g_install;
    }

protected:
    wxApp* CreateApp() override
    {
        g_install = new qvtest::TempInstall();
        return g_app = new TestApp();
    }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

class IpcServerTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static DeviceInfo BoardInfo() { return DeviceInfo{0x1000, 0x1314, 1, 0, const_cast<char*>(kBoardPath), 1, 0}; }

    static void Reset()
    {
        g_app->Server()->DropConnection();
        DeviceInfo info = BoardInfo();
        g_app->StopWork(&info);
        Pump();
        TakeCmds();
        std::lock_guard<std::mutex> lock(g_mutex);
        g_scans.clear();
        g_removals = 0;
    }

    static void StartBoard()
    {
        g_app->StartWork(1, new qvtest::NullDevice(BoardInfo()));
        ASSERT_TRUE(g_app->IsWorkActive());
        ASSERT_TRUE(g_app->HasWork());
    }

    // A GA pen board worked by the GA board's own handler; *samples is what a target takes (as
    // the capture reads it from the file) plus the one that completes it.
    static void StartPenBoard(int* samples)
    {
        g_capture = true;
        DeviceInfo info = BoardInfo();
        info.boardType = 0;  // GA
        g_penDevice = new PenDevice(info);
        g_app->StartWork(0, g_penDevice);
        g_capture = false;
        ASSERT_TRUE(g_app->HasWork());
        COrientProcess probe(wxT("QVBoardWorkGAPD"), 8);
        ASSERT_TRUE(probe.Begin(9, CAPTURE_ORIENT));
        *samples = probe.Skip() + probe.Keep() + 1;
    }

    wire::WireClient NewClient() { return wire::WireClient(Pump); }

    // The grid stored in the GA board type's section.
    static void ReadStoredGrid(int* dotNum, DoublePair (&dots)[9])
    {
        CConfigXML cfg;
        cfg.Open(QV_CONFIG_FILE);
        cfg.QueryInt("QVBoardWorkGAPD", "coordinate", "dotNum", dotNum, -1);
        cfg.QueryDoublePairList("QVBoardWorkGAPD", "coordinate", "dot", 9, dots);
        cfg.Close();
    }
};

struct AdviseCase {
    const char* topic;
    const char* item;
    Cmds start;  // commands of the StartAdvise
    Cmds stop;   // commands of a StopAdvise on the same item
};

TEST_F(IpcServerTest, RequestsBecomeWorkCommandsAndNoticesFollowTheItem)
{
    const AdviseCase cases[] = {
        {"Orient", "9", {{CMD_ORIENT, 9}}, {{CMD_END_CAPTURE, 0}}},
        {"Orient", "20", {{CMD_ORIENT, 20}}, {{CMD_END_CAPTURE, 0}}},
        {"SideKey", "28", {{CMD_SIDEKEY_PLACE, 28}}, {{CMD_END_CAPTURE, 0}}},
        {"SideKey", "0", {{CMD_SIDEKEY_ENABLE, 0}}, {{CMD_END_CAPTURE, 0}}},
        {"SideKey", "-1", {{CMD_SIDEKEY_ENABLE, 0}}, {{CMD_END_CAPTURE, 0}}},
        {"PENSET", "PENSET", {{CMD_PENSET, 0}}, {}},
        {"SetSpeed", "3", {{CMD_SET_SPEED, 3}}, {}},
        {"DriversSet", "save", {{CMD_DRIVERSET, 0}}, {}},
        {"DriversSet", "data", {{CMD_SHOW_DATA, 1}}, {{CMD_SHOW_DATA, 0}}},
        {"DriversSet", "auto0", {{CMD_AUTO_SIZE, 0}}, {}},
        {"DriversSet", "auto1", {{CMD_AUTO_SIZE, 1}}, {}},
        {"DriversSet", "auto2", {{CMD_AUTO_SIZE, 2}}, {}},
        {"DriversSet", "auto3", {{CMD_AUTO_SIZE, 3}}, {}},
        {"DriversSet", "Save", {}, {}},
        {"DriversSet", "auto4", {}, {}},
    };
    StartBoard();
    for (const AdviseCase& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.item);
        TakeCmds();
        wire::WireClient tool = NewClient();
        ASSERT_TRUE(tool.Connect(4869, c.topic));
        EXPECT_EQ(tool.StartAdvise(c.item), wire::ADVISE_START);
        EXPECT_EQ(TakeCmds(), c.start);

        // A notice from the work thread reaches the tool on the item it asked for.
        std::thread work([] { g_app->SendToClient("fin"); });
        work.join();
        wire::Parser::Msg notice;
        ASSERT_TRUE(tool.ReadNotice(notice));
        EXPECT_EQ(notice.text, c.item);
        EXPECT_EQ(notice.format, wire::kPrivateFormat);
        EXPECT_EQ(notice.data, std::string("fin\0", 4));

        EXPECT_EQ(tool.StopAdvise(c.item), wire::ADVISE_STOP);
        EXPECT_EQ(TakeCmds(), c.stop);

        // The tool leaving ends any capture and the live size display.
        tool.SendDisconnect();
        tool.Close();
        ASSERT_TRUE(PumpUntil([] {
            std::lock_guard<std::mutex> lock(g_mutex);
            return g_cmds.size() >= 2;
        }));
        EXPECT_EQ(TakeCmds(), (Cmds{{CMD_END_CAPTURE, 0}, {CMD_SHOW_DATA, 0}}));
    }
}

TEST_F(IpcServerTest, WithoutABoardStartAdviseIsRefusedAndALeavingToolRescansCameras)
{
    wire::WireClient tool = NewClient();
    ASSERT_TRUE(tool.Connect(4869, "Orient"));
    EXPECT_EQ(tool.StartAdvise("9"), wire::FAIL);
    EXPECT_EQ(tool.StopAdvise("9"), wire::ADVISE_STOP);
    // Nothing was accepted, so there is no item to send a notice on.
    g_app->SendToClient("fin");
    EXPECT_TRUE(tool.QuietFor(200));
    EXPECT_TRUE(TakeCmds().empty());

    tool.Close();
    ASSERT_TRUE(PumpUntil([] {
        std::lock_guard<std::mutex> lock(g_mutex);
        return !g_scans.empty();
    }));
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_scans, std::vector<std::string>{"video4linux"});
    EXPECT_TRUE(g_cmds.empty());
}

TEST_F(IpcServerTest, ANewToolDropsTheOldOneAndEndsItsCapture)
{
    StartBoard();
    wire::WireClient first = NewClient();
    ASSERT_TRUE(first.Connect(4869, "Orient"));
    ASSERT_EQ(first.StartAdvise("9"), wire::ADVISE_START);
    EXPECT_EQ(TakeCmds(), (Cmds{{CMD_ORIENT, 9}}));

    wire::WireClient second = NewClient();
    ASSERT_TRUE(second.Connect(4869, "SideKey"));
    EXPECT_TRUE(first.WaitClosed());
    // The dropped tool's capture ends at once, before the new tool asks for anything.
    EXPECT_EQ(TakeCmds(), (Cmds{{CMD_END_CAPTURE, 0}, {CMD_SHOW_DATA, 0}}));

    // A notice of the old capture, made before the drop and delivered after it, is not the
    // new tool's.
    const IpcNotice stale = g_app->Server()->PrepareNotice("fin");
    wire::WireClient third = NewClient();
    ASSERT_TRUE(third.Connect(4869, "Orient"));
    EXPECT_TRUE(second.WaitClosed());
    ASSERT_EQ(third.StartAdvise("4"), wire::ADVISE_START);
    g_app->Server()->Deliver(stale);
    EXPECT_TRUE(third.QuietFor(200));

    // A topic the service does not serve still drops the connected tool, and is refused.
    TakeCmds();
    wire::WireClient stranger = NewClient();
    EXPECT_FALSE(stranger.Connect(4869, "Unknown"));
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_EQ(TakeCmds(), (Cmds{{CMD_END_CAPTURE, 0}, {CMD_SHOW_DATA, 0}}));
}

TEST_F(IpcServerTest, NoticesFromTheWorkThreadArriveInOrderAndAtMostThreeCharacters)
{
    StartBoard();
    wire::WireClient tool = NewClient();
    ASSERT_TRUE(tool.Connect(4869, "DriversSet"));
    ASSERT_EQ(tool.StartAdvise("data"), wire::ADVISE_START);

    std::thread work([] {
        for (int i = 0; i < 200; ++i) g_app->SendToClient(std::to_string(i).c_str());
        g_app->SendToClient("1234");
        g_app->SendToClient("");
    });
    work.join();
    for (int i = 0; i < 200; ++i) {
        wire::Parser::Msg notice;
        ASSERT_TRUE(tool.ReadNotice(notice)) << i;
        std::string expect = std::to_string(i);
        expect.resize(4, '\0');
        ASSERT_EQ(notice.data, expect);
        ASSERT_EQ(notice.text, "data");
    }
    wire::Parser::Msg notice;
    ASSERT_TRUE(tool.ReadNotice(notice));
    EXPECT_EQ(notice.data, std::string("123\0", 4));
    ASSERT_TRUE(tool.ReadNotice(notice));
    EXPECT_EQ(notice.data, std::string(4, '\0'));
}

// The work thread makes notices faster than the main thread sends them (here it sends none until
// the end): the newest 1024 wait, in order, and the older ones are dropped.
TEST_F(IpcServerTest, NoticesWaitingForTheMainThreadAreBoundedAndTheOldestGo)
{
    StartBoard();
    wire::WireClient tool = NewClient();
    ASSERT_TRUE(tool.Connect(4869, "DriversSet"));
    ASSERT_EQ(tool.StartAdvise("data"), wire::ADVISE_START);

    const int total = 5000, kept = 1024;
    std::thread work([] {
        char text[8];
        for (int i = 0; i < total; ++i) {
            std::snprintf(text, sizeof text, "%03d", i % 1000);
            g_app->SendToClient(text);
        }
    });
    work.join();
    std::vector<std::string> got;
    wire::Parser::Msg notice;
    while (tool.ReadNotice(notice, 300)) got.push_back(notice.data);
    ASSERT_EQ(got.size(), static_cast<size_t>(kept));
    for (int k = 0; k < kept; ++k) {
        char expect[8];
        std::snprintf(expect, sizeof expect, "%03d", (total - kept + k) % 1000);
        ASSERT_EQ(got[k], std::string(expect, 4)) << k;
    }
}

// Tools come and go while the work thread keeps making notices: every tool gets the notices made
// while it is connected in the order they were made (none from before it came), and the service
// keeps serving the next one.
TEST_F(IpcServerTest, NoticesKeepTheirOrderWhileToolsReplaceEachOther)
{
    StartBoard();
    std::atomic<bool> stop(false);
    std::thread work([&stop] {
        char text[8];
        for (int i = 0; !stop; ++i) {
            std::snprintf(text, sizeof text, "%03d", i % 1000);
            g_app->SendToClient(text);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::unique_ptr<wire::WireClient> previous;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<wire::WireClient> tool(new wire::WireClient(Pump));
        ASSERT_TRUE(tool->Connect(4869, "DriversSet"));
        if (previous) {
            EXPECT_TRUE(previous->WaitClosed());
        }
        ASSERT_EQ(tool->StartAdvise("data"), wire::ADVISE_START);
        int last = -1;
        for (int k = 0; k < 20; ++k) {
            wire::Parser::Msg notice;
            ASSERT_TRUE(tool->ReadNotice(notice)) << k;
            ASSERT_EQ(notice.data.size(), 4u);
            const int n = std::atoi(notice.data.c_str());
            // Newer than the previous one (counting round the 1,000 the three digits hold).
            if (last >= 0) {
                const int step = (n - last + 1000) % 1000;
                EXPECT_TRUE(step >= 1 && step <= 500) << last << " then " << n;
            }
            last = n;
        }
        previous = std::move(tool);
    }
    stop = true;
    work.join();
}

// Items up to 64 KiB are served; one byte more closes the connection at once, and the tool that
// comes next is served as usual.
TEST_F(IpcServerTest, AnItemBeyondTheBoundClosesTheConnection)
{
    StartBoard();
    const std::string longest(64 * 1024, 'a');
    wire::WireClient tool = NewClient();
    ASSERT_TRUE(tool.Connect(4869, "DriversSet"));
    EXPECT_EQ(tool.StartAdvise(longest), wire::ADVISE_START);
    g_app->Server()->Notify("12");
    wire::Parser::Msg notice;
    ASSERT_TRUE(tool.ReadNotice(notice));
    EXPECT_EQ(notice.text, longest);
    EXPECT_EQ(notice.data, std::string("12\0\0", 4));
    TakeCmds();

    ASSERT_TRUE(wire::SendAll(tool.Fd(), wire::Message(wire::ADVISE_START, longest + "a")));
    EXPECT_TRUE(tool.WaitClosed(1000));
    // The closed tool has left: its capture ends, as when a tool closes the link itself.
    EXPECT_EQ(TakeCmds(), (Cmds{{CMD_END_CAPTURE, 0}, {CMD_SHOW_DATA, 0}}));

    wire::WireClient next = NewClient();
    ASSERT_TRUE(next.Connect(4869, "Orient"));
    EXPECT_EQ(next.StartAdvise("9"), wire::ADVISE_START);
    EXPECT_EQ(TakeCmds(), (Cmds{{CMD_ORIENT, 9}}));
}

// A tool replaced while the rest of its request is still on its way: nothing of it runs later.
TEST_F(IpcServerTest, ARequestOfAReplacedToolNeverRuns)
{
    StartBoard();
    wire::WireClient first = NewClient();
    ASSERT_TRUE(first.Connect(4869, "Orient"));
    ASSERT_EQ(first.StartAdvise("4"), wire::ADVISE_START);
    EXPECT_EQ(TakeCmds(), (Cmds{{CMD_ORIENT, 4}}));

    // Half of a StartAdvise with item "9".
    ASSERT_TRUE(wire::SendAll(first.Fd(), std::string("\x04\x01\x00", 3)));
    wxtest::PumpFor(50);
    wire::WireClient second = NewClient();
    ASSERT_TRUE(second.Connect(4869, "SideKey"));
    EXPECT_TRUE(first.WaitClosed(1000));
    wire::SendAll(first.Fd(), std::string("\x00\x00\x39", 3));  // the rest, too late
    wxtest::PumpFor(200);
    EXPECT_EQ(TakeCmds(), (Cmds{{CMD_END_CAPTURE, 0}, {CMD_SHOW_DATA, 0}}));
    EXPECT_EQ(second.StartAdvise("0"), wire::ADVISE_START);
    EXPECT_EQ(TakeCmds(), (Cmds{{CMD_SIDEKEY_ENABLE, 0}}));
}

TEST_F(IpcServerTest, CamViewerStopsTheWorkedBoardBeforeItIsAccepted)
{
    StartBoard();
    wire::WireClient viewer = NewClient();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(viewer.Connect(4869, "CAMVIEWER", 10000));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
    EXPECT_FALSE(g_app->IsWorkActive());
    EXPECT_FALSE(g_app->HasWork());
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_removals, 1);
    }
    // With the board gone, a viewer's StartAdvise is refused like any other.
    EXPECT_EQ(viewer.StartAdvise("x"), wire::FAIL);
    EXPECT_TRUE(TakeCmds().empty());
}


// The calibration road through the service and the GA handler: the tool asks for nine targets, each touched target
// brings one "fin" on the tool's item, and the grid lands in the board type's section. A tool
// dropped by a newer one ends its capture, and the file keeps the grid it had.
TEST_F(IpcServerTest, ACalibrationReachesTheFileAndADroppedToolEndsItsCapture)
{
    int samples = 0;
    ASSERT_NO_FATAL_FAILURE(StartPenBoard(&samples));
    auto point = [](int k) { return std::make_pair(300 + 400 * (k / 3), 250 + 350 * (k % 3)); };

    wire::WireClient tool = NewClient();
    ASSERT_TRUE(tool.Connect(4869, "Orient"));
    ASSERT_EQ(tool.StartAdvise("9"), wire::ADVISE_START);
    for (int k = 0; k < 9; ++k) {
        g_penDevice->Touch(point(k).first, point(k).second, samples);
        wire::Parser::Msg notice;
        ASSERT_TRUE(tool.ReadNotice(notice, 10000)) << k;
        EXPECT_EQ(notice.text, "9");
        EXPECT_EQ(notice.data, std::string("fin\0", 4));
    }
    ASSERT_TRUE(g_penDevice->WaitDrained(std::chrono::seconds(5)));

    auto storedGrid = [] {
        int dotNum = -1;
        DoublePair dots[9] = {};
        ReadStoredGrid(&dotNum, dots);
        std::vector<double> grid = {static_cast<double>(dotNum)};
        for (const DoublePair& d : dots) {
            grid.push_back(d.x);
            grid.push_back(d.y);
        }
        return grid;
    };
    const std::vector<double> grid = storedGrid();
    ASSERT_EQ(grid[0], 9);
    for (int k = 0; k < 9; ++k) {
        EXPECT_DOUBLE_EQ(grid[1 + 2 * k], point(k).first) << k;
        EXPECT_DOUBLE_EQ(grid[2 + 2 * k], point(k).second) << k;
    }
    tool.Close();
    // After its last target the handler pauses, drains the touch and only then returns to
    // normal work; a new capture starts after that.
    ASSERT_TRUE(WaitCaptureEnd());

    // A new capture, two targets in, when another tool connects.
    wire::WireClient first = NewClient();
    ASSERT_TRUE(first.Connect(4869, "Orient"));
    ASSERT_EQ(first.StartAdvise("4"), wire::ADVISE_START);
    for (int k = 0; k < 2; ++k) {
        g_penDevice->Touch(1000 + k, 1000 + k, samples);
        wire::Parser::Msg notice;
        ASSERT_TRUE(first.ReadNotice(notice, 10000)) << k;
    }
    wire::WireClient second = NewClient();
    ASSERT_TRUE(second.Connect(4869, "PENSET"));
    EXPECT_TRUE(first.WaitClosed());
    // The board is back in normal work: more touches capture nothing and the grid stays.
    for (int k = 2; k < 4; ++k) g_penDevice->Touch(1000 + k, 1000 + k, samples);
    ASSERT_TRUE(g_penDevice->WaitDrained(std::chrono::seconds(5)));
    ASSERT_EQ(second.StartAdvise("PENSET"), wire::ADVISE_START);
    EXPECT_TRUE(second.QuietFor(300));
    EXPECT_EQ(storedGrid(), grid);
}


// The real QVOrient against this service: nine targets chosen with the keyboard, each touched on
// the board; the marks turn green one after the other, the tool closes after the last and the
// grid is stored.
TEST_F(IpcServerTest, QVOrientCalibratesThroughTheService)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "needs the sandbox";
    int samples = 0;
    ASSERT_NO_FATAL_FAILURE(StartPenBoard(&samples));

    const char* display = getenv("DISPLAY");
    ASSERT_TRUE(display);
    tooltest::Display screen(display, 1024, 768);
    qvtest::Child tool;
    ASSERT_TRUE(tool.Start({std::string(QV_INSTALL_DIR) + "/QVOrient"}, screen.Env()));
    const std::string dialog = screen.WaitWindow("Ostrel GA MO Drivers", 30000, Pump);
    ASSERT_FALSE(dialog.empty()) << tool.Output();
    screen.KeysTo(dialog, "Return");
    ASSERT_TRUE(PumpUntil([&] { return tool.Output().find("0,  9\n") != std::string::npos; }, 10000))
        << tool.Output();

    auto markCentre = [](int k) {
        const double x = 0.04 * 1024 + (k / 3) * (0.92 * 1024 / 2);
        const double y = 0.04 * 768 + (k % 3) * (0.92 * 768 / 2);
        return std::make_pair(static_cast<int>(x - 15) + 15, static_cast<int>(y - 15) + 15);
    };
    auto point = [](int k) { return std::make_pair(500 + 300 * (k / 3), 400 + 250 * (k % 3)); };
    const tooltest::Rgb green{20, 170, 20}, red{220, 20, 20};
    for (int k = 0; k < 9; ++k) {
        g_penDevice->Touch(point(k).first, point(k).second, samples);
        if (k == 8) break;
        const auto c = markCentre(k), next = markCentre(k + 1);
        ASSERT_TRUE(PumpUntil(
            [&] {
                tooltest::Screenshot shot(screen);
                return shot.At(c.first, c.second) == green && shot.At(next.first, next.second) == red;
            },
            10000))
            << k << tool.Output();
    }
    ASSERT_TRUE(PumpUntil([&] { return !tool.Running(); }, 10000)) << tool.Output();
    EXPECT_EQ(tool.Wait(std::chrono::seconds(1)), 0);
    const std::string out = tool.Output();
    size_t n = 0;
    for (size_t at = out.find("Onadvise\n"); at != std::string::npos; at = out.find("Onadvise\n", at + 1)) ++n;
    EXPECT_EQ(n, 9u);

    int dotNum = -1;
    DoublePair dots[9] = {};
    ReadStoredGrid(&dotNum, dots);
    EXPECT_EQ(dotNum, 9);
    for (int k = 0; k < 9; ++k) {
        EXPECT_DOUBLE_EQ(dots[k].x, point(k).first) << k;
        EXPECT_DOUBLE_EQ(dots[k].y, point(k).second) << k;
    }
    // Touches now land on the targets' pixels.
    ASSERT_TRUE(WaitCaptureEnd());
    for (int k : {0, 4, 8}) {
        g_penDevice->Touch(point(k).first, point(k).second, 5);
        const std::pair<int, int> pixel(static_cast<int>(0.04 * 1024 + (k / 3) * (0.92 * 1024 / 2)),
                                        static_cast<int>(0.04 * 768 + (k % 3) * (0.92 * 768 / 2)));
        EXPECT_TRUE(PumpUntil([&] { return PointerPosition() == pixel; }, 5000))
            << k << " at " << PointerPosition().first << "," << PointerPosition().second;
    }
    // The tool's leaving ended the capture on the service's side.
    ASSERT_TRUE(PumpUntil([] { return g_app->Server()->GetConnection() &&
                                      !g_app->Server()->GetConnection()->GetConnected(); }, 5000));
}

}  // namespace

// Cost of the per-report path of the work handlers: report check, parse, grid conversion and the
// pointer operation, against the conversion alone and one XTest motion event; the handlers' own
// paths (GA, the two-touch boards, the sixteen-byte board).
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ConfigXML.h"
#include "Conversion.h"
#include "MouseCtrlBase.h"
#include "MouseCtrlLinux.h"
#include "QVBoardWorkBase.h"
#include "QVBoardWorkGAPD.h"
#include "QVBoardWorkHE.h"
#include "QVBoardWorkVU.h"
#include "QVBoardWorkWOB.h"
#include "ScreenSize.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "AllocCount.h"
#include "RecordingMouse.h"

namespace {

// The handlers are wx threads: wx's thread support must be set up.
struct WxLibrary {
    WxLibrary() { wxInitialize(); }
    ~WxLibrary() { wxUninitialize(); }
} g_wxLibrary;

// ---------------------------------------------------------------------------------------------
// A working folder with a configuration file holding 9- and 20-point calibrations.

const char* const kConfig =
    "<?xml version=\"1.0\" ?>\n<QVConfig><Global><port num=\"4869\" /><Device path=\"\" /><CurrentRun TYPE=\"\" />"
    "</Global><QVBoardWorkGAPD><Flag Is_Had_Hand=\"0\" /><coordinate dotNum=\"0\" /><HOTKEY />"
    "<Constants LIMIT_COUNT=\"60\" LIMIT_MOVE=\"20\" RC1=\"0.6\" RC2=\"0.4\" ORIENT_RECV_DATA_SIZE=\"20\" />"
    "</QVBoardWorkGAPD><QVBoardWorkWOB><Flag Is_Had_Hand=\"0\" /><coordinate dotNum=\"0\" /><HOTKEY />"
    "<Constants LIMIT_COUNT=\"60\" LIMIT_MOVE=\"20\" RC1=\"0.6\" RC2=\"0.4\" ORIENT_RECV_DATA_SIZE=\"20\" />"
    "<DriverSet GESTURE_T=\"0\" VALUE1_T=\"20\" VALUE2_T=\"60\" /></QVBoardWorkWOB>"
    "<QVBoardWorkHE><coordinate dotNum=\"0\" /></QVBoardWorkHE>"
    "<QVBoardWorkVU><Flag Is_Had_Hand=\"0\" /><coordinate dotNum=\"0\" /><HOTKEY />"
    "<Constants LIMIT_COUNT=\"60\" LIMIT_MOVE=\"20\" RC1=\"0.6\" RC2=\"0.4\" ORIENT_RECV_DATA_SIZE=\"20\" />"
    "<DriverSet GESTURE_T=\"1\" VALUE1_T=\"20\" VALUE2_T=\"60\" /></QVBoardWorkVU></QVConfig>\n";

struct Workspace {
    Workspace()
    {
        char tmpl[] = "/tmp/qvbench.XXXXXX";
        dir = mkdtemp(tmpl);
        std::string cfgDir = dir + "/Config";
        mkdir(cfgDir.c_str(), 0755);
        FILE* f = std::fopen((cfgDir + "/config.xml").c_str(), "w");
        std::fputs(kConfig, f);
        std::fclose(f);
        if (chdir(dir.c_str()) != 0) std::perror("chdir");
        SetScreenSizeOverride(1024, 768);
    }
    ~Workspace()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    std::string dir;
};

Workspace& Work()
{
    static Workspace w;
    return w;
}

// A board that scales: dot k = (4 Tx, 5 Ty) of the targets on 1024 x 768.
void StoreCalibration(int n, const char* section = "QVBoardWorkGAPD")
{
    Work();
    int cols, rows;
    CConversionBase::GridSize(n, &cols, &rows);
    std::vector<DoublePair> dots;
    for (int i = 0; i < cols; ++i)
        for (int j = 0; j < rows; ++j)
            dots.push_back({4 * std::trunc(0.04 * 1024 + i * 0.92 * 1024 / (cols - 1)),
                            5 * std::trunc(0.04 * 768 + j * 0.92 * 768 / (rows - 1))});
    CConfigXML cfg;
    cfg.Open(QV_CONFIG_FILE);
    cfg.SetInt(section, "coordinate", "dotNum", n);
    cfg.SetDoublePairList(section, "coordinate", "dot", n, dots.data());
    cfg.Save();
    cfg.Close();
}

// An eight-byte pen board handler (12-bit coordinates in bytes 3-6, 0x51 down, 0x61 up).
class BenchWork : public CQVBoardWorkBase {
public:
    explicit BenchWork(CMouseCtrlBase* mouse) : CQVBoardWorkBase(*BoardFamilyOf(1))
    {
        Init(nullptr);
        delete m_pMouse;
        m_pMouse = mouse;
        m_pMouse->LoadSettings();
    }
    bool ParseData() override
    {
        m_devX = ((m_pData[3] & 0x3F) << 6) | (m_pData[4] & 0x3F);
        m_devY = ((m_pData[5] & 0x3F) << 6) | (m_pData[6] & 0x3F);
        return true;
    }
    int GetDataType() override
    {
        switch (m_pData[2]) {
        case 0x51: return DATA_PEN_DOWN;
        case 0x61: return DATA_PEN_UP;
        default: return DATA_OTHER;
        }
    }
    void OnPenDown() override
    {
        ConvertDevicePoint();
        m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_PRESS);
    }
    void OnPenUp() override { m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_RELEASE); }

    // What the read loop does with one full read.
    void Process(const uint8_t* report)
    {
        std::memset(m_pData, 0, m_dataLen);
        std::memcpy(m_pData, report, 8);
        if (CheckData() && ParseData()) Dispatch(GetDataType(), false);
    }
};

// 256 pen-down reports along a stroke over the board, every 64th a pen-up.
std::vector<std::array<uint8_t, 8>> Reports()
{
    std::vector<std::array<uint8_t, 8>> out;
    for (int i = 0; i < 256; ++i) {
        const int x = 200 + i * 14, y = 300 + (i * 37) % 3000;
        std::array<uint8_t, 8> r = {0xEE, 0, uint8_t(i % 64 == 63 ? 0x61 : 0x51), uint8_t((x >> 6) & 0x3F),
                                    uint8_t(x & 0x3F), uint8_t((y >> 6) & 0x3F), uint8_t(y & 0x3F), 0};
        for (int k = 0; k < 7; ++k) r[7] ^= r[k];
        out.push_back(r);
    }
    return out;
}

// 256 reports, one per iteration, through a handler over the given pointer output; counts the
// allocations per report.
template <class Work, class Report>
void ReportLoop(benchmark::State& state, Work& work, const std::vector<Report>& reports, RecordingMouse* mouse)
{
    size_t i = 0;
    const long allocsBefore = g_allocs;
    for (auto _ : state) {
        work.Process(reports[i++ & 255].data());
        benchmark::DoNotOptimize(mouse->x);
    }
    state.counters["allocs/report"] =
        benchmark::Counter(double(g_allocs - allocsBefore) / double(state.iterations()));
}

template <class Work>
void RunReports(benchmark::State& state, RecordingMouse* mouse,
                const std::vector<std::array<uint8_t, 8>>& reports = Reports())
{
    Work work(mouse);
    ReportLoop(state, work, reports, mouse);
}

void BM_ReportPipeline(benchmark::State& state)
{
    StoreCalibration(static_cast<int>(state.range(0)));
    RunReports<BenchWork>(state, new RecordingMouse);
}
BENCHMARK(BM_ReportPipeline)->Arg(9)->Arg(20);

// A family's handler over the given pointer output, given each report as the read loop hands
// over a full read: its own check, parse and dispatch.
template <class Handler>
class HandlerBench : public Handler {
public:
    explicit HandlerBench(CMouseCtrlBase* mouse)
    {
        this->Init(nullptr);
        delete this->m_pMouse;
        this->m_pMouse = mouse;
        this->m_pMouse->LoadSettings();
    }
    void Process(const uint8_t* report)
    {
        std::memset(this->m_pData, 0, this->m_dataLen);
        std::memcpy(this->m_pData, report, 8);
        this->HandleReport(false);
    }
};

// The GA handler itself: the same reports, with the side-key test of every pen-down and the
// pen-up's move.
void BM_GaHandlerReport(benchmark::State& state)
{
    StoreCalibration(9);
    RunReports<HandlerBench<CQVBoardWorkGA>>(state, new RecordingMouse);
}
BENCHMARK(BM_GaHandlerReport);

// A stroke across the board as HE reports (the board's rotation undone), every sample
// accepted by its quality and the small steps of b; every 64th a pen-up.
std::vector<std::array<uint8_t, 8>> HeReports()
{
    const double s = std::sin(0.7853975), c = std::cos(0.7853975);
    std::vector<std::array<uint8_t, 8>> out;
    for (int i = 0; i < 256; ++i) {
        const double x = 200 + i * 14, y = 300 + 40 * std::sin(i / 8.0);
        const int a = static_cast<int>(std::lround(s * x + c * y));
        const int b = static_cast<int>(std::lround(s * y - c * x)) + 16384;
        out.push_back({3, uint8_t(a & 0xFF), uint8_t(a >> 8), uint8_t(b & 0xFF), uint8_t(b >> 8), 0,
                       uint8_t(i % 64 == 63 ? 0x61 : 0x60), 90});
    }
    return out;
}

// The HE handler: the acceptance rule, the rotation, the drag weights set at every pen-down, the
// side-key test and the drag.
void BM_HeHandlerReport(benchmark::State& state)
{
    StoreCalibration(9, "QVBoardWorkHE");
    RunReports<HandlerBench<CQVBoardWorkHE>>(state, new RecordingMouse, HeReports());
}
BENCHMARK(BM_HeHandlerReport);

// A drag through each of the pointer operations: 0 DoAction, 1 DoActionFiltered,
// 2 DoActionSmoothed (one touch, the pen going to and fro).
void BM_PointerDrag(benchmark::State& state)
{
    Work();
    RecordingMouse mouse;
    mouse.LoadSettings();
    using Op = void (CMouseCtrlBase::*)(int, int, int);
    const Op ops[] = {&CMouseCtrlBase::DoAction, &CMouseCtrlBase::DoActionFiltered,
                      &CMouseCtrlBase::DoActionSmoothed};
    const Op op = ops[state.range(0)];
    int i = 0;
    for (auto _ : state) {
        const int k = i++ & 63;
        (mouse.*op)(200 + k * 7, 300 + (k * 13) % 200, MOUSE_PRESS);
        benchmark::DoNotOptimize(mouse.x);
    }
}
BENCHMARK(BM_PointerDrag)->Arg(0)->Arg(1)->Arg(2);

void BM_Convert(benchmark::State& state)
{
    StoreCalibration(static_cast<int>(state.range(0)));
    CConversion conv(wxT("QVBoardWorkGAPD"), wxT("coordinate"));
    conv.Refresh();
    std::vector<std::array<double, 2>> pts;
    for (int i = 0; i < 256; ++i) pts.push_back({200.0 + i * 14.3, 300.0 + (i * 37) % 3000});
    size_t i = 0;
    for (auto _ : state) {
        const ScreenPoint p = conv.Convert(pts[i++ & 255].data());
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_Convert)->Arg(4)->Arg(9)->Arg(20)->Arg(25);

// ---------------------------------------------------------------------------------------------
// The two-touch handler's per-report path: one pointer, split mode with a touch on either side
// (the second pointer's records to a counting host), and the strokes whose third sample decides
// the tool from the touch size.

// The whiteboard application's and the second pointer's links, counted.
class CountingHost : public CWorkHost {
public:
    void NotifyLocalSock(bool) override {}
    void PostAppEvent(int) override { ++events; }
    void SendToLocalSock(const char*, int) override { ++words; }
    void SetLocalSockStyle(int) override {}
    void SendToClient(const char*) override { ++words; }
    bool OpenDualSock(int) override { return true; }
    void CloseDualSock() override {}
    // One link, open and connected.
    unsigned DualLink() override { return 1; }
    unsigned SendDualPoint(int, int, int, unsigned) override
    {
        ++records;
        return 1;
    }
    long events = 0, words = 0, records = 0;
};

// The handlers print as they work: their lines go to /dev/null while a benchmark runs (the
// benchmark's own report goes through std::cout, which keeps the original stream).
class QuietStdout {
public:
    QuietStdout() : m_saved(stdout), m_null(std::fopen("/dev/null", "w"))
    {
        std::fflush(stdout);
        if (m_null) stdout = m_null;
    }
    ~QuietStdout()
    {
        stdout = m_saved;
        if (m_null) std::fclose(m_null);
    }

private:
    FILE* m_saved;
    FILE* m_null;
};

class TwoTouchBenchWork : public CQVBoardWorkWOB {
public:
    explicit TwoTouchBenchWork(CMouseCtrlBase* mouse, CountingHost* host)
    {
        SetContext(WorkContext{host});
        Init(nullptr);  // no device: the start command fails, the rest is set up
        delete m_pMouse;
        m_pMouse = mouse;
        m_pMouse->LoadSettings();
    }
    void Process(const uint8_t* report)
    {
        std::memcpy(m_pData, report, 64);
        HandleReport(false);
    }
};

using Report64 = std::array<uint8_t, 64>;

void PutTouch(Report64& r, int at, int status, int x, int y, int size)
{
    const int v[4] = {x, y, size / 2, size - size / 2};
    r[at] = uint8_t(status);
    for (int k = 0; k < 4; ++k) {
        r[at + 2 + 2 * k] = uint8_t(v[k] & 0xFF);
        r[at + 3 + 2 * k] = uint8_t(v[k] >> 8);
    }
}

// 256 reports along strokes of the given length (the last report of each lifts); touch 2, when
// wanted, on the other half of the board.
std::vector<Report64> TwoTouchReports(bool second, int stroke)
{
    std::vector<Report64> out;
    for (int i = 0; i < 256; ++i) {
        Report64 r{};
        r[0] = 1;
        const bool lift = i % stroke == stroke - 1;
        const int x = 300 + (i * 7) % 1700, y = 300 + (i * 37) % 3000;
        PutTouch(r, 1, lift ? 0 : 7, x, y, 300 + (i * 53) % 1200);
        if (second) PutTouch(r, 11, lift ? 0 : 7, 3900 - x / 2, y, 400);
        out.push_back(r);
    }
    return out;
}

// mode 0: one pointer; 1: split mode, a touch on either side; 2: tool detection, strokes of three
// samples and their lift.
void BM_TwoTouchReport(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    StoreCalibration(9, "QVBoardWorkWOB");
    {
        CConfigXML cfg;
        cfg.Open(QV_CONFIG_FILE);
        cfg.SetInt("QVBoardWorkWOB", "DriverSet", "GESTURE_T", mode == 2 ? 1 : 0);
        cfg.SetInt("QVBoardWorkWOB", "DriverSet", "VALUE1_T", 20);
        cfg.SetInt("QVBoardWorkWOB", "DriverSet", "VALUE2_T", 60);
        cfg.Save();
        cfg.Close();
    }
    QuietStdout quiet;
    CountingHost host;
    SetWorkHost(&host);  // the second pointer's records
    RecordingMouse* mouse = new RecordingMouse;
    TwoTouchBenchWork work(mouse, &host);
    if (mode == 1) {
        work.DoCommand(CMD_START_DUAL_SPLIT, 5001);
        work.DoCommand(CMD_WORK_RECT, 512);
    }
    ReportLoop(state, work, TwoTouchReports(mode == 1, mode == 2 ? 4 : 64), mouse);
    state.counters["records/report"] = benchmark::Counter(double(host.records) / double(state.iterations()));
    state.counters["words/report"] = benchmark::Counter(double(host.words) / double(state.iterations()));
    SetWorkHost(nullptr);
}
BENCHMARK(BM_TwoTouchReport)->Arg(0)->Arg(1)->Arg(2);

// ---------------------------------------------------------------------------------------------
// The sixteen-byte board's per-report path: edge decoding with the size's square root, and for
// 0xB1 reports tool detection at a touch's first sample (tool detection on, a pen's touch).

class VuBenchWork : public CQVBoardWorkVU {
public:
    VuBenchWork(CMouseCtrlBase* mouse, CountingHost* host)
    {
        SetContext(WorkContext{host});
        CQVBoardWorkBase::Init(nullptr);  // no device: no handshake, the rest is set up
        LoadDriverSet();
        delete m_pMouse;
        m_pMouse = mouse;
        m_pMouse->LoadSettings();
    }
    void Process(const uint8_t* report)
    {
        std::memcpy(m_pData, report, 16);
        HandleReport(false);
    }
};

using Report16 = std::array<uint8_t, 16>;

// 256 reports of the type along a stroke within the calibration, every 64th a pen-up; edges one
// beam apart on x, four on y (size 4).
std::vector<Report16> VuReports(uint8_t type)
{
    std::vector<Report16> out;
    for (int i = 0; i < 256; ++i) {
        const int l1 = 1 + i / 20, l2 = 1 + (i * 7) % 10, w = (i * 29) & 0xFF;
        Report16 r = {0, 0, uint8_t(i % 64 == 63 ? 0xAA : type), 0, uint8_t(l1), uint8_t(w), 0, uint8_t(l1 + 1),
                      uint8_t(255 - w), 0, uint8_t(l2), uint8_t(w), 0, uint8_t(l2 + 4), uint8_t(255 - w), 0};
        for (int k = 0; k < 15; ++k) r[15] ^= r[k];
        out.push_back(r);
    }
    return out;
}

void BM_VuHandlerReport(benchmark::State& state)
{
    StoreCalibration(9, "QVBoardWorkVU");
    QuietStdout quiet;
    CountingHost host;
    RecordingMouse* mouse = new RecordingMouse;
    VuBenchWork work(mouse, &host);
    ReportLoop(state, work, VuReports(static_cast<uint8_t>(state.range(0))), mouse);
    state.counters["words/report"] = benchmark::Counter(double(host.words) / double(state.iterations()));
}
BENCHMARK(BM_VuHandlerReport)->Arg(0xB1)->Arg(0xB3)->ArgName("type");

// ---------------------------------------------------------------------------------------------
// X output: the display named by DISPLAY, or a private Xvfb started here.

pid_t g_xvfb = -1;

void StopXvfb()
{
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
        g_xvfb = -1;
    }
}

bool EnsureDisplay()
{
    if (std::getenv("DISPLAY")) return true;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string num;
    char c;
    struct pollfd p = {fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (num.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    g_xvfb = pid;
    std::atexit(StopXvfb);
    setenv("DISPLAY", (":" + num).c_str(), 1);
    return true;
}

void BM_XTestMotionFlush(benchmark::State& state)
{
    Display* d = EnsureDisplay() ? XOpenDisplay(nullptr) : nullptr;
    if (!d) {
        state.SkipWithError("no X display");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        XTestFakeMotionEvent(d, DefaultScreen(d), 100 + (i & 511), 100 + (i & 255), 0);
        XFlush(d);
        ++i;
    }
    XSync(d, False);
    XCloseDisplay(d);
}
BENCHMARK(BM_XTestMotionFlush);

void BM_ReportPipelineXTest(benchmark::State& state)
{
    if (!EnsureDisplay()) {
        state.SkipWithError("no X display");
        return;
    }
    StoreCalibration(9);
    CMouseCtrlLinux* mouse = new CMouseCtrlLinux(wxT("QVBoardWorkGAPD"));
    if (!mouse->HasDisplay()) {
        delete mouse;
        state.SkipWithError("no XTest output");
        return;
    }
    BenchWork work(mouse);
    const auto reports = Reports();
    size_t i = 0;
    for (auto _ : state) work.Process(reports[i++ & 255].data());
}
BENCHMARK(BM_ReportPipelineXTest);

}  // namespace

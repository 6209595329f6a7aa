// Cost of one report of the pressure boards through their handlers' check, parse and dispatch,
// over a 9-point calibration, with a pointer output and an application link that only count what
// they get; heap allocations per report are counted beside.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ConfigXML.h"
#include "MouseCtrlBase.h"
#include "QVBoardWorkMO.h"
#include "QVBoardWorkMOD.h"
#include "ScreenSize.h"

#include "AllocCount.h"
#include "RecordingMouse.h"

namespace {

struct WxLibrary {
    WxLibrary() { wxInitialize(); }
    ~WxLibrary() { wxUninitialize(); }
} g_wxLibrary;

const char* const kConfig =
    "<?xml version=\"1.0\" ?>\n<QVConfig><Global><port num=\"4869\" /><Device path=\"\" /><CurrentRun TYPE=\"\" />"
    "</Global><QVBoardWorkMO><Flag Is_Had_Hand=\"0\" /><coordinate dotNum=\"0\" /><HOTKEY />"
    "<Constants LIMIT_COUNT=\"60\" LIMIT_MOVE=\"20\" RC1=\"0.6\" RC2=\"0.4\" ORIENT_RECV_DATA_SIZE=\"20\" />"
    "<DriverSet VALUE1_T=\"40\" VALUE2_T=\"100\" GESTURE_T=\"1\" /></QVBoardWorkMO>"
    "<QVBoardWorkMOD><Flag Is_Had_Hand=\"0\" /><coordinate dotNum=\"0\" /><HOTKEY />"
    "<Constants LIMIT_COUNT=\"60\" LIMIT_MOVE=\"20\" RC1=\"0.6\" RC2=\"0.4\" ORIENT_RECV_DATA_SIZE=\"20\" />"
    "<DriverSet VALUE1_T=\"40\" VALUE2_T=\"100\" GESTURE_T=\"1\" VALUE1_S=\"40\" VALUE2_S=\"100\" GESTURE_S=\"1\" />"
    "</QVBoardWorkMOD></QVConfig>\n";

// A working folder with the configuration and a 9-point calibration: target (i, j) at board
// (500 + 1500 i, 500 + 1500 j).
struct Workspace {
    Workspace()
    {
        char tmpl[] = "/tmp/qvbench.XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string cfgDir = dir + "/Config";
        mkdir(cfgDir.c_str(), 0755);
        FILE* f = std::fopen((cfgDir + "/config.xml").c_str(), "w");
        std::fputs(kConfig, f);
        std::fclose(f);
        if (chdir(dir.c_str()) != 0) std::perror("chdir");
        SetScreenSizeOverride(1024, 768);
        DoublePair dots[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) dots[i * 3 + j] = {500.0 + 1500 * i, 500.0 + 1500 * j};
        CConfigXML cfg;
        cfg.Open(QV_CONFIG_FILE);
        for (const char* section : {"QVBoardWorkMO", "QVBoardWorkMOD"}) {
            cfg.SetInt(section, "coordinate", "dotNum", 9);
            cfg.SetDoublePairList(section, "coordinate", "dot", 9, dots);
        }
        cfg.Save();
        cfg.Close();
    }
    ~Workspace()
    {
        const std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    std::string dir;
};

void UseWorkspace()
{
    static Workspace w;
}

// The application link: counts words and notices.
class CountingHost : public CWorkHost {
public:
    void NotifyLocalSock(bool) override {}
    void PostAppEvent(int) override { ++events; }
    void SendToLocalSock(const char* text, int len) override
    {
        ++words;
        benchmark::DoNotOptimize(text[len - 1]);
    }
    void SetLocalSockStyle(int) override {}
    void SendToClient(const char* text) override { benchmark::DoNotOptimize(text[0]); }
    bool OpenDualSock(int) override { return true; }
    void CloseDualSock() override {}
    // One link, open and connected.
    unsigned DualLink() override { return 1; }
    unsigned SendDualPoint(int, int, int, unsigned) override
    {
        ++records;
        return 1;
    }
    void ArmRelease(int, unsigned generation) override { benchmark::DoNotOptimize(generation); }
    long words = 0, events = 0, records = 0;
};

// A handler over no device, its output counted; Process is what the read loop does with a full
// read.
template <class Handler>
class Bench : public Handler {
public:
    explicit Bench(CountingHost& host)
    {
        connected = true;
        WorkContext context;
        context.host = &host;
        context.appConnected = &connected;
        context.inBoardFrm = &inBoardFrm;
        this->SetContext(context);
        this->Init(nullptr);
        delete this->m_pMouse;
        this->m_pMouse = mouse = new RecordingMouse(this->m_runType);
        this->m_pMouse->LoadSettings();
    }
    void Process(const uint8_t* report)
    {
        std::memcpy(this->m_pData, report, 8);
        this->HandleReport(false);
    }
    void Dual() { this->DoCommand(CMD_START_DUAL, 5000); }
    RecordingMouse* mouse = nullptr;
    std::atomic<bool> connected{true};
    std::atomic<bool> inBoardFrm{false};
};

std::vector<uint8_t> Report(uint8_t head, uint8_t type, int x, int y)
{
    std::vector<uint8_t> r = {head, 0, type, uint8_t((y >> 6) & 0x3F), uint8_t(y & 0x3F), uint8_t((x >> 6) & 0x3F),
                              uint8_t(x & 0x3F), 0};
    for (int k = 0; k < 7; ++k) r[7] ^= r[k];
    return r;
}

// 256 reports of one type along a stroke over the board; a size report carries its size in
// byte 4 (60: a finger).
std::vector<std::vector<uint8_t>> Reports(uint8_t head, uint8_t type)
{
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < 256; ++i) {
        if (type == 'P') {
            std::vector<uint8_t> r = {head, 0, 'P', 0, 60, 0, 0, 0};
            for (int k = 0; k < 7; ++k) r[7] ^= r[k];
            out.push_back(r);
        } else {
            out.push_back(Report(head, type, 600 + i * 12, 700 + (i * 37) % 2600));
        }
    }
    return out;
}

template <class Handler>
void RunReports(benchmark::State& state, uint8_t head, uint8_t type, bool dual = false)
{
    UseWorkspace();
    CountingHost host;
    SetWorkHost(&host);  // the pointer control's remote records
    Bench<Handler> work(host);
    if (dual) work.Dual();
    const auto reports = Reports(head, type);
    size_t i = 0;
    const long allocsBefore = g_allocs;
    for (auto _ : state) {
        work.Process(reports[i++ & 255].data());
        benchmark::DoNotOptimize(work.mouse->x);
    }
    state.counters["allocs/report"] =
        benchmark::Counter(double(g_allocs - allocsBefore) / double(state.iterations()));
    state.counters["words/report"] = benchmark::Counter(double(host.words) / double(state.iterations()));
    state.counters["records/report"] = benchmark::Counter(double(host.records) / double(state.iterations()));
    SetWorkHost(nullptr);
}

// The one-pen board: pen down (a stroke: the first presses, the rest drag), pen up, size report
// with tool detection on.
void BM_PressureReport(benchmark::State& state, uint8_t type)
{
    RunReports<CQVBoardWorkMO>(state, 0xEE, type);
}
BENCHMARK_CAPTURE(BM_PressureReport, Q, 'Q');
BENCHMARK_CAPTURE(BM_PressureReport, a, 'a');
BENCHMARK_CAPTURE(BM_PressureReport, P, 'P');

// The two-pen board: the first pen's 'Q', size report and 'b' (which asks the main thread to arm
// the release; here the request is only counted), and the second pen's 'Q' in dual mode (the
// remote pointer's records). Each report also prints its point line.
void BM_TwoPenReport(benchmark::State& state, uint8_t head, uint8_t type, bool dual)
{
    RunReports<CQVBoardWorkMOD>(state, head, type, dual);
}
BENCHMARK_CAPTURE(BM_TwoPenReport, Q, 0xAA, 'Q', false);
BENCHMARK_CAPTURE(BM_TwoPenReport, P, 0xAA, 'P', false);
BENCHMARK_CAPTURE(BM_TwoPenReport, b, 0xAA, 'b', false);
BENCHMARK_CAPTURE(BM_TwoPenReport, dual_Q, 0xEE, 'Q', true);

}  // namespace

// Cost of the sixteen-byte board's per-report path: check, edge decoding with the size's square
// root, grid conversion, tool detection and the filtered pointer operation, for the reports that
// detect the tool (0xB1) and those that only press or drag (0xB3); a recording pointer and link.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ConfigXML.h"
#include "MouseCtrlBase.h"
#include "QVBoardWorkVU.h"
#include "ScreenSize.h"
#include "WorkHost.h"

// Heap allocations, counted to show that a report allocates nothing.
static std::atomic<long> g_allocs{0};

__attribute__((noinline)) void* operator new(std::size_t n)
{
    ++g_allocs;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

struct WxLibrary {
    WxLibrary() { wxInitialize(); }
    ~WxLibrary() { wxUninitialize(); }
} g_wxLibrary;

// A 9-point calibration over beams 16 to 240 (x 256), tool detection on at 20 / 60.
const char* const kConfig =
    "<?xml version=\"1.0\" ?>\n<QVConfig><Global><port num=\"4869\" /><Device path=\"\" /><CurrentRun TYPE=\"\" />"
    "</Global><QVBoardWorkVU><Flag Is_Had_Hand=\"0\" />"
    "<coordinate dotNum=\"9\" dot0=\"(4096,4096)\" dot1=\"(4096,32768)\" dot2=\"(4096,61440)\" dot3=\"(32768,4096)\" "
    "dot4=\"(32768,32768)\" dot5=\"(32768,61440)\" dot6=\"(61440,4096)\" dot7=\"(61440,32768)\" dot8=\"(61440,61440)\" />"
    "<HOTKEY /><DriverSet VALUE1_T=\"20\" VALUE2_T=\"60\" GESTURE_T=\"1\" />"
    "<Constants LIMIT_COUNT=\"60\" LIMIT_MOVE=\"20\" RC1=\"0.6\" RC2=\"0.4\" ORIENT_RECV_DATA_SIZE=\"20\" />"
    "</QVBoardWorkVU></QVConfig>\n";

struct Workspace {
    Workspace()
    {
        char tmpl[] = "/tmp/qvbench-vu.XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string cfgDir = dir + "/Config";
        mkdir(cfgDir.c_str(), 0755);
        FILE* f = std::fopen((cfgDir + "/config.xml").c_str(), "w");
        std::fputs(kConfig, f);
        std::fclose(f);
        if (chdir(dir.c_str()) != 0) std::perror("chdir");
        SetScreenSizeOverride(1024, 768);
    }
    ~Workspace()
    {
        const std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    std::string dir;
} g_workspace;

// Pointer output that only keeps the last event.
class LastEventMouse : public CMouseCtrlBase {
public:
    LastEventMouse() : CMouseCtrlBase(wxT("QVBoardWorkVU")) {}
    int x = 0, y = 0, buttons = 0;

protected:
    void LeftDown() override { ++buttons; }
    void RightDown() override { ++buttons; }
    void LeftUp() override { --buttons; }
    void RightUp() override { --buttons; }
    void LeftDown2() override { ++buttons; }
    void MoveTo(int px, int py) override
    {
        x = px;
        y = py;
    }
};

// The link to the whiteboard application and the tool, counting what goes out.
class CountingHost : public CWorkHost {
public:
    void NotifyLocalSock(bool) override {}
    void PostAppEvent(int) override { ++events; }
    void SendToLocalSock(const char*, int) override { ++words; }
    void SetLocalSockStyle(int) override {}
    void SendToClient(const char*) override { ++notices; }
    bool OpenDualSock(int) override { return false; }
    void CloseDualSock() override {}
    void SendDualPoint(int, int, int) override {}
    long events = 0, words = 0, notices = 0;
};

// The handler set up without a board (no handshake), over the recording pointer and link.
class VuBenchWork : public CQVBoardWorkVU {
public:
    VuBenchWork(CMouseCtrlBase* mouse, CWorkHost* host)
    {
        SetContext(WorkContext{host, nullptr, nullptr});
        CQVBoardWorkBase::Init(nullptr);
        LoadDriverSet();
        delete m_pMouse;
        m_pMouse = mouse;
        m_pMouse->LoadSettings();
    }
    // What the read loop does with one full read.
    void Process(const uint8_t* report)
    {
        std::memcpy(m_pData, report, 16);
        HandleReport(false);
    }
};

// 256 reports of the type along a stroke over the board, every 64th a pen-up; a touch of size 4
// (a pen).
std::vector<std::array<uint8_t, 16>> Reports(uint8_t type)
{
    std::vector<std::array<uint8_t, 16>> out;
    for (int i = 0; i < 256; ++i) {
        const int l1 = 20 + i / 2, l2 = 30 + (i * 37) % 180;
        const int w = (i * 29) & 0xFF;
        std::array<uint8_t, 16> r = {0, 0, uint8_t(i % 64 == 63 ? 0xAA : type), uint8_t(l1 >> 8), uint8_t(l1),
                                     uint8_t(w), uint8_t((l1 + 1) >> 8), uint8_t(l1 + 1), uint8_t(255 - w),
                                     uint8_t(l2 >> 8), uint8_t(l2), uint8_t(w), uint8_t((l2 + 4) >> 8),
                                     uint8_t(l2 + 4), uint8_t(255 - w), 0};
        for (int k = 0; k < 15; ++k) r[15] ^= r[k];
        out.push_back(r);
    }
    return out;
}

void BM_VuHandlerReport(benchmark::State& state)
{
    LastEventMouse* mouse = new LastEventMouse;
    CountingHost host;
    std::fflush(stdout);
    VuBenchWork work(mouse, &host);
    const auto reports = Reports(static_cast<uint8_t>(state.range(0)));
    size_t i = 0;
    const long allocsBefore = g_allocs;
    for (auto _ : state) {
        work.Process(reports[i++ & 255].data());
        benchmark::DoNotOptimize(mouse->x);
    }
    state.counters["allocs/report"] = benchmark::Counter(double(g_allocs - allocsBefore) / double(state.iterations()));
    state.counters["words/report"] = benchmark::Counter(double(host.words) / double(state.iterations()));
}
BENCHMARK(BM_VuHandlerReport)->Arg(0xB1)->Arg(0xB3)->ArgName("type");

}  // namespace

// Cost of the camera board's per-point and per-record paths: the projective conversion, one point
// record through the handler (conversion, tracker, dispatch, pointer operation), and the handler's
// thread waiting on an empty ring with no pen in sight.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "AllocCount.h"
#include "ConfigXML.h"
#include "Conversion.h"
#include "MouseCtrlBase.h"
#include "ProcessImage.h"
#include "QVBoardWorkNY.h"
#include "RecordingMouse.h"
#include "ScreenSize.h"

namespace {

struct WxLibrary {
    WxLibrary() { wxInitialize(); }
    ~WxLibrary() { wxUninitialize(); }
} g_wxLibrary;

const char* const kSection = "QVBoardWorkNY";

// A working folder whose configuration holds the camera board's section.
struct Workspace {
    Workspace()
    {
        char tmpl[] = "/tmp/qvnybench.XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string cfgDir = dir + "/Config";
        mkdir(cfgDir.c_str(), 0755);
        FILE* f = std::fopen((cfgDir + "/config.xml").c_str(), "w");
        std::fputs("<?xml version=\"1.0\" ?>\n<QVConfig><Global><port num=\"4869\" /><Device path=\"\" />"
                   "<CurrentRun TYPE=\"\" /></Global><QVBoardWorkNY><Flag Is_Had_Hand=\"0\" />"
                   "<coordinate dotNum=\"0\" /><HOTKEY /><Constants LIMIT_COUNT=\"0\" LIMIT_MOVE=\"20\" "
                   "RC1=\"0.6\" RC2=\"0.4\" ORIENT_RECV_DATA_SIZE=\"20\" /><GAPANSET Is_Default=\"1\" />"
                   "</QVBoardWorkNY></QVConfig>\n",
                   f);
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
};

Workspace& Work()
{
    static Workspace w;
    return w;
}

// The screen seen by the camera in perspective: screen (X, Y) -> camera tenths of a pixel.
void ToCamera(double X, double Y, double* x, double* y)
{
    const double w = 0.0001 * X + 0.00005 * Y + 1;
    *x = (2.6 * X + 0.3 * Y + 300) / w;
    *y = (0.2 * X + 2.5 * Y + 200) / w;
}

void StoreCalibration(int n)
{
    Work();
    int cols, rows;
    CConversionBase::GridSize(n, &cols, &rows);
    std::vector<DoublePair> dots;
    for (int i = 0; i < cols; ++i) {
        for (int j = 0; j < rows; ++j) {
            double x, y;
            ToCamera(std::trunc(0.04 * 1024 + i * 0.92 * 1024 / (cols - 1)),
                     std::trunc(0.04 * 768 + j * 0.92 * 768 / (rows - 1)), &x, &y);
            dots.push_back({x, y});
        }
    }
    CConfigXML cfg;
    cfg.Open(QV_CONFIG_FILE);
    cfg.SetInt(kSection, "coordinate", "dotNum", n);
    cfg.SetDoublePairList(kSection, "coordinate", "dot", n, dots.data());
    cfg.Save();
    cfg.Close();
}

// Camera points along a stroke over the screen.
std::vector<std::array<double, 2>> Stroke(double x0, double y0, double x1, double y1)
{
    std::vector<std::array<double, 2>> pts;
    for (int i = 0; i < 256; ++i) {
        double x, y;
        ToCamera(x0 + (x1 - x0) * i / 255, y0 + (y1 - y0) * i / 255, &x, &y);
        pts.push_back({x, y});
    }
    return pts;
}

// The converter with 25 points: points of the last cell, which the cell search reaches last.
void BM_AtfConvertChecked(benchmark::State& state)
{
    StoreCalibration(25);
    CConversionATF conv(kSection, "coordinate");
    conv.Refresh();
    const auto pts = Stroke(800, 600, 960, 720);
    size_t i = 0;
    int out[2] = {0, 0};
    for (auto _ : state) {
        const auto& p = pts[i++ & 255];
        benchmark::DoNotOptimize(conv.ConvertChecked(p.data(), out));
    }
}
BENCHMARK(BM_AtfConvertChecked);

class NyBenchWork : public CQVBoardWorkNY {
public:
    explicit NyBenchWork(CMouseCtrlBase* mouse)
    {
        Init(nullptr);
        delete m_pMouse;
        m_pMouse = mouse;
        m_pMouse->LoadSettings();
    }
    // What the read loop does with one full read.
    void Process(const CameraPointRecord& r)
    {
        std::memcpy(m_pData, &r, sizeof r);
        HandleReport(false);
    }
};

// One record per iteration: one pen along a stroke, lifted every 64th record (arg 0), or two
// pens (arg 1).
void BM_NyRecord(benchmark::State& state)
{
    StoreCalibration(9);
    auto* mouse = new RecordingMouse(wxT("QVBoardWorkNY"));
    NyBenchWork work(mouse);
    const auto a = Stroke(100, 100, 900, 700), b = Stroke(900, 100, 100, 700);
    std::vector<CameraPointRecord> records;
    for (int i = 0; i < 256; ++i) {
        const int s = i % 64 == 63 ? 2 : 1;
        CameraPointRecord r{int(a[i][0]), int(a[i][1]), s, 0, 0, 0};
        if (state.range(0) == 1) r = {int(a[i][0]), int(a[i][1]), s, int(b[i][0]), int(b[i][1]), s};
        records.push_back(r);
    }
    size_t i = 0;
    const long allocsBefore = g_allocs;
    for (auto _ : state) {
        work.Process(records[i++ & 255]);
        benchmark::DoNotOptimize(mouse->x);
    }
    state.counters["allocs/record"] =
        benchmark::Counter(double(g_allocs - allocsBefore) / double(state.iterations()));
}
BENCHMARK(BM_NyRecord)->Arg(0)->Arg(1);

// The camera device's read, over a detection whose ring stays empty (no pen).
class IdleCamera : public CDeviceBase {
public:
    IdleCamera() : CDeviceBase(DeviceInfo{0xF013, 0x1314, DEVICE_KIND_CAMERA, 0, nullptr, 13, 0}), m_ring(nullptr)
    {
        m_bReady = true;
    }
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override {}
    int Read(uint8_t* buffer, int length) override
    {
        if (length < 24) return -1;
        CameraPointRecord r;
        if (!m_ring.ReadPoints(&r, 2)) return 0;
        std::memcpy(buffer, &r, sizeof r);
        return 24;
    }
    int Write(const uint8_t*, int) override { return -1; }

private:
    CProcessImage m_ring;  // not started: only its ring
};

double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The handler's thread for a second with no pen: its share of one core.
void BM_NyIdleThread(benchmark::State& state)
{
    StoreCalibration(9);
    double share = 0;
    for (auto _ : state) {
        auto* work = new CQVBoardWorkNY();
        work->Init(new IdleCamera);
        work->Run();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu = ProcessCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = cpu / wall;
        work->Delete();
        delete work;
    }
    state.counters["core%"] = share * 100;
}
BENCHMARK(BM_NyIdleThread)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Cost of the camera board's per-point and per-record paths: the projective conversion, one point
// record through the handler (conversion, tracker, dispatch, pointer operation), the handler's
// thread over the real camera device with no pen in sight (and how long it takes to stop), and a
// frame's way from the camera to the handler's read.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "AllocCount.h"
#include "CameraBase.h"
#include "ConfigXML.h"
#include "Conversion.h"
#include "DeviceCam.h"
#include "MouseCtrlBase.h"
#include "ProcessImage.h"
#include "QVBoardWorkNY.h"
#include "RecordingMouse.h"
#include "ScreenSize.h"
#include "SyntheticFrames.h"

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
// pens whose strokes cross (arg 1); the two pens in dual mode (arg 2) and in split mode, divided at
// the middle of the screen (arg 3).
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
        if (state.range(0) >= 1) r = {int(a[i][0]), int(a[i][1]), s, int(b[i][0]), int(b[i][1]), s};
        records.push_back(r);
    }
    if (state.range(0) == 2) work.DoCommand(CMD_START_DUAL, 5000);
    if (state.range(0) == 3) work.DoCommand(CMD_START_DUAL_SPLIT, 5000);
    size_t i = 0;
    const long allocsBefore = g_allocs;
    for (auto _ : state) {
        work.Process(records[i++ & 255]);
        benchmark::DoNotOptimize(mouse->x);
    }
    state.counters["allocs/record"] =
        benchmark::Counter(double(g_allocs - allocsBefore) / double(state.iterations()));
}
BENCHMARK(BM_NyRecord)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The real camera device over a camera of the bench: dark frames at the board's frame rate (no
// pen in view), or frames handed out one at a time by the benchmark, a spot in each once the
// detection has calibrated.
class BenchCamera : public CCameraBase {
public:
    explicit BenchCamera(bool paced) : m_paced(paced), m_dark(qvcam::ToRgb(qvcam::Scene())),
        m_spot(qvcam::ToRgb(qvcam::Scene().Add(100, 50, 102, 52)))
    {
    }
    bool WaitFrame(int, int ms) override
    {
        if (!m_paced) {
            std::this_thread::sleep_for(std::chrono::microseconds(1000000 / CDeviceCam::kFps));
            return true;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_taken < kCalibrationFrames) {
            ++m_taken;
            return true;
        }
        m_waiting = true;
        m_changed.notify_all();
        const bool got =
            m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_given > 0; });
        m_waiting = false;
        if (!got) return false;
        --m_given;
        ++m_taken;
        return true;
    }
    void ToRGB(unsigned char* out) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& frame = m_paced && m_taken > kCalibrationFrames ? m_spot : m_dark;
        std::memcpy(out, frame.data(), frame.size());
    }
    // Until the detection waits for a frame (false: it did not within 2 s).
    bool AwaitWaiting()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(2), [this] { return m_waiting && m_given == 0; });
    }
    // Hands out the next frame.
    void Give()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_given;
        m_changed.notify_all();
    }

private:
    // Frames the detection spends on exposure and background (80 by default, and a margin).
    static constexpr int kCalibrationFrames = 90;
    const bool m_paced;
    const qvcam::Bytes m_dark;
    const qvcam::Bytes m_spot;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_taken = 0;
    int m_given = 0;
    bool m_waiting = false;
};

char g_cameraPath[] = "/dev/video0";

class BenchCameraDevice : public CDeviceCam {
public:
    explicit BenchCameraDevice(bool paced)
        : CDeviceCam(DeviceInfo{0xF013, 0x1314, DEVICE_KIND_CAMERA, 0, g_cameraPath, 13, 0}), m_paced(paced)
    {
    }
    int Read(uint8_t* buffer, int length) override
    {
        const int got = CDeviceCam::Read(buffer, length);
        if (got == kRecordLen) ++records;
        return got;
    }
    // Valid while the device is open.
    BenchCamera* camera = nullptr;
    std::atomic<long> records{0};

protected:
    CCameraBase* CreateCamera() override { return camera = new BenchCamera(m_paced); }

private:
    const bool m_paced;
};

// The handler, with its thread's CPU clock and kernel thread id.
class ThreadNyWork : public CQVBoardWorkNY {
public:
    explicit ThreadNyWork(CDeviceBase* device)
    {
        Init(device);
        delete m_pMouse;
        m_pMouse = new RecordingMouse(wxT("QVBoardWorkNY"));
        m_pMouse->LoadSettings();
    }
    std::atomic<bool> started{false};
    clockid_t cpuClock{};
    pid_t tid = 0;

protected:
    ExitCode Entry() override
    {
        pthread_getcpuclockid(pthread_self(), &cpuClock);
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        started = true;
        return CQVBoardWorkNY::Entry();
    }
};

double ThreadCpuSeconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The thread's voluntary context switches: each one a wait that ended.
long VoluntarySwitches(pid_t tid)
{
    FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long n = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
    std::fclose(f);
    return n;
}

// The handler's thread for a second with no pen in view, over the real camera device: its share
// of one core and its wake-ups per second; then how long its stop takes (Delete, the join) and its
// whole end (the release with the device's closing pause).
void BM_NyIdleThread(benchmark::State& state)
{
    StoreCalibration(9);
    double share = 0, wakeups = 0, stopMs = 0, endMs = 0;
    for (auto _ : state) {
        auto* device = new BenchCameraDevice(false);
        if (!device->Open()) {
            state.SkipWithError("the camera device did not open");
            delete device;
            break;
        }
        auto* work = new ThreadNyWork(device);
        work->Run();
        while (!work->started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double cpu0 = ThreadCpuSeconds(work->cpuClock);
        const long switches0 = VoluntarySwitches(work->tid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu = ThreadCpuSeconds(work->cpuClock) - cpu0;
        const long switches = VoluntarySwitches(work->tid) - switches0;
        const auto t1 = std::chrono::steady_clock::now();
        const double wall = std::chrono::duration<double>(t1 - t0).count();
        share = cpu / wall;
        wakeups = switches / wall;
        work->Delete();
        const auto t2 = std::chrono::steady_clock::now();
        delete work;
        const auto t3 = std::chrono::steady_clock::now();
        stopMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
        endMs = std::chrono::duration<double, std::milli>(t3 - t1).count();
    }
    state.counters["core%"] = share * 100;
    state.counters["wakeups/s"] = wakeups;
    state.counters["stop_ms"] = stopMs;
    state.counters["end_ms"] = endMs;
}
BENCHMARK(BM_NyIdleThread)->Iterations(1)->Unit(benchmark::kMillisecond);

// From a frame with a pen's spot reaching the detection to the handler's read returning its
// record: the detection of one frame and the handler's wake-up, per frame.
void BM_NyFrameToRecord(benchmark::State& state)
{
    StoreCalibration(9);
    auto* device = new BenchCameraDevice(true);
    if (!device->Open()) {
        state.SkipWithError("the camera device did not open");
        delete device;
        return;
    }
    auto* work = new ThreadNyWork(device);
    work->Run();
    // Until the detection has calibrated and sees the spot.
    bool asking = true;
    while (asking && device->records == 0) {
        asking = device->camera->AwaitWaiting();
        if (asking) device->camera->Give();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto _ : state) {
        const long before = device->records;
        if (!asking || !device->camera->AwaitWaiting()) {
            state.SkipWithError("the detection did not ask for a frame");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        device->camera->Give();
        while (device->records == before) std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    work->Delete();
    delete work;
}
BENCHMARK(BM_NyFrameToRecord)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

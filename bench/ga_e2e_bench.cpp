// End to end: the installed QVBoardSVD working an emulated GA board (HID, and behind the serial
// bridge) in a sandbox of its own. Measures, report by report, the time from the board's report
// to the pointer motion that a second X client sees, beside what the emulated device alone costs
// to carry one report from the board to a reader in the same run; and the service's CPU time per
// 1,000 reports beside that of the least program that does the same work (ga_e2e_reader), both
// run the same way in the same emulation.
//
// Run the program itself: it stages the install tree of its build and runs again inside the
// sandbox under umockdev-wrapper. The CPU figures move by a few per cent from run to run on a busy
// machine: --benchmark_repetitions=N gives their spread.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedSession.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// The service working an emulated GA board of this kind, with no long press while the pen moves
// to and fro, and beside it in the same emulation a second board of ids the service ignores.
struct BesideBoard {
    qvwb::EmulatedSession session;
    std::unique_ptr<Board> other;  // goes before the session's emulation

    bool Start(Board::Kind kind, std::string* error)
    {
        qvwb::SessionOptions options;
        options.kind = kind;
        options.limitCount = 0;
        if (!session.Start(options, error)) return false;
        other.reset(new Board(session.Testbed(), kind, "1-4"));
        other->SetIds("1234", "5678");
        if (other->Plug()) return true;
        *error = "second board";
        return false;
    }
};

// Interleaved, report by report: (1) the emulated device alone, a report from the board side to
// a reader that polls and reads the device node as the service's device layer does (a second
// board, of ids the service ignores); (2) a report of the worked board to the pointer motion that
// a second X client sees, the pen alternating between two far points so that every report moves
// the pointer.
void BM_ReportToPointerMotion(benchmark::State& state)
{
    const Board::Kind kind = state.range(0) == 0 ? Board::HID : Board::BRIDGE;
    BesideBoard bench;
    std::string error;
    if (!bench.Start(kind, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    qvwb::EmulatedSession& session = bench.session;
    Board& board = session.Board();
    qvwb::PointerWatch& watch = session.Watch();
    Board& other = *bench.other;
    const int fd = open(other.DevNode().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("open the emulated node");
        return;
    }
    const Bytes a = qvboards::GaReport(0x51, 800, 800);
    const Bytes b = qvboards::GaReport(0x51, 3200, 3200);
    const size_t len = a.size() + (kind == Board::HID ? 2 : 0);
    uint8_t buf[64];
    auto deliver = [&]() -> double {
        const auto t0 = steady_clock::now();
        other.SendReport(a);
        size_t got = 0;
        while (got < len) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 500) <= 0) return -1;
            const ssize_t k = read(fd, buf + got, len - got);
            if (k <= 0) return -1;
            got += static_cast<size_t>(k);
        }
        return duration<double, std::micro>(steady_clock::now() - t0).count();
    };

    // Warm up: the touch starts, the first motions go by.
    for (int i = 0; i < 20; ++i) {
        board.SendReport(i % 2 ? a : b);
        watch.WaitMotion(milliseconds(200));
        deliver();
    }
    std::vector<double> e2e, device;
    long n = 0, lost = 0;
    for (auto _ : state) {
        const double d = deliver();
        if (d >= 0) device.push_back(d);
        const auto t0 = steady_clock::now();
        board.SendReport(n % 2 ? a : b);
        const bool seen = watch.WaitMotion(milliseconds(500));
        const double us = duration<double, std::micro>(steady_clock::now() - t0).count();
        ++n;
        if (!seen) {
            ++lost;
            state.SetIterationTime(0.5);
            continue;
        }
        e2e.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    board.SendReport(qvboards::GaReport(0x61, 800, 800));
    close(fd);
    state.counters["e2e_p50_us"] = Percentile(e2e, 0.50);
    state.counters["e2e_p99_us"] = Percentile(e2e, 0.99);
    state.counters["device_p50_us"] = Percentile(device, 0.50);
    state.counters["device_p99_us"] = Percentile(device, 0.99);
    state.counters["added_p50_us"] = Percentile(e2e, 0.50) - Percentile(device, 0.50);
    state.counters["added_p99_us"] = Percentile(e2e, 0.99) - Percentile(device, 0.99);
    state.counters["lost"] = static_cast<double>(lost);
}

// CPU time of a process so far, in microseconds (all its threads, those that ended included).
double CpuUs(clockid_t clock)
{
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1;
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// The service's CPU time per report beside the minimal reader's. The reader runs as a child of
// this program as the service does, under the same emulation, on a second board (of ids the
// service ignores); both boards get the same reports at the same moments, one every interval. A
// run is a stroke of n reports to and fro between two far points and a pen-up, and ends when both
// have worked the pen-up (the service's button release is seen, the reader counts the stroke). A
// run's CPU time is start-up of the stroke, n reports and the idle wait for the end; the slope
// between a short and a long run leaves the reports alone. Each iteration is one such pair; the
// figures are the medians over the iterations, the ratio's spread beside them.
void BM_ServiceBesideReader(benchmark::State& state)
{
    const Board::Kind kind = state.range(0) == 0 ? Board::HID : Board::BRIDGE;
    const microseconds interval(state.range(1));
    const int shortRun = 300, longRun = 1500;
    BesideBoard bench;
    std::string error;
    if (!bench.Start(kind, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    qvwb::EmulatedSession& session = bench.session;
    Board& board = session.Board();
    qvwb::PointerWatch& watch = session.Watch();
    Board& other = *bench.other;
    qvtest::Child reader;
    if (!reader.Start({QV_BENCH_READER, other.DevNode(), kind == Board::HID ? "hid" : "bridge"}) ||
        !reader.WaitForOutput("ready\n", milliseconds(5000))) {
        state.SkipWithError(("the reader did not start: " + reader.Output()).c_str());
        return;
    }
    clockid_t serviceClock, readerClock;
    if (clock_getcpuclockid(session.Service().Pid(), &serviceClock) != 0 ||
        clock_getcpuclockid(reader.Pid(), &readerClock) != 0) {
        state.SkipWithError("no CPU clock of the children");
        return;
    }
    const Bytes a = qvboards::GaReport(0x51, 800, 800);
    const Bytes b = qvboards::GaReport(0x51, 3200, 3200);
    const Bytes up = qvboards::GaReport(0x61, 800, 800);

    // One stroke of n reports; the CPU time each child spent on it, or false.
    auto run = [&](int n, double* serviceUs, double* readerUs) -> bool {
        const int releases = watch.Releases(1);
        const size_t seen = reader.Output().size();
        const double s0 = CpuUs(serviceClock), r0 = CpuUs(readerClock);
        auto next = steady_clock::now();
        for (int i = 0; i < n; ++i) {
            next += interval;
            std::this_thread::sleep_until(next);
            const Bytes& report = i % 2 ? a : b;
            // Taking turns at being first: the emulation answers one reader at a time.
            Board& first = i % 2 ? board : other;
            Board& second = i % 2 ? other : board;
            first.SendReport(report);
            second.SendReport(report);
            if (i % 64 == 63) watch.Drain();  // the pointer's events must not pile up
        }
        board.SendReport(up);
        other.SendReport(up);
        const std::string counted = "up " + std::to_string(n) + "\n";
        const bool ended = qvtest::WaitUntil(
            [&] { return watch.Releases(1) > releases && reader.Output().find("up ", seen) != std::string::npos; },
            milliseconds(5000));
        if (!ended || reader.Output().find(counted, seen) == std::string::npos) return false;
        *serviceUs = CpuUs(serviceClock) - s0;
        *readerUs = CpuUs(readerClock) - r0;
        return true;
    };

    double s, r;
    if (!run(100, &s, &r)) {  // warm-up
        state.SkipWithError("the warm-up stroke did not end in both");
        return;
    }
    std::vector<double> service, minimal, ratio;
    for (auto _ : state) {
        const auto t0 = steady_clock::now();
        double s1, r1, s2, r2;
        // Every other pair the long run goes first, so that a drift of the machine's load weighs
        // on both alike.
        const bool longFirst = service.size() % 2 == 1;
        const bool ok = longFirst ? run(longRun, &s2, &r2) && run(shortRun, &s1, &r1)
                                  : run(shortRun, &s1, &r1) && run(longRun, &s2, &r2);
        if (!ok) {
            state.SkipWithError("a stroke did not end in both (reports lost?)");
            return;
        }
        state.SetIterationTime(duration<double>(steady_clock::now() - t0).count());
        service.push_back((s2 - s1) / (longRun - shortRun));
        minimal.push_back((r2 - r1) / (longRun - shortRun));
        ratio.push_back(service.back() / minimal.back());
    }
    // Microseconds per report are milliseconds per 1,000 reports.
    state.counters["service_cpu_ms_per_1000"] = Percentile(service, 0.5);
    state.counters["reader_cpu_ms_per_1000"] = Percentile(minimal, 0.5);
    state.counters["service_to_reader"] = Percentile(ratio, 0.5);
    state.counters["ratio_min"] = Percentile(ratio, 0);
    state.counters["ratio_max"] = Percentile(ratio, 1);
}

}  // namespace

BENCHMARK(BM_ReportToPointerMotion)->Arg(0)->Arg(1)->ArgName("bridge")->Iterations(5000)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceBesideReader)->Args({0, 1000})->Args({1, 1000})->ArgNames({"bridge", "interval_us"})
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (!getenv("QV_SANDBOX")) {
        const std::string stage = std::string(QV_BENCH_BINARY_DIR) + "/stage";
        const std::string cmd = std::string(QV_BENCH_SOURCE_DIR) + "/tests/harness/stage.sh '" + QV_BENCH_BINARY_DIR +
                                "' '" + stage + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "could not stage the install tree\n");
            return 1;
        }
        qvwb::ReexecInSandbox(argc, argv, stage + QV_INSTALL_DIR, QV_INSTALL_DIR,
                              std::string(QV_BENCH_SOURCE_DIR) + "/tests/harness/sandbox-run.sh");
        std::fprintf(stderr, "could not enter the sandbox\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

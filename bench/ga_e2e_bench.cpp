// End to end: the installed QVBoardSVD working an emulated GA board (HID, and behind the serial
// bridge) in a sandbox of its own. Measures, report by report, the time from the board's report
// to the pointer motion that a second X client sees, beside what the emulated device alone costs
// to carry one report from the board to a reader in the same run, and the service's CPU time per
// 1,000 reports.
//
// Run the program itself: it stages the install tree of its build and runs again inside the
// sandbox under umockdev-wrapper.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// Interleaved, report by report: (1) the emulated device alone, a report from the board side to
// a reader that polls and reads the device node as the service's device layer does (a second
// board, of ids the service ignores); (2) a report of the worked board to the pointer motion that
// a second X client sees, the pen alternating between two far points so that every report moves
// the pointer. The service's CPU time is read before and after.
void BM_ReportToPointerMotion(benchmark::State& state)
{
    const Board::Kind kind = state.range(0) == 0 ? Board::HID : Board::BRIDGE;
    qvwb::EmulatedSession session;
    std::string error;
    qvwb::SessionOptions options;
    options.kind = kind;
    options.limitCount = 0;  // no long press while the pen moves to and fro
    if (!session.Start(options, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Board& board = session.Board();
    qvwb::PointerWatch& watch = session.Watch();

    Board other(session.Testbed(), kind, "1-4");
    other.SetIds("1234", "5678");
    if (!other.Plug()) {
        state.SkipWithError("second board");
        return;
    }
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
    const long long cpu0 = session.ServiceCpuUs();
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
    const long long cpu1 = session.ServiceCpuUs();
    board.SendReport(qvboards::GaReport(0x61, 800, 800));
    close(fd);
    state.counters["e2e_p50_us"] = Percentile(e2e, 0.50);
    state.counters["e2e_p99_us"] = Percentile(e2e, 0.99);
    state.counters["device_p50_us"] = Percentile(device, 0.50);
    state.counters["device_p99_us"] = Percentile(device, 0.99);
    state.counters["added_p50_us"] = Percentile(e2e, 0.50) - Percentile(device, 0.50);
    state.counters["added_p99_us"] = Percentile(e2e, 0.99) - Percentile(device, 0.99);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["service_cpu_ms_per_1000"] = n ? (cpu1 - cpu0) / 1000.0 * 1000.0 / n : 0;
}

}  // namespace

BENCHMARK(BM_ReportToPointerMotion)->Arg(0)->Arg(1)->ArgName("bridge")->Iterations(5000)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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

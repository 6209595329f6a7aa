// Cost of one report through the HID and serial devices, over a library that answers at once:
// what the devices add to every read and write of a worked board.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "Cp210xHid.h"
#include "DeviceCom.h"
#include "DeviceHid.h"

namespace {
int g_handle;
// A GA report with its check byte, behind the HID report header.
const unsigned char kReport[10] = {0x02, 0x08, 0xEE, 1, 2, 3, 4, 5, 6, 0xE9};
}  // namespace

extern "C" {
hid_device* hid_open(unsigned short, unsigned short, const wchar_t*) { return reinterpret_cast<hid_device*>(&g_handle); }
int hid_read_timeout(hid_device*, unsigned char* data, size_t length, int)
{
    std::memcpy(data, kReport, length < sizeof kReport ? length : sizeof kReport);
    return static_cast<int>(length);
}
int hid_write(hid_device*, const unsigned char*, size_t length) { return static_cast<int>(length); }
void hid_close(hid_device*) {}
cp210x_device* cp210x_open(unsigned short, unsigned short, int) { return reinterpret_cast<cp210x_device*>(&g_handle); }
int cp210x_set_IFC(cp210x_device*, int) { return 0; }
int cp210x_get_termios(cp210x_device*, uint32_t* flags)
{
    *flags = 0;
    return 0;
}
int cp210x_set_termios(cp210x_device*, uint32_t, unsigned int) { return 0; }
int cp210x_read(cp210x_device*, unsigned char* data, int length)
{
    // The report's bytes, as a stream without end.
    static int at = 0;
    for (int i = 0; i < length; ++i, at = (at + 1) % 8) data[i] = kReport[2 + at];
    return length;
}
int cp210x_write(cp210x_device*, const unsigned char*, int length) { return length; }
void cp210x_close(cp210x_device*) {}
}

namespace {

DeviceInfo Info(int kind)
{
    static char path[] = "/devices/1-1/1-1:1.0";
    DeviceInfo info = {};
    info.kind = kind;
    info.path = path;
    info.boardType = 0;
    info.baud = 19200;
    return info;
}

void BM_HidRead8(benchmark::State& state)
{
    CDeviceHid dev(Info(DEVICE_KIND_HID));
    dev.Open();
    dev.Configure();
    uint8_t buf[8];
    for (auto _ : state) benchmark::DoNotOptimize(dev.Read(buf, 8));
    dev.Close();
}
BENCHMARK(BM_HidRead8);

void BM_HidWrite8(benchmark::State& state)
{
    CDeviceHid dev(Info(DEVICE_KIND_HID));
    dev.Open();
    dev.Configure();
    const uint8_t buf[8] = {0xCE};
    for (auto _ : state) benchmark::DoNotOptimize(dev.Write(buf, 8));
    dev.Close();
}
BENCHMARK(BM_HidWrite8);

void BM_ComRead8(benchmark::State& state)
{
    CDeviceCom dev(Info(DEVICE_KIND_SERIAL));
    dev.Open();
    dev.Configure();
    uint8_t buf[8];
    for (auto _ : state) benchmark::DoNotOptimize(dev.Read(buf, 8));
    dev.Close();
}
BENCHMARK(BM_ComRead8);

// The same read with the pen boards' report rule: reports reassembled from the stream.
void BM_ComReadFramed8(benchmark::State& state)
{
    CDeviceCom dev(Info(DEVICE_KIND_SERIAL));
    dev.Open();
    dev.Configure();
    dev.SetReportFrame(EightByteFrame());
    uint8_t buf[8];
    for (auto _ : state) benchmark::DoNotOptimize(dev.Read(buf, 8));
    dev.Close();
}
BENCHMARK(BM_ComReadFramed8);

// Reassembly alone: a stream of reports in step, and one with a stray byte in front of every
// report (the worst case: each report is found out of step).
void BM_FramerTake(benchmark::State& state)
{
    const bool stray = state.range(0) != 0;
    CReportFramer framer;
    framer.SetFrame(EightByteFrame());
    uint8_t stream[9] = {0x3C};
    std::memcpy(stream + 1, kReport + 2, 8);
    const uint8_t* begin = stray ? stream : stream + 1;
    const int size = stray ? 9 : 8;
    int at = 0;
    uint8_t report[8];
    for (auto _ : state) {
        while (!framer.Take(report)) {
            uint8_t chunk[CReportFramer::kMaxLength + 1];
            const int n = framer.Missing();
            for (int i = 0; i < n; ++i, at = (at + 1) % size) chunk[i] = begin[at];
            framer.Append(chunk, n);
        }
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_FramerTake)->Arg(0)->Arg(1);

}  // namespace

// The serial bridge's byte stream as the device layer reassembles it: the reads of the bridge
// cut the input anywhere (each read of the bridge gives at most what the input's next length
// byte says), and the device hands out whole reports by the handler's framing rule.
//
// Input: byte 0 picks the framing rule (a built family's, or a rule of another length); then
// the stream: runs of a length byte and that many bytes, a length byte of 0 being a pause.
#include <wx/init.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "BoardFamily.h"
#include "DeviceCom.h"
#include "FuzzSupport.h"
#include "QVBoardWorkBase.h"
#include "ReportFrame.h"
#include "Cp210xHid.h"

namespace {

qvfuzz::Input* g_stream = nullptr;
size_t g_chunkLeft = 0;

bool AnyByteCheck(const uint8_t* report, int length)
{
    return length > 0 && (report[0] & 0x80) != 0;
}

}  // namespace

// The bridge, served from the input.
extern "C" {
struct cp210x_device {
    int unused;
};
cp210x_device* cp210x_open(unsigned short, unsigned short, int)
{
    static cp210x_device device;
    return &device;
}
int cp210x_path(unsigned short, unsigned short, int, char* node, size_t size)
{
    if (size > 0) node[0] = 0;
    return -1;
}
int cp210x_set_IFC(cp210x_device*, int)
{
    return 0;
}
int cp210x_get_termios(cp210x_device*, uint32_t* cflag)
{
    *cflag = 0;
    return 0;
}
int cp210x_set_termios(cp210x_device*, uint32_t, unsigned int)
{
    return 0;
}
int cp210x_read(cp210x_device*, unsigned char* buffer, int length)
{
    if (length <= 0) return 0;
    while (g_chunkLeft == 0) {
        if (g_stream->Empty()) return -1;
        g_chunkLeft = g_stream->Byte();
        if (g_chunkLeft == 0) return 0;  // the stream pauses: the read times out
    }
    const size_t want = static_cast<size_t>(length) < g_chunkLeft ? static_cast<size_t>(length) : g_chunkLeft;
    const std::string b = g_stream->Bytes(want);
    if (b.empty()) return -1;
    std::memcpy(buffer, b.data(), b.size());
    g_chunkLeft -= b.size();
    return static_cast<int>(b.size());
}
int cp210x_write(cp210x_device*, const unsigned char*, int length)
{
    return length;
}
void cp210x_close(cp210x_device*) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool init = wxInitialize();
    if (!init) std::abort();
    if (size < 1) return 0;
    static const std::vector<ReportFrame> frames = [] {
        std::vector<ReportFrame> f;
        int count = 0;
        const BoardFamily* rows = BoardFamilies(&count);
        for (int i = 0; i < count; ++i) {
            if (!rows[i].create) continue;
            CQVBoardWorkBase* work = rows[i].create(rows[i]);
            f.push_back(work->GetReportFrame());
            delete work;
        }
        f.push_back(EightByteFrame());
        f.push_back(ReportFrame{1, &AnyByteCheck});
        f.push_back(ReportFrame{CReportFramer::kMaxLength, &AnyByteCheck});
        f.push_back(ReportFrame{CReportFramer::kMaxLength + 1, &AnyByteCheck});
        f.push_back(ReportFrame{});
        return f;
    }();
    const ReportFrame frame = frames[data[0] % frames.size()];
    qvfuzz::Input stream(data + 1, size - 1);
    g_stream = &stream;
    g_chunkLeft = 0;

    CDeviceCom device(DeviceInfo{0xEA60, 0x10C4, DEVICE_KIND_SERIAL, 19200, const_cast<char*>("/dev/ttyUSB0"), 0, 0});
    if (device.Open() && device.Configure()) {
        device.SetReportFrame(frame);
        const int length = frame.length > 0 ? frame.length : 8;
        std::vector<uint8_t> report(static_cast<size_t>(length) + 16);
        for (int failures = 0; failures < 4;) {
            const int n = device.Read(report.data(), length);
            if (n < 0) ++failures;
            if (n == length && frame.IsSet() && frame.length <= CReportFramer::kMaxLength &&
                !frame.check(report.data(), length))
                __builtin_trap();  // a whole report handed out must pass the rule
        }
        device.Close();
    }
    g_stream = nullptr;
    return 0;
}

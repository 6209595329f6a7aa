// The service's surroundings for the fuzz targets that run its code: a host and a pointer control
// that record, a clock whose sleeps take no time, and a device that serves a script of reads.
#pragma once

#include <wx/init.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "DeviceBase.h"
#include "FuzzSupport.h"
#include "ScreenSize.h"
#include "recording.h"

namespace qvfuzz {

// Once per process: the toolkit's base, the working folder, a 1024 x 768 screen without asking
// an X server, and the recording host and the fake clock installed.
void EnterService();
qvtest::RecordingHost& Host();
qvtest::FakeClock& Clock();

// A board whose reads come from a function (the script) and whose writes are counted.
class ScriptDevice : public CDeviceBase {
public:
    using ReadFn = std::function<int(uint8_t* buffer, int length)>;

    ScriptDevice(int boardType, bool handKeys, ReadFn read)
        : CDeviceBase(DeviceInfo{0x1000, 0x1314, DEVICE_KIND_HID, 0, const_cast<char*>("/dev/hidraw0"), boardType, 0}),
          m_read(std::move(read))
    {
        m_handKeys = handKeys;
        m_bReady = true;
    }
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override {}
    int Read(uint8_t* buffer, int length) override { return m_read(buffer, length); }
    int ReadRaw(uint8_t* buffer, int length) override { return m_read(buffer, length); }
    int Write(const uint8_t*, int length) override { return ++writes, length; }
    int WriteRaw(const uint8_t*, int length) override { return ++writes, length; }

    std::atomic<int> writes{0};

private:
    ReadFn m_read;
};

}  // namespace qvfuzz

// A board attached as a USB HID device.
#pragma once

#include "Cp210xHid.h"
#include "DeviceBase.h"

class CDeviceHid : public CDeviceBase {
public:
    // The longest Read or Write: the 50-byte report buffer less its two header bytes.
    static const int kMaxData = 48;

    explicit CDeviceHid(const DeviceInfo& info);

    bool Open() override;
    bool Configure() override;
    void Close() override;
    // Reads one report of length + 2 bytes and hands back its bytes from the third on: length,
    // or the library's short count unchanged (0 on time-out, -1 on failure); -1 above kMaxData.
    int Read(uint8_t* buffer, int length) override;
    // Writes the two header bytes and the data: the library's result minus 2; -1 above kMaxData.
    int Write(const uint8_t* buffer, int length) override;
    int ReadRaw(uint8_t* buffer, int length) override;
    int WriteRaw(const uint8_t* buffer, int length) override;

private:
    bool Usable() const { return m_handle && m_bReady; }
    void RecordOpenFailure();

    hid_device* m_handle;
    uint8_t m_reportHeader[2];
};

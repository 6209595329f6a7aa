// A board behind a CP210x USB-to-serial bridge.
#pragma once

#include "Cp210xHid.h"
#include "DeviceBase.h"

class CDeviceCom : public CDeviceBase {
public:
    // Control-flag bits Configure keeps, and those it sets (Linux c_cflag layout): character size,
    // stop bits, receiver, parity, local line and hardware flow control are cleared, then 8 data
    // bits, receiver enabled and local line set.
    static const uint32_t kKeepFlags = 0x7FFFF40F;
    static const uint32_t kSetFlags = 0x8B0;

    explicit CDeviceCom(const DeviceInfo& info);

    bool Open() override;
    bool Configure() override;
    void Close() override;
    // With a report rule set and a read of its length: one whole report, or fewer bytes (the
    // count of those kept for the next read) when none completed within the time-out. Bytes out
    // of step with the reports are skipped. Otherwise the library's read as it is.
    int Read(uint8_t* buffer, int length) override;
    int Write(const uint8_t* buffer, int length) override;
    void SetReportFrame(const ReportFrame& frame) override;

private:
    bool Usable() const { return m_handle && m_bReady; }

    cp210x_device* m_handle;
    CReportFramer m_framer;
};

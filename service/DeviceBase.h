// Board device interface: every board, whatever its connection, is opened, configured, identified,
// read and written through a CDeviceBase.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ReportFrame.h"

enum DeviceKind {
    DEVICE_KIND_HID = 1,
    DEVICE_KIND_SERIAL = 2,
    DEVICE_KIND_CAMERA = 3,
};

// Board-type placeholders of a device-table entry, replaced by identification.
enum {
    BOARD_QUERY_A = 21,
    BOARD_QUERY_B = 22,
    BOARD_QUERY_C = 23,
};

// One entry of the supported-device table and the identity of a matched device.
struct DeviceInfo {
    int productId;
    int vendorId;
    int kind;
    int baud;
    char* path;  // null in a table entry; the matched device's path otherwise
    int boardType;
    int reserved;
};

// An identification reply: its first byte names a family and its second a pen-tray flag.
bool IsIdentifyReply(const uint8_t* reply);

class CDeviceBase {
public:
    // kind 1: CDeviceHid, 2: CDeviceCom, 3: CDeviceCam; anything else null. The caller owns it.
    static CDeviceBase* Create(const DeviceInfo& info);

    explicit CDeviceBase(const DeviceInfo& info);
    virtual ~CDeviceBase();
    CDeviceBase(const CDeviceBase&) = delete;
    CDeviceBase& operator=(const CDeviceBase&) = delete;

    virtual bool Open() = 0;
    virtual bool Configure() = 0;
    virtual void Close() = 0;
    virtual int Read(uint8_t* buffer, int length) = 0;
    virtual int Write(const uint8_t* buffer, int length) = 0;
    virtual int ReadRaw(uint8_t* buffer, int length);
    virtual int WriteRaw(const uint8_t* buffer, int length);
    // Writes the eight-byte query CE 00 00 00 00 00 00 00.
    virtual int SendStartCommand();
    // True when info's path equals this device's path (exact comparison).
    virtual bool IsDevice(const DeviceInfo* info);
    // Resolves a placeholder board type from the board's reply and reads the pen-tray key flag.
    virtual bool IdentifyBoard();
    virtual void SetWorkRect(int xMax, int xMin, int yMin, int yMax);
    // The reader is being stopped: a read that waits for data returns at once, and later reads do
    // not wait. Any thread. The base does nothing (its reads end by their own time-out).
    virtual void CancelReads() {}
    // The handler's report rule. A device whose reads can cut a stream anywhere (the serial
    // bridge) reassembles whole reports by it; the base ignores it (a HID read is one report).
    virtual void SetReportFrame(const ReportFrame& frame);

    // Identification gives up, as after a failed read, once *flag holds (checked before every
    // query); null, the default, never. The flag must outlive the identification.
    void SetAbortFlag(const std::atomic<bool>* flag) { m_pAbort = flag; }
    const std::atomic<bool>* AbortFlag() const { return m_pAbort; }

    // Why the last Open failed: the device node it tried (empty when none was found) and the
    // system error (0 when unknown).
    const std::string& OpenFailedNode() const { return m_openNode; }
    int OpenFailedError() const { return m_openError; }

    bool HasHandKeys() const { return m_handKeys; }
    bool IsReady() const { return m_bReady; }
    int BoardType() const { return m_info.boardType; }
    const char* Path() const { return m_info.path; }
    const DeviceInfo& Info() const { return m_info; }
    int Timeout() const { return m_timeout; }

protected:
    bool m_handKeys;
    bool m_bReady;
    DeviceInfo m_info;
    int m_timeout;
    const std::atomic<bool>* m_pAbort = nullptr;
    std::string m_openNode;
    int m_openError = 0;
};

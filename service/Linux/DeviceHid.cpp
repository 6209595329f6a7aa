/*
 * Drives a board as a HID device through the hid_ calls. Open finds it by vendor and product id
 * and, on failure, records which node failed and why; Configure marks it ready and picks the two
 * header bytes Write puts before each report. Read and Write carry up to kMaxData bytes behind
 * that header, while ReadRaw and WriteRaw pass buffers through unchanged; all four give -1 until
 * the device is both open and configured.
 */
#include "DeviceHid.h"

#include <wx/log.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BoardFamily.h"

namespace {
const int kHeaderLen = 2;
// 50 bytes: the largest data plus the two header bytes.
const int kReportBufLen = CDeviceHid::kMaxData + kHeaderLen;
}  // namespace

CDeviceHid::CDeviceHid(const DeviceInfo& info) : CDeviceBase(info), m_handle(nullptr), m_reportHeader{0, 0}
{
    m_timeout = 500;
}

bool CDeviceHid::Open()
{
    std::printf("in Open CDeviceHid::Open()\n");
    m_handle = hid_open(static_cast<unsigned short>(m_info.vendorId), static_cast<unsigned short>(m_info.productId),
                        nullptr);
    if (!m_handle) {
        wxLogError(wxT("open hid device failed!"));
        RecordOpenFailure();
    }
    std::printf("out Open CDeviceHid::Open()\n");
    std::fflush(stdout);
    return m_handle != nullptr;
}

void CDeviceHid::RecordOpenFailure()
{
    // The library tells no error number: find the node it would have opened and try it.
    m_openNode.clear();
    // ENODEV stays when no device with these ids is listed.
    m_openError = ENODEV;
    hid_device_info* list =
        hid_enumerate(static_cast<unsigned short>(m_info.vendorId), static_cast<unsigned short>(m_info.productId));
    if (list && list->path) {
        m_openNode = list->path;
        // Opened only to learn the error number; a success closes it at once and leaves 0.
        const int fd = open(list->path, O_RDWR | O_CLOEXEC | O_NOCTTY);
        m_openError = fd < 0 ? errno : 0;
        if (fd >= 0) close(fd);
    }
    hid_free_enumeration(list);
}

bool CDeviceHid::Configure()
{
    m_bReady = true;
    // The header of the board type as the table gives it now, before identification replaces a
    // placeholder; those without one write only through WriteRaw.
    if (const BoardFamily* row = BoardFamilyOf(m_info.boardType)) {
        // A board type missing from the table keeps the header it had, {0, 0} from the
        // constructor.
        m_reportHeader[0] = row->hidHeader[0];
        m_reportHeader[1] = row->hidHeader[1];
    }
    return true;
}

void CDeviceHid::Close()
{
    m_bReady = false;
    if (m_handle) {
        hid_close(m_handle);
        m_handle = nullptr;
        std::printf("[Server]close hid successfully!\n");
        std::fflush(stdout);
    }
}

int CDeviceHid::Read(uint8_t* buffer, int length)
{
    if (!Usable() || length < 0 || length > kMaxData) return -1;
    uint8_t report[kReportBufLen];
    std::memset(report, 0, sizeof report);
    int n = hid_read_timeout(m_handle, report, static_cast<size_t>(length + kHeaderLen), m_timeout);
    // A time-out (0), a failure (-1) or a short report hands its count back unchanged and leaves
    // buffer untouched. Example: length 8 asks for 10 bytes; 10 received copies bytes 2 to 9.
    if (n < length + kHeaderLen) return n;
    std::memcpy(buffer, report + kHeaderLen, static_cast<size_t>(length));
    return length;
}

int CDeviceHid::Write(const uint8_t* buffer, int length)
{
    if (!Usable() || length < 0 || length > kMaxData) return -1;
    // One buffer per call: the main thread and the work thread may both write.
    uint8_t report[kReportBufLen];
    report[0] = m_reportHeader[0];
    report[1] = m_reportHeader[1];
    std::memcpy(report + kHeaderLen, buffer, static_cast<size_t>(length));
    // A library failure of -1 comes back as -3; a full write of length + 2 bytes gives length.
    return hid_write(m_handle, report, static_cast<size_t>(length + kHeaderLen)) - kHeaderLen;
}

int CDeviceHid::ReadRaw(uint8_t* buffer, int length)
{
    if (!Usable() || length < 0) return -1;
    return hid_read_timeout(m_handle, buffer, static_cast<size_t>(length), m_timeout);
}

int CDeviceHid::WriteRaw(const uint8_t* buffer, int length)
{
    if (!Usable() || length < 0) return -1;
    return hid_write(m_handle, buffer, static_cast<size_t>(length));
}

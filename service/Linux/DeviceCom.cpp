/*
 * Drives a board through the cp210x library. Open finds the bridge by vendor and product id, and
 * Configure sets its line flags and baud and marks it ready; Read and Write work only while both
 * hold. With a report rule set, Read builds whole reports from the byte stream through
 * CReportFramer, which keeps partial bytes between reads until Close clears them.
 */
#include "DeviceCom.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

CDeviceCom::CDeviceCom(const DeviceInfo& info) : CDeviceBase(info), m_handle(nullptr)
{
    // In milliseconds: how long a stream out of step with the reports may run before Read hands
    // back what it has.
    m_timeout = 500;
}

bool CDeviceCom::Open()
{
    const unsigned short vid = static_cast<unsigned short>(m_info.vendorId);
    const unsigned short pid = static_cast<unsigned short>(m_info.productId);
    // Cleared first, so the number kept below comes from this open and not from an earlier call.
    errno = 0;
    m_handle = cp210x_open(vid, pid, 0);
    if (!m_handle) {
        m_openError = errno;
        char node[256];
        // A failed open also looks up the node these ids map to; an empty name means that lookup
        // failed too.
        m_openNode = cp210x_path(vid, pid, 0, node, sizeof node) == 0 ? node : "";
    }
    return m_handle != nullptr;
}

bool CDeviceCom::Configure()
{
    cp210x_set_IFC(m_handle, 1);
    uint32_t flags = 0;
    cp210x_get_termios(m_handle, &flags);
    // The bits kKeepFlags clears are dropped from what the bridge reported, then kSetFlags' bits
    // are added; Configure reports true in every case.
    flags = (flags & kKeepFlags) | kSetFlags;
    cp210x_set_termios(m_handle, flags, static_cast<unsigned int>(m_info.baud));
    m_bReady = true;
    return true;
}

void CDeviceCom::Close()
{
    m_bReady = false;
    m_framer.Clear();
    if (m_handle) {
        cp210x_close(m_handle);
        m_handle = nullptr;
        std::printf("[Server].........com closed!\n");
        std::fflush(stdout);
    }
}

int CDeviceCom::Read(uint8_t* buffer, int length)
{
    if (!Usable()) {
        std::printf("[Server]can not read:com not open or init\n");
        std::fflush(stdout);
        return -2;
    }
    // Without a rule, or for a read of another length, bytes pass straight through.
    if (!m_framer.IsSet() || length != m_framer.Frame().length) return cp210x_read(m_handle, buffer, length);

    // A stream of bytes that never forms a report still ends the read about when its time-out
    // would have (looked at only once the stream is out of step).
    std::chrono::steady_clock::time_point deadline;
    bool resyncing = false;
    for (;;) {
        if (m_framer.Take(buffer)) return length;
        uint8_t chunk[CReportFramer::kMaxLength + 1];
        // Only what the framer still lacks is asked for, so a count below that means the stream
        // paused.
        const int want = m_framer.Missing();
        const int n = cp210x_read(m_handle, chunk, want);
        if (n < 0) {
            m_framer.Clear();
            return n;
        }
        m_framer.Append(chunk, n);
        if (m_framer.Take(buffer)) return length;
        // A full chunk that still makes no report means the framer is skipping bytes out of step;
        // only from then on does the time-out count.
        if (!resyncing && n == want) {
            resyncing = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeout);
        }
        if (n < want || std::chrono::steady_clock::now() >= deadline) {
            // The stream paused: a report that waited for the byte after it is whole.
            if (m_framer.TakeAtPause(buffer)) return length;
            // No whole report this time: what came waits for the rest.
            const int kept = m_framer.Pending();
            std::memcpy(buffer, m_framer.PendingBytes(), static_cast<size_t>(kept));
            return kept;
        }
    }
}

void CDeviceCom::SetReportFrame(const ReportFrame& frame)
{
    m_framer.SetFrame(frame);
}

int CDeviceCom::Write(const uint8_t* buffer, int length)
{
    if (!Usable()) {
        std::printf("[Server]can not write:com not open or init\n");
        std::fflush(stdout);
        return -1;
    }
    return cp210x_write(m_handle, buffer, length);
}

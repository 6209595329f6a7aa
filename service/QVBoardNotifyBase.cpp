/*
 * Holds the platform-independent part of the hot-plug notifier: the table of supported devices,
 * the thread that a derived class runs through Entry, the stop signal that both ends the thread
 * and cuts short waits and device reads, and the queue of scan requests from other threads.
 * Arrivals go through OnDeviceAdded, which builds, pauses, opens, configures and identifies a
 * device and then hands it to the sink. Removals go through OnDeviceRemoved, and m_mutex keeps
 * arrivals and removals from overlapping. OpenFailureLine builds the diagnostic printed when
 * opening fails.
 */
#include "QVBoardNotifyBase.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

// Stands in for a missing sink: no board is worked.
class CNoSink : public CNotifySink {
public:
    // Takes ownership as a real sink would, closing and deleting the device, so the caller never
    // has to clean up after a refused start.
    bool StartWork(int, CDeviceBase* device) override
    {
        device->Close();
        delete device;
        return false;
    }
    bool StopWork(const DeviceInfo*) override { return false; }
};

const int kArrivalPauseMs = 500;

}  // namespace

std::string OpenFailureLine(const DeviceInfo& info, const std::string& node, int error)
{
    // Both ids are masked to 16 bits so that "%04x:%04x" is at most 9 characters and fits; for
    // example, 0x10C4 and 0xEA60 give "10c4:ea60".
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(info.vendorId) & 0xFFFFu,
                  static_cast<unsigned>(info.productId) & 0xFFFFu);
    const std::string where = std::string(ids) + " at " + (info.path ? info.path : "");
    // An error of 0 means the device reported no system error.
    const std::string cause = error ? std::strerror(error) : "the device refused to open";
    std::string line = "[Server]board not started: ";
    if (node.empty())
        line += "no device node found for " + where + " (" + cause + ")";
    else
        line += "cannot open " + node + " (" + where + "): " + cause;
    // Only a refused access gets a hint, chosen by device kind: group membership for the serial
    // bridge, the udev rule for the others.
    if (error == EACCES || error == EPERM) {
        if (info.kind == DEVICE_KIND_SERIAL)
            line += "; to use the serial bridge, join the group of its device node: sudo usermod -aG dialout "
                    "$USER, then log in again";
        else
            line += "; the udev rule that the install adds (TAG+=\"uaccess\") gives the desktop user access to"
                    " this board: install it, then plug the board in again";
    }
    return line;
}

CQVBoardNotifyBase::CQVBoardNotifyBase(CNotifySink* sink) : m_bRunning(false), m_sink(sink), m_stop(false)
{
    // A single static sink is shared by every notifier built without a sink; it lives for the
    // whole program.
    static CNoSink noSink;
    if (!m_sink) m_sink = &noSink;
}

CQVBoardNotifyBase::~CQVBoardNotifyBase()
{
    // The thread is stopped and joined before the members it uses are destroyed.
    Stop();
}

void CQVBoardNotifyBase::AddDeviceId(int vendorId, int productId, int kind, int boardType, int baud)
{
    DeviceInfo info = {};
    info.productId = productId;
    info.vendorId = vendorId;
    info.kind = kind;
    info.baud = baud;
    info.path = nullptr;
    info.boardType = boardType;
    info.reserved = 0;
    m_deviceIds.push_back(info);
}

bool CQVBoardNotifyBase::InitDeviceIds()
{
    AddDeviceId(0x10C4, 0xEA60, DEVICE_KIND_SERIAL, BOARD_QUERY_A, 19200);
    AddDeviceId(0x1314, 0x1000, DEVICE_KIND_HID, BOARD_QUERY_A, 0);
    return true;
}

bool CQVBoardNotifyBase::Start()
{
    // A joinable thread means Start has already been called.
    if (m_thread.joinable()) return false;
    // The flag is cleared before Prepare and the thread start so that a notifier stopped earlier
    // can be started again.
    m_stop = false;
    if (!Prepare()) return false;
    // std::thread throws system_error when the system cannot create a thread.
    try {
        m_thread = std::thread([this] { Entry(); });
    } catch (const std::system_error&) {
        return false;
    }
    std::printf("[Server]looking for boards\n");
    std::fflush(stdout);
    return true;
}

void CQVBoardNotifyBase::Stop()
{
    {
        // m_stop is set under m_stopMutex so that a WaitForStop between its check and its sleep
        // cannot miss the notification.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stop = true;
    }
    m_stopCond.notify_all();
    // Wake lets a derived thread that is blocked elsewhere notice the stop.
    Wake();
    // The join is skipped when Stop runs on the notifier thread itself, because a thread cannot
    // join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool CQVBoardNotifyBase::WaitForStop(int ms)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // Returns the predicate's value: true when a stop was requested, false on time-out.
    return m_stopCond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void CQVBoardNotifyBase::Scan(const char* subsystem)
{
    if (!subsystem) return;
    // Before Start, or when called on the notifier thread, the scan runs in place.
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) {
        DoScan(subsystem);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_scanMutex);
        // Equal requests are merged, so a burst of Scan("usb") calls produces one scan.
        if (std::find(m_scanRequests.begin(), m_scanRequests.end(), subsystem) == m_scanRequests.end())
            m_scanRequests.emplace_back(subsystem);
    }
    Wake();
}

std::vector<std::string> CQVBoardNotifyBase::TakeScanRequests()
{
    std::lock_guard<std::mutex> lock(m_scanMutex);
    std::vector<std::string> taken;
    // The swap leaves the list empty for the next requests.
    taken.swap(m_scanRequests);
    return taken;
}

void CQVBoardNotifyBase::DoScan(const char*) {}

bool CQVBoardNotifyBase::IsPresent(const DeviceInfo&)
{
    return true;
}

CDeviceBase* CQVBoardNotifyBase::CreateDevice(const DeviceInfo& info)
{
    return CDeviceBase::Create(info);
}

bool CQVBoardNotifyBase::OnDeviceAdded(const DeviceInfo* info)
{
    // The lock is held throughout, so a removal waits until the whole start, pause included, is
    // over.
    std::lock_guard<std::mutex> lock(m_mutex);
    CDeviceBase* dev = CreateDevice(*info);
    std::printf("###########pDev = %p\n", static_cast<void*>(dev));
    std::fflush(stdout);
    if (!dev) return false;

    // Give the system time to set up the device's nodes.
    if (WaitForStop(kArrivalPauseMs)) {
        delete dev;
        return false;
    }
    if (!dev->Open()) {
        std::printf("%s\n", OpenFailureLine(*info, dev->OpenFailedNode(), dev->OpenFailedError()).c_str());
        std::fflush(stdout);
        dev->Close();
        delete dev;
        return false;
    }
    // Also for a handler that talks with the board while it is set up (the handler lets it go).
    dev->SetAbortFlag(&m_stop);
    // Identification runs only after configuration succeeds.
    const bool ok = dev->Configure() && dev->IdentifyBoard();
    if (!ok) {
        std::printf("[Server]board not started: configuration or identification failed\n");
        std::fflush(stdout);
        dev->Close();
        delete dev;
        return false;
    }
    std::printf("[Server]board identified: type %d, pen-tray keys %s, path %s\n", dev->BoardType(),
                dev->HasHandKeys() ? "yes" : "no", dev->Path());
    std::fflush(stdout);
    // The device passes to the sink here whatever StartWork returns, and is not deleted afterward.
    if (m_sink->StartWork(dev->BoardType(), dev)) m_bRunning = true;
    return m_bRunning;
}

bool CQVBoardNotifyBase::OnDeviceRemoved(const DeviceInfo* info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The sink decides whether the removed device was the one being worked.
    bool stopped = m_sink->StopWork(info);
    if (stopped) {
        m_bRunning = false;
        std::printf("[Server]the worked board is gone, its work has stopped: path %s\n", info->path);
        std::fflush(stdout);
    }
    return stopped;
}

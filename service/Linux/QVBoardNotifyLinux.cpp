/*
 * Finds the supported boards through udev and reports their arrival and removal to the base class.
 * Prepare opens the context and the monitor. Entry, on the notifier's own thread, enumerates the
 * "usb" and then the "video4linux" devices already present, then runs MonitorLoop until a stop is
 * asked. Every device, enumerated or announced, goes through HandleDevice: while no board is
 * worked, an added USB interface or video node is matched by vendor and product ids against
 * m_deviceIds and passed to OnDeviceAdded; while one is, only removals are passed on. IsPresent
 * may pull pending monitor events into m_backlog, which MonitorLoop empties before it waits again.
 */
#include "QVBoardNotifyLinux.h"

#include <libudev.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BoardFamily.h"

namespace {

bool Equal(const char* a, const char* b)
{
    // Null on either side counts as unequal, so a missing udev attribute never matches a constant.
    return a && b && std::strcmp(a, b) == 0;
}

// The table's boards that are found only behind the board hub.
bool IsHubCheckedType(int boardType)
{
    const BoardFamily* row = BoardFamilyOf(boardType);
    return row && row->behindHub;
}

}  // namespace

CQVBoardNotifyLinux::CQVBoardNotifyLinux(CNotifySink* sink)
    : CQVBoardNotifyBase(sink), m_udev(nullptr), m_monitor(nullptr), m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CQVBoardNotifyLinux::~CQVBoardNotifyLinux()
{
    Stop();  // before the members the thread uses go away
    for (udev_device* dev : m_backlog) udev_device_unref(dev);
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void CQVBoardNotifyLinux::Wake()
{
    // Without an eventfd the loop is not woken; it still sees a stop within its select timeout.
    if (m_wakeFd < 0) return;
    uint64_t one = 1;
    if (write(m_wakeFd, &one, sizeof one) < 0) {
        // already signalled as far as the counter goes
    }
}

bool CQVBoardNotifyLinux::EnsureUdev()
{
    // The context is created lazily, so DoScan has one even when it runs without a prior
    // successful Prepare.
    if (!m_udev) m_udev = udev_new();
    return m_udev != nullptr;
}

bool CQVBoardNotifyLinux::Prepare()
{
    if (m_monitor) udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    if (m_udev) udev_unref(m_udev);
    m_udev = udev_new();
    if (!m_udev) {
        std::printf("[Server]udev is not available: no board will be found\n");
        std::fflush(stdout);
        return false;
    }
    // The monitor listens before the devices already present are enumerated: a device plugged in
    // meanwhile is seen by one or the other.
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_enable_receiving(m_monitor) < 0) {
        std::printf("[Server]the udev monitor cannot be created: no board will be found\n");
        std::fflush(stdout);
        return false;
    }
    return true;
}

void CQVBoardNotifyLinux::Entry()
{
    // Recorded so IsPresent can tell whether it runs on this thread, the only one that touches
    // m_backlog.
    m_loopThread = std::this_thread::get_id();
    // Present devices are enumerated before the monitor is read; the monitor's queue keeps what
    // arrives meanwhile, and it is handled afterwards.
    if (!StopRequested()) DoScan("usb");
    if (!StopRequested()) DoScan("video4linux");
    MonitorLoop();
    for (udev_device* dev : m_backlog) udev_device_unref(dev);
    m_backlog.clear();
    udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    m_loopThread = std::thread::id();
}

void CQVBoardNotifyLinux::DoScan(const char* subsystem)
{
    if (!EnsureUdev()) return;
    udev_enumerate* en = udev_enumerate_new(m_udev);
    if (!en) return;
    if (udev_enumerate_add_match_subsystem(en, subsystem) >= 0 && udev_enumerate_scan_devices(en) >= 0) {
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en))
        {
            if (StopRequested()) break;
            udev_device* dev = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
            if (!dev) continue;
            // A taken device ends the scan: once a board is accepted, or while one is worked, the
            // rest of the list is skipped.
            bool taken = HandleDevice(dev, true);
            udev_device_unref(dev);
            if (taken) break;
        }
    }
    udev_enumerate_unref(en);
}

void CQVBoardNotifyLinux::RunScanRequests()
{
    // Each requested subsystem is enumerated in turn, stopping early when a stop is asked.
    for (const std::string& subsystem : TakeScanRequests()) {
        if (StopRequested()) return;
        DoScan(subsystem.c_str());
    }
}

void CQVBoardNotifyLinux::MonitorLoop()
{
    const int monFd = udev_monitor_get_fd(m_monitor);
    while (!StopRequested()) {
        // Events pulled in early by RemovalPending are handled first, in arrival order, before the
        // monitor is read again.
        if (!m_backlog.empty()) {
            udev_device* dev = m_backlog.front();
            m_backlog.pop_front();
            HandleDevice(dev, false);
            udev_device_unref(dev);
            continue;
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(monFd, &fds);
        int maxFd = monFd;
        if (m_wakeFd >= 0) {
            FD_SET(m_wakeFd, &fds);
            if (m_wakeFd > maxFd) maxFd = m_wakeFd;
        }
        // One second and 500 microseconds: the loop rechecks StopRequested at least that often
        // even with no events.
        timeval tv = {1, 500};
        int r = select(maxFd + 1, &fds, nullptr, nullptr, &tv);
        if (r < 0) {
            if (errno != EINTR) std::perror("select");
            continue;
        }
        if (m_wakeFd >= 0 && FD_ISSET(m_wakeFd, &fds)) {
            uint64_t count;
            // Reading an eventfd returns and clears its counter, so several wakes are answered by
            // one pass over the requests.
            if (read(m_wakeFd, &count, sizeof count) < 0) {
                // a racing reader took it; the requests are looked at anyway
            }
            RunScanRequests();
        }
        // A timeout, a wake only, or a stop asked during the requests leaves the monitor unread
        // this round.
        if (r == 0 || !FD_ISSET(monFd, &fds) || StopRequested()) continue;
        udev_device* dev = udev_monitor_receive_device(m_monitor);
        if (!dev) {
            usleep(1000);
            continue;
        }
        HandleDevice(dev, false);
        udev_device_unref(dev);
    }
}

bool CQVBoardNotifyLinux::HandleDevice(udev_device* device, bool initial)
{
    UdevDeviceInfo rec;
    rec.subsystem = udev_device_get_subsystem(device);
    rec.devtype = udev_device_get_devtype(device);
    // Only USB interfaces and video nodes are looked at; whole USB devices and other subsystems
    // return false at once.
    if (!((Equal(rec.subsystem, "usb") && Equal(rec.devtype, "usb_interface")) || Equal(rec.subsystem, "video4linux")))
        return false;
    rec.devnode = udev_device_get_devnode(device);
    rec.action = udev_device_get_action(device);
    rec.devpath = udev_device_get_devpath(device);

    // While a board is worked only removals count. A removed device is recognised by its own path:
    // its USB device may be gone from the system already.
    if (IsRunning()) return Equal(rec.action, "remove") ? HandleRemove(&rec) : true;

    // The vendor and product ids sit on the enclosing usb_device; an interface or node without one
    // is skipped.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (!usb) return false;
    rec.idProduct = udev_device_get_sysattr_value(usb, "idProduct");
    rec.idVendor = udev_device_get_sysattr_value(usb, "idVendor");
    rec.product = udev_device_get_sysattr_value(usb, "product");
    if (Equal(rec.action, "add") || initial) return MatchDevice(&rec, usb);
    return true;
}

bool CQVBoardNotifyLinux::MatchDevice(const UdevDeviceInfo* rec, udev_device* usbDevice)
{
    if (!rec->idProduct || !rec->idVendor) return false;
    // The sysfs attributes are hex text, so "1055" reads as 0x1055, i.e. 4181.
    const long productId = std::strtol(rec->idProduct, nullptr, 16);
    const long vendorId = std::strtol(rec->idVendor, nullptr, 16);
    const DeviceInfo* entry = nullptr;
    for (const DeviceInfo& id : m_deviceIds) {
        if (id.productId == productId && id.vendorId == vendorId) {
            entry = &id;
            break;
        }
    }
    if (!entry) return false;
    DeviceInfo info = *entry;

    // The parent usb_device of the board's own USB device is the hub it is plugged into; its ids
    // are compared as text with kHubVendor and kHubProduct.
    if (IsHubCheckedType(info.boardType)) {
        std::printf("nkj\n");
        udev_device* hub = udev_device_get_parent_with_subsystem_devtype(usbDevice, "usb", "usb_device");
        if (!hub) {
            std::fflush(stdout);
            return false;
        }
        const char* hubProduct = udev_device_get_sysattr_value(hub, "idProduct");
        const char* hubVendor = udev_device_get_sysattr_value(hub, "idVendor");
        std::printf("HUB: vid:%s, pid:%s\n", hubVendor ? hubVendor : "(null)", hubProduct ? hubProduct : "(null)");
        if (!Equal(hubVendor, kHubVendor) || !Equal(hubProduct, kHubProduct)) {
            std::fflush(stdout);
            return false;
        }
        std::printf("hhhhhhhhhh\n");
        std::fflush(stdout);
    }

    const char* path = nullptr;
    // A camera board is taken only through its video node with the expected product string; its
    // USB interface yields no path and returns false, so a scan goes on to the node.
    if (info.kind == DEVICE_KIND_CAMERA) {
        if (Equal(rec->subsystem, "video4linux") && Equal(rec->product, kCameraProduct)) path = rec->devnode;
    } else {
        path = rec->devpath;
    }
    if (!path) return false;
    // info.path points into this local copy, which is valid only until OnDeviceAdded returns.
    std::string pathCopy(path);
    info.path = &pathCopy[0];
    std::printf("[Server]supported device %04x:%04x at %s\n", static_cast<unsigned>(vendorId),
                static_cast<unsigned>(productId), info.path);
    std::fflush(stdout);
    return OnDeviceAdded(&info);
}

bool CQVBoardNotifyLinux::IsPresent(const DeviceInfo& info)
{
    if (!info.path) return false;
    // The kernel takes both away before it announces the removal.
    const std::string path = (info.kind == DEVICE_KIND_CAMERA ? "" : "/sys") + std::string(info.path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    // Other threads get only the stat result; on the loop thread a queued removal also counts,
    // since a board replugged at the same place would otherwise look present.
    return m_loopThread.load() != std::this_thread::get_id() || !RemovalPending(info.path);
}

bool CQVBoardNotifyLinux::RemovalPending(const char* path)
{
    if (!m_monitor) return false;
    const int monFd = udev_monitor_get_fd(m_monitor);
    for (;;) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(monFd, &fds);
        timeval now = {0, 0};
        if (select(monFd + 1, &fds, nullptr, nullptr, &now) <= 0) break;
        udev_device* dev = udev_monitor_receive_device(m_monitor);
        if (!dev) break;
        m_backlog.push_back(dev);
    }
    // The whole backlog is searched, including events queued by earlier calls; a camera is matched
    // by node, a board by devpath.
    for (udev_device* dev : m_backlog) {
        if (Equal(udev_device_get_action(dev), "remove") &&
            (Equal(udev_device_get_devpath(dev), path) || Equal(udev_device_get_devnode(dev), path)))
            return true;
    }
    return false;
}

bool CQVBoardNotifyLinux::HandleRemove(const UdevDeviceInfo* rec)
{
    // The same choice of path as MatchDevice: a video node for the camera, the devpath for the
    // rest.
    const char* path = (Equal(rec->subsystem, "video4linux") && rec->devnode) ? rec->devnode : rec->devpath;
    if (!path) return false;
    std::string pathCopy(path);
    // Only the path is filled; it is all that identifies the removed board to OnDeviceRemoved.
    DeviceInfo removed = {};
    removed.path = &pathCopy[0];
    return OnDeviceRemoved(&removed);
}

// The hot-plug notifier over udev: enumeration of the "usb" and "video4linux" devices at start,
// then the udev monitor.
#pragma once

#include <atomic>
#include <deque>
#include <thread>

#include "QVBoardNotifyBase.h"

struct udev;
struct udev_device;
struct udev_monitor;

// What the notifier looks at of one udev device. The texts belong to the udev records of the
// handling call (null when udev gives none) and live as long as that call.
struct UdevDeviceInfo {
    const char* subsystem = nullptr;
    const char* devtype = nullptr;
    const char* devnode = nullptr;
    const char* action = nullptr;     // of the device itself; null during a scan
    const char* idProduct = nullptr;  // attributes of its USB device
    const char* idVendor = nullptr;
    const char* product = nullptr;
    const char* devpath = nullptr;    // of the device itself
};

class CQVBoardNotifyLinux : public CQVBoardNotifyBase {
public:
    // The USB product string of the camera board.
    static constexpr const char* kCameraProduct = "USB 2.0 Camera";
    // The hub that boards of types 10, 11 and 16 sit behind.
    static constexpr const char* kHubVendor = "1314";
    static constexpr const char* kHubProduct = "1055";

    explicit CQVBoardNotifyLinux(CNotifySink* sink);
    ~CQVBoardNotifyLinux() override;

    // The device's node (a camera) or its folder under /sys (the others) still exists, and, on the
    // notifier's thread, the monitor holds no removal of it yet to be handled (a board plugged in
    // again at the same place has the same path).
    bool IsPresent(const DeviceInfo& info) override;

protected:
    // The udev context and the monitor, so that nothing plugged in after Start is missed.
    bool Prepare() override;
    void Entry() override;
    void DoScan(const char* subsystem) override;
    void Wake() override;

    // Follows the monitor until a stop is asked.
    void MonitorLoop();
    // One device of a scan (initial) or of the monitor; true when it is taken (or, while a board
    // is worked, when it needs nothing more).
    bool HandleDevice(udev_device* device, bool initial);
    bool MatchDevice(const UdevDeviceInfo* record, udev_device* usbDevice);
    bool HandleRemove(const UdevDeviceInfo* record);

    udev* m_udev;             // used by the notifier thread only once it runs
    udev_monitor* m_monitor;  // likewise

private:
    bool EnsureUdev();
    void RunScanRequests();
    // Takes every device the monitor holds into the backlog; true when one of them is the removal
    // of the device at path. The notifier's thread only.
    bool RemovalPending(const char* path);

    int m_wakeFd;  // eventfd: stop and scan requests
    // Devices taken from the monitor ahead of their turn, handled before the monitor's next ones.
    std::deque<udev_device*> m_backlog;
    std::atomic<std::thread::id> m_loopThread;  // the thread that runs Entry
};

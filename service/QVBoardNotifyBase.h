// Hot-plug notifier: finds supported boards at start and as they are plugged in and out, opens and
// identifies them and hands them to the application; notices the removal of the worked board.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceBase.h"

// What the notifier asks of the application, which passes itself in through this interface.
class CNotifySink {
public:
    virtual ~CNotifySink() = default;
    // A board has been opened and identified; the device passes to the sink, whatever it returns.
    // True when the board is worked from now on.
    virtual bool StartWork(int boardType, CDeviceBase* device) = 0;
    // A device has gone; true when it was the worked one and its work has stopped.
    virtual bool StopWork(const DeviceInfo* removed) = 0;
};

// The line that tells why a supported board could not be opened: the device node (empty when
// none was found), the system's error text and, when access was refused, how to get it.
std::string OpenFailureLine(const DeviceInfo& info, const std::string& node, int error);

class CQVBoardNotifyBase {
public:
    // The notifier of this platform, reporting to the sink (the application).
    static CQVBoardNotifyBase* Create(CNotifySink* sink);

    // Without a sink no board is worked: an identified board is let go again.
    explicit CQVBoardNotifyBase(CNotifySink* sink);
    virtual ~CQVBoardNotifyBase();
    CQVBoardNotifyBase(const CQVBoardNotifyBase&) = delete;
    CQVBoardNotifyBase& operator=(const CQVBoardNotifyBase&) = delete;

    // Appends a table entry (path null, reserved 0).
    void AddDeviceId(int vendorId, int productId, int kind, int boardType, int baud);
    // The built-in table: the CP210x bridge and the HID board, both to be identified.
    bool InitDeviceIds();
    const std::vector<DeviceInfo>& DeviceIds() const { return m_deviceIds; }

    // Creates and runs the notifier thread; false when it cannot run.
    bool Start();
    // Asks the thread to stop and waits for it to end (an identification in progress gives up
    // after its current read).
    void Stop();
    bool StopRequested() const { return m_stop.load(); }
    bool IsRunning() const { return m_bRunning.load(); }

    // A device has gone: ends its work when it is the worked one. Any thread.
    virtual bool OnDeviceRemoved(const DeviceInfo* info);
    // Whether a device the notifier handed on (its path as the notifier gave it) is still plugged
    // in, for a start that took long: its removal reaches the notifier only once the start is
    // over. Any thread. The base cannot tell and says yes.
    virtual bool IsPresent(const DeviceInfo& info);
    // Looks again for a board among the devices of a subsystem ("usb", "video4linux"). From any
    // other thread this only asks the notifier thread, which performs it; before Start it is
    // performed at once.
    void Scan(const char* subsystem);

protected:
    // Runs in Start before the thread: what must be in place for the thread to miss no event.
    // False: the notifier cannot run.
    virtual bool Prepare() { return true; }
    // The thread body.
    virtual void Entry() = 0;
    // Performs a scan; runs on the notifier thread. The base finds nothing.
    virtual void DoScan(const char* subsystem);
    // Wakes the thread up for a stop or a scan request.
    virtual void Wake() {}
    // Scans asked by other threads since the last call.
    std::vector<std::string> TakeScanRequests();

    // A supported device has arrived: create, pause, open, configure, identify, start the work.
    // True when the board is worked from now on.
    virtual bool OnDeviceAdded(const DeviceInfo* info);
    // The device object for a matched entry; CDeviceBase::Create.
    virtual CDeviceBase* CreateDevice(const DeviceInfo& info);
    // Sleeps up to ms; true when a stop was asked meanwhile.
    bool WaitForStop(int ms);

    std::vector<DeviceInfo> m_deviceIds;  // the table of supported devices
    std::atomic<bool> m_bRunning;  // a board is worked
    std::mutex m_mutex;            // serialises arrivals and removals
    CNotifySink* m_sink;

private:
    std::thread m_thread;
    std::atomic<bool> m_stop;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCond;
    std::mutex m_scanMutex;
    std::vector<std::string> m_scanRequests;
};

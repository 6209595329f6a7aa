// Emulated whiteboards for tests: a board plugged into a umockdev testbed, as the HID board
// (1314:1000, a hidraw node) or behind the CP210x bridge (10c4:ea60, a ttyUSB node). The board
// answers the identification query with chosen replies, plays scripted reports, records every
// write with its time and can be unplugged. The testbed must exist before any child process that
// should see the boards is started (the child inherits the testbed through its environment), and
// the test program runs under umockdev-wrapper.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BoardDescription.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace qvboards {

using Clock = std::chrono::steady_clock;

// The identification query the service writes (without a HID report header).
extern const Bytes kQuery;

// One testbed for the test; removed with its folder when the object goes.
class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // False when the program does not run under umockdev-wrapper: tests skip then.
    bool Usable() const { return m_usable; }
    UMockdevTestbed* Get() const { return m_tb; }

    // A plain USB device (a mouse, a hub, a camera's USB device): its sysfs path. With an
    // interface when interfaceToo (the interface's path is name + ":1.0" below it).
    std::string AddUsbDevice(const std::string& name, const std::string& vid, const std::string& pid,
                             const std::string& product, const std::string& parent = "", bool interfaceToo = true);
    // Sends "remove" for the interface (when there is one) and the device, then removes them.
    void RemoveUsbDevice(const std::string& sysPath);
    // A camera: USB device with its product string, interface and a video4linux node below it.
    // Returns the node ("/dev/videoN").
    std::string AddCamera(const std::string& name, const std::string& product);
    // Removes a device with its children (no events).
    void RemoveDevice(const std::string& sysPath);
    // A fresh number for node names, so that every plug gets nodes of its own.
    int NextNumber() { return m_next++; }

private:
    UMockdevTestbed* m_tb;
    bool m_usable;
    int m_next = 0;
};

// One write of the service to the board, as the board received it (a HID write with its two
// header bytes).
struct Write {
    Clock::time_point time;
    Bytes bytes;
};

class Board {
public:
    enum Kind { HID, BRIDGE };

    Board(Testbed& tb, Kind kind, const std::string& name = "1-1");
    // A board of a family's description: its link, ids, identification reply and report prefix.
    Board(Testbed& tb, const BoardDescription& board, const std::string& name = "1-1");
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // USB ids as written in sysfs (default "1314"/"1000" or "10c4"/"ea60").
    void SetIds(const std::string& vid, const std::string& pid);
    // Plug the board in below another USB device (a hub) instead of at the top.
    void SetParent(const std::string& sysPath) { m_parent = sysPath; }
    // Replies to the identification query, eight bytes each, in order; when repeatLast the last
    // one answers every further query, otherwise further queries stay unanswered.
    void SetIdentifyReplies(std::vector<Bytes> replies, bool repeatLast = true);
    // Two bytes in front of every report of the HID board (default 02 08).
    void SetReportPrefix(const Bytes& prefix) { m_prefix = prefix; }
    // A board that talks back: every write (without a HID report header) goes to the responder,
    // which appends the board's answers to replies (sent as reports) or refuses the write (false:
    // the write fails with EIO). Called on umockdev's thread; set it before Plug.
    using Responder = std::function<bool(const Bytes& written, std::vector<Bytes>* replies)>;
    void SetResponder(Responder responder) { m_responder = std::move(responder); }

    bool Plug();
    // The plugged board's device node refuses every open without the right to override file
    // modes (mode 000), as a node of root's refuses a desktop user.
    bool DenyAccess();
    // As the kernel does: the line hangs up, "remove" for the node, its parents and the USB
    // device, and the devices are gone.
    void Unplug();
    bool Plugged() const { return m_plugged; }

    // One report from the board (the HID prefix is added).
    bool SendReport(const Bytes& report);
    // Plays reports one every intervalMs on a thread of its own; a new call or Unplug stops it.
    void Play(const std::vector<Bytes>& reports, int intervalMs);
    void StopPlay();

    std::vector<Write> Writes();
    void ClearWrites();
    bool WaitForWrites(size_t count, std::chrono::milliseconds timeout);
    // Writes that carry the identification query.
    size_t Queries();
    bool WaitForQueries(size_t count, std::chrono::milliseconds timeout);
    Clock::time_point PlugTime() const { return m_plugTime; }

    // The line settings the service gave the bridge (from the board's side of the line).
    bool LineSettings(termios* t) const;
    // What differs from a raw line of 8 data bits, no parity, 1 stop bit, receiver on, modem
    // lines and flow control off at the speed (a B... code); empty when nothing does.
    std::string LineProblems(speed_t speed) const;

    std::string UsbPath() const { return m_usb; }
    // The interface's udev device path (the identity the service keeps), e.g. "/devices/1-1/1-1:1.0".
    std::string InterfaceDevpath() const;
    std::string DevNode() const { return m_devnode; }

private:
    static int OnIoctl(UMockdevIoctlBase* h, UMockdevIoctlClient* c, void* self);
    static int OnWrite(UMockdevIoctlBase* h, UMockdevIoctlClient* c, void* self);
    // The board a handler's link reaches, the link locked for the handler's run (in lock); null,
    // with the request answered ENODEV, once the board is unplugged or gone.
    static Board* Reach(void* data, UMockdevIoctlClient* c, std::unique_lock<std::mutex>& lock);
    // False when the responder refused the write.
    bool Received(const Bytes& bytes);
    bool SendRaw(const Bytes& bytes);

    Testbed& m_tb;
    Kind m_kind;
    std::string m_name;
    std::string m_vid, m_pid;
    std::string m_parent;
    Bytes m_prefix{0x02, 0x08};
    Responder m_responder;

    std::string m_usb, m_intf, m_hid, m_node;  // sysfs paths
    std::string m_devnode;
    int m_master = -1;
    UMockdevIoctlBase* m_handler = nullptr;
    // What umockdev's thread reaches the board through. Unplug clears it under its lock, so a
    // handler still running then, or called late for this plug, never touches a board that is gone
    // (or plugged in anew).
    struct Link {
        std::mutex lock;
        Board* board = nullptr;
    };
    std::shared_ptr<Link> m_link;
    std::atomic<bool> m_plugged{false};
    Clock::time_point m_plugTime;

    std::mutex m_mutex;  // the fields below; the handlers run on umockdev's thread
    std::deque<Bytes> m_replies;
    bool m_repeatLast = true;
    std::vector<Write> m_writes;

    std::thread m_player;
    std::atomic<bool> m_stopPlay{false};
};

}  // namespace qvboards

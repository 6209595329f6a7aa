/*
 * Emulates whiteboards inside a umockdev testbed so a service under test finds and talks to them
 * as to real devices. Testbed wraps the umockdev testbed: it adds plain USB devices and cameras,
 * removes them, and hands out node numbers. Board::Plug adds a USB device with its interface, then
 * a hidraw or ttyUSB node built from a udev record, and attaches an ioctl handler. That handler's
 * handle-ioctl and handle-write signals reach the board on umockdev's thread through a shared
 * Link. There, writes are recorded and identification queries are answered from the reply queue,
 * while reports go out through the board's end of the pty. Unplug hangs that line up, cleans the
 * testbed's pty records, sends "remove" from the node up to the USB device and detaches the
 * handler.
 */
#include "BoardEmulator.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <umockdev.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../timescale.h"

namespace qvboards {

// Each write is matched against this from offset 2 on a HID board and from offset 0 on the bridge,
// both in Received and in Queries.
const Bytes kQuery = {0xCE, 0, 0, 0, 0, 0, 0, 0};

namespace {

// A vendor-defined report descriptor: report id 2, nine bytes in and out.
const uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page 0xFF00
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection (application)
    0x85, 0x02,        // report id 2
    0x15, 0x00, 0x26, 0xFF, 0x00,  // logical 0..255
    0x75, 0x08, 0x95, 0x09,        // 9 bytes
    0x09, 0x01, 0x81, 0x02,        // input
    0x09, 0x01, 0x91, 0x02,        // output
    0xC0,
};

// Copies a g_malloc'd string from umockdev and frees the original; a null result becomes an empty
// string, which AddUsbDevice's and Plug's callers take as failure.
std::string Take(gchar* s)
{
    std::string r = s ? s : "";
    g_free(s);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void Testbed::RemoveDevice(const std::string& sysPath)
{
    // The sweep below deletes only links whose target no longer exists, so the links of other
    // devices stay.
    umockdev_testbed_remove_device(m_tb, sysPath.c_str());
    // The testbed leaves the bus and class links of the device's children behind, which would
    // stop a device of the same name from being added again.
    namespace fs = std::filesystem;
    const fs::path sys = fs::path(Take(umockdev_testbed_get_root_dir(m_tb))) / "sys";
    std::error_code ec;
    // Errors are reported through ec instead of being thrown, so a missing bus or class folder
    // just leaves that walk empty.
    for (const char* top : {"bus", "class"}) {
        for (auto it = fs::recursive_directory_iterator(sys / top, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // fs::exists follows the link, so it is false only for a dangling one; live links are
            // kept.
            if (it->is_symlink(ec) && !fs::exists(it->path(), ec)) fs::remove(it->path(), ec);
        }
    }
}

namespace {

// The testbed sends its events without waiting; when a listener has more than
// net.unix.max_dgram_qlen of them unread (10 by default, in every new network namespace) the
// testbed gives up and ends the test. A service that is busy with one board for a second while
// the next is plugged in is normal, so inside the sandbox (its own network namespace) the queue
// is made longer.
void LengthenEventQueues()
{
    const char* sandbox = getenv("QV_SANDBOX");
    // Only when QV_SANDBOX is exactly "1"; outside the sandbox the host's setting is never
    // touched.
    if (!sandbox || std::strcmp(sandbox, "1") != 0) return;
    // Without write access to the sysctl the default queue length stays.
    int fd = open("/proc/sys/net/unix/max_dgram_qlen", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, "512", 3) != 3) {
        // left as it is: bursts of events must then stay short
    }
    close(fd);
}

}  // namespace

// The comma operator runs LengthenEventQueues before umockdev_testbed_new, so the queue length is
// raised before the testbed exists; m_usable tells whether the program runs under the wrapper.
Testbed::Testbed() : m_tb((LengthenEventQueues(), umockdev_testbed_new())), m_usable(umockdev_in_mock_environment())
{
}

Testbed::~Testbed()
{
    g_object_unref(m_tb);
}

std::string Testbed::AddUsbDevice(const std::string& name, const std::string& vid, const std::string& pid,
                                  const std::string& product, const std::string& parent, bool interfaceToo)
{
    // Attributes come as name/value pairs ended by nullptr, then udev properties as pairs ended by
    // a second nullptr; an empty parent puts the device at the top.
    std::string usb = Take(umockdev_testbed_add_device(
        m_tb, "usb", name.c_str(), parent.empty() ? nullptr : parent.c_str(), "idVendor", vid.c_str(), "idProduct",
        pid.c_str(), "manufacturer", "Test", "product", product.c_str(), nullptr, "DEVTYPE", "usb_device", nullptr));
    // The interface is added only when the device was, and its name (name + ":1.0") is what
    // RemoveUsbDevice, AddCamera and Plug rebuild from the device path.
    if (interfaceToo && !usb.empty()) {
        std::string intfName = name + ":1.0";
        // The interface's path isn't kept, so it is freed at once.
        g_free(umockdev_testbed_add_device(m_tb, "usb", intfName.c_str(), usb.c_str(), "bInterfaceNumber", "00",
                                           nullptr, "DEVTYPE", "usb_interface", nullptr));
    }
    return usb;
}

void Testbed::RemoveUsbDevice(const std::string& sysPath)
{
    // For "/sys/devices/1-1" the base is "1-1" and the interface looked for is
    // "/sys/devices/1-1/1-1:1.0".
    std::string base = sysPath.substr(sysPath.rfind('/') + 1);
    std::string intf = sysPath + "/" + base + ":1.0";
    // Child before parent, the interface's "remove" before the device's.
    if (access(intf.c_str(), F_OK) == 0) umockdev_testbed_uevent(m_tb, intf.c_str(), "remove");
    umockdev_testbed_uevent(m_tb, sysPath.c_str(), "remove");
    RemoveDevice(sysPath);
}

std::string Testbed::AddCamera(const std::string& name, const std::string& product)
{
    std::string usb = AddUsbDevice(name, "1b3f", "2002", product);
    std::string intf = usb + "/" + name + ":1.0";
    // The counter is shared with boards, so a camera and a board never get the same node number.
    int n = NextNumber();
    std::string node = "video" + std::to_string(n);
    // A udev record: P is the devpath (the sysfs path without "/sys"), N the node, E properties, A
    // attributes; the minor follows the number, e.g. video3 gets MINOR=3.
    std::string rec = "P: " + intf.substr(4) + "/video4linux/" + node + "\nN: " + node +
                      "=00\nE: SUBSYSTEM=video4linux\nE: DEVNAME=/dev/" + node + "\nE: MAJOR=81\nE: MINOR=" +
                      std::to_string(n) + "\nA: dev=81:" + std::to_string(n) + "\nA: name=" + product + "\n";
    GError* err = nullptr;
    // On failure the USB device added above stays in the testbed and the caller gets an empty
    // node.
    if (!umockdev_testbed_add_from_string(m_tb, rec.c_str(), &err)) {
        g_clear_error(&err);
        return "";
    }
    return "/dev/" + node;
}

// ---------------------------------------------------------------------------------------------

Board::Board(Testbed& tb, Kind kind, const std::string& name)
    : m_tb(tb), m_kind(kind), m_name(name), m_vid(kind == HID ? "1314" : "10c4"), m_pid(kind == HID ? "1000" : "ea60")
{
}

Board::Board(Testbed& tb, const BoardDescription& board, const std::string& name)
    : Board(tb, board.bridge ? BRIDGE : HID, name)
{
    SetIds(board.vid, board.pid);
    // An empty reply leaves the queue empty, so queries go unanswered; replyOnce turns repeating
    // off, so the reply is popped after its first use.
    if (!board.identifyReply.empty()) SetIdentifyReplies({board.identifyReply}, !board.replyOnce);
    // An empty prefix keeps the default 02 08.
    if (!board.reportPrefix.empty()) SetReportPrefix(board.reportPrefix);
}

Board::~Board()
{
    // Unplug clears the link even when the board was never plugged and returns early otherwise.
    Unplug();
}

void Board::SetIds(const std::string& vid, const std::string& pid)
{
    // Read at the next Plug to name the device, and by the raw-info ioctl.
    m_vid = vid;
    m_pid = pid;
}

void Board::SetIdentifyReplies(std::vector<Bytes> replies, bool repeatLast)
{
    // Under m_mutex because Received pops this queue on umockdev's thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.assign(replies.begin(), replies.end());
    m_repeatLast = repeatLast;
}

std::string Board::InterfaceDevpath() const
{
    // m_intf starts with "/sys"; dropping those four characters gives the devpath, empty before
    // the first Plug.
    return m_intf.size() > 4 ? m_intf.substr(4) : "";
}

bool Board::Plug()
{
    // A second Plug while plugged fails without changes.
    if (m_plugged) return false;
    UMockdevTestbed* tb = m_tb.Get();
    m_usb = m_tb.AddUsbDevice(m_name, m_vid, m_pid, m_kind == HID ? "Kestrum Board" : "CP2102 USB to UART Bridge",
                              m_parent, true);
    if (m_usb.empty()) return false;
    m_intf = m_usb + "/" + m_name + ":1.0";
    // One number names the node and is its minor; the HID device's name takes n + 1 in hex, e.g. n
    // = 9 gives "0003:1314:1000.000A" with the default ids.
    const int n = m_tb.NextNumber();
    std::string rec;
    if (m_kind == HID) {
        char hidName[64];
        std::snprintf(hidName, sizeof hidName, "0003:%s:%s.%04X", m_vid.c_str(), m_pid.c_str(), n + 1);
        // The ids are padded to eight digits: "0003:00001314:00001000" by default.
        std::string hidId = "0003:0000" + m_vid + ":0000" + m_pid;
        m_hid = Take(umockdev_testbed_add_device(tb, "hid", hidName, m_intf.c_str(), nullptr, "HID_ID", hidId.c_str(),
                                                 "HID_NAME", "Kestrum Board", "HID_UNIQ", "", nullptr));
        // The same bytes the HIDIOCGRDESC handler returns, so sysfs and the ioctl agree.
        umockdev_testbed_set_attribute_binary(tb, m_hid.c_str(), "report_descriptor", const_cast<uint8_t*>(kReportDescriptor),
                                              sizeof kReportDescriptor);
        std::string node = "hidraw" + std::to_string(n);
        m_node = m_hid + "/hidraw/" + node;
        m_devnode = "/dev/" + node;
        // "L: device=../.." links the hidraw node to the HID device two levels up.
        rec = "P: " + m_node.substr(4) + "\nN: " + node + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=" + m_devnode +
              "\nE: MAJOR=245\nE: MINOR=" + std::to_string(n) + "\nA: dev=245:" + std::to_string(n) +
              "\nL: device=../..\n";
    } else {
        std::string node = "ttyUSB" + std::to_string(n);
        // E.g. for n = 0: ".../1-1:1.0/ttyUSB0/tty/ttyUSB0".
        m_node = m_intf + "/" + node + "/tty/" + node;
        m_devnode = "/dev/" + node;
        rec = "P: " + m_node.substr(4) + "\nN: " + node + "\nE: SUBSYSTEM=tty\nE: DEVNAME=" + m_devnode +
              "\nE: MAJOR=188\nE: MINOR=" + std::to_string(n) + "\nA: dev=188:" + std::to_string(n) + "\n";
    }
    GError* err = nullptr;
    if (!umockdev_testbed_add_from_string(tb, rec.c_str(), &err)) {
        g_clear_error(&err);
        return false;
    }
    // The board's end of the line: reports written to this descriptor are what the service reads
    // from the node.
    m_master = umockdev_testbed_get_dev_fd(tb, m_devnode.c_str());
    // Kept open after the unplug (see Unplug): never handed on to the processes a test starts.
    if (m_master >= 0) fcntl(m_master, F_SETFD, fcntl(m_master, F_GETFD) | FD_CLOEXEC);
    m_handler = umockdev_ioctl_base_new();
    // A fresh Link for each plug, so handlers of an earlier plug keep their own old link, which
    // Unplug has cleared.
    m_link = std::make_shared<Link>();
    m_link->board = this;
    // Each connection holds a reference to the link, dropped when the handler is finalized.
    auto unrefLink = [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Link>*>(data); };
    // Each connection gets its own heap copy of the shared pointer, which unrefLink deletes.
    g_signal_connect_data(m_handler, "handle-ioctl", G_CALLBACK(&Board::OnIoctl), new std::shared_ptr<Link>(m_link),
                          unrefLink, GConnectFlags(0));
    g_signal_connect_data(m_handler, "handle-write", G_CALLBACK(&Board::OnWrite), new std::shared_ptr<Link>(m_link),
                          unrefLink, GConnectFlags(0));
    // From here on the node's ioctls and writes go to OnIoctl and OnWrite.
    if (!umockdev_testbed_attach_ioctl(tb, m_devnode.c_str(), m_handler, &err)) {
        g_clear_error(&err);
        return false;
    }
    m_plugTime = Clock::now();
    m_plugged = true;
    return true;
}

bool Board::DenyAccess()
{
    if (!m_plugged) return false;
    // The node is a link to the pseudo-terminal that plays the board.
    const std::string link = Take(umockdev_testbed_get_root_dir(m_tb.Get())) + m_devnode;
    char pts[256];
    // readlink writes no terminator, so one byte is kept for it.
    const ssize_t len = readlink(link.c_str(), pts, sizeof pts - 1);
    if (len <= 0) return false;
    pts[len] = 0;
    // Mode 000 on the pty itself, since the node is only a link to it.
    return chmod(pts, 0) == 0;
}

void Board::Unplug()
{
    if (m_link) {
        // Taking the link's lock waits out a handler that is running, and any later handler then
        // finds null and answers ENODEV.
        std::lock_guard<std::mutex> lock(m_link->lock);
        m_link->board = nullptr;
    }
    m_link.reset();
    // The link is cleared first; a board that is not plugged stops here.
    if (!m_plugged) return;
    // The player is joined before the line hangs up, so no report is written afterwards.
    StopPlay();
    m_plugged = false;
    UMockdevTestbed* tb = m_tb.Get();
    // Hang the line up: reads of an open node fail from now on.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && m_master >= 0) {
        // The master's descriptor number stays open but now refers to /dev/null.
        dup3(null, m_master, O_CLOEXEC);  // dup2 would clear close-on-exec
        close(null);
    }
    // The hang-up freed the pty; the testbed's record of it would make the next board that gets
    // the same pty fail, and the node is gone with the board.
    std::string root = Take(umockdev_testbed_get_root_dir(tb));
    std::string link = root + m_devnode;
    char pts[256];
    ssize_t len = readlink(link.c_str(), pts, sizeof pts - 1);
    if (len > 0) {
        // A target "/dev/pts/3" gives the key "_dev_pts_3".
        std::string ptyKey(pts, static_cast<size_t>(len));
        for (char& ch : ptyKey)
            if (ch == '/') ch = '_';
        unlink((root + "/dev/.ptymap/" + ptyKey).c_str());
    }
    unlink(link.c_str());
    // substr(5) drops "/dev/", e.g. "hidraw4".
    unlink((root + "/dev/.node/" + m_devnode.substr(5)).c_str());
    // "remove" goes child first: node, HID device, interface, USB device.
    umockdev_testbed_uevent(tb, m_node.c_str(), "remove");
    if (m_kind == HID) umockdev_testbed_uevent(tb, m_hid.c_str(), "remove");
    umockdev_testbed_uevent(tb, m_intf.c_str(), "remove");
    umockdev_testbed_uevent(tb, m_usb.c_str(), "remove");
    m_tb.RemoveDevice(m_usb);
    GError* err = nullptr;
    umockdev_testbed_detach_ioctl(tb, m_devnode.c_str(), &err);
    g_clear_error(&err);
    // Once the handler is finalized its connections drop their link copies.
    g_object_unref(m_handler);
    m_handler = nullptr;
    m_master = -1;
}

Board* Board::Reach(void* data, UMockdevIoctlClient* c, std::unique_lock<std::mutex>& lock)
{
    // data is the heap copy given at connect, so the Link outlives m_link's reset.
    std::shared_ptr<Link>& link = *static_cast<std::shared_ptr<Link>*>(data);
    // The lock is moved out to the caller and held until the handler returns, which is what Unplug
    // waits for.
    lock = std::unique_lock<std::mutex>(link->lock);
    if (!link->board) umockdev_ioctl_client_complete(c, -1, ENODEV);
    return link->board;
}

int Board::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, void* data)
{
    std::unique_lock<std::mutex> lock;
    Board* b = Reach(data, c, lock);
    if (!b) return TRUE;
    const unsigned long req = umockdev_ioctl_client_get_request(c);
    if (b->m_kind == HID) {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
        UMockdevIoctlData* d = nullptr;
        if (req == HIDIOCGRDESCSIZE) {
            // resolve maps the caller's pointer argument into this process; null is answered with
            // EFAULT below.
            d = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
            if (d) *reinterpret_cast<int*>(d->data) = sizeof kReportDescriptor;
        } else if (req == HIDIOCGRDESC) {
            d = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), nullptr);
            if (d) {
                auto* desc = reinterpret_cast<hidraw_report_descriptor*>(d->data);
                desc->size = sizeof kReportDescriptor;
                std::memcpy(desc->value, kReportDescriptor, sizeof kReportDescriptor);
            }
        } else if (req == HIDIOCGRAWINFO) {
            d = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_devinfo), nullptr);
            if (d) {
                auto* info = reinterpret_cast<hidraw_devinfo*>(d->data);
                info->bustype = 3;  // USB
                // The sysfs id is parsed as hex: "1314" gives 0x1314.
                info->vendor = static_cast<__s16>(std::stoul(b->m_vid, nullptr, 16));
                info->product = static_cast<__s16>(std::stoul(b->m_pid, nullptr, 16));
            }
        } else {
            // Every other HID ioctl is refused with ENOTTY.
            umockdev_ioctl_client_complete(c, -1, ENOTTY);
            return TRUE;
        }
        if (d) {
            umockdev_ioctl_client_complete(c, 0, 0);
            g_object_unref(d);
        } else {
            umockdev_ioctl_client_complete(c, -1, EFAULT);
        }
        return TRUE;
    }
    // The bridge's tty: the ioctl of the real line.
    int err = 0;
    // Runs the request on the real pty, so the service's line settings land where LineSettings
    // reads them back.
    int ret = umockdev_ioctl_client_execute(c, &err, nullptr);
    umockdev_ioctl_client_complete(c, ret, err);
    return TRUE;
}

int Board::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* c, void* data)
{
    std::unique_lock<std::mutex> lock;
    Board* b = Reach(data, c, lock);
    if (!b) return TRUE;
    UMockdevIoctlData* a = umockdev_ioctl_client_get_arg(c);
    if (!b->m_plugged) {
        umockdev_ioctl_client_complete(c, -1, ENODEV);
        return TRUE;
    }
    Bytes bytes(a->data, a->data + a->data_len);
    b->Received(bytes);
    // The whole write is reported as done.
    umockdev_ioctl_client_complete(c, a->data_len, 0);
    return TRUE;
}

void Board::Received(const Bytes& bytes)
{
    // A HID write carries two header bytes before the query.
    const size_t skip = m_kind == HID ? 2 : 0;
    // Longer writes still count when their bytes from skip on begin with the query.
    bool query = bytes.size() >= skip + kQuery.size() && std::equal(kQuery.begin(), kQuery.end(), bytes.begin() + skip);
    Bytes reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every write is recorded, queries included.
        m_writes.push_back({Clock::now(), bytes});
        if (query && !m_replies.empty()) {
            reply = m_replies.front();
            // With replies A, B and repeatLast the first query gets A, every later one B; without
            // repeatLast B is popped too and further queries get nothing.
            if (m_replies.size() > 1 || !m_repeatLast) m_replies.pop_front();
        }
    }
    // Sent after m_mutex is released.
    if (!reply.empty()) SendReport(reply);
}

bool Board::SendRaw(const Bytes& bytes)
{
    if (!m_plugged || m_master < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal is retried; an error or a zero-byte write fails, while
        // partial writes continue.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Board::SendReport(const Bytes& report)
{
    if (m_kind == BRIDGE) return SendRaw(report);
    Bytes framed = m_prefix;
    framed.insert(framed.end(), report.begin(), report.end());
    return SendRaw(framed);
}

void Board::Play(const std::vector<Bytes>& reports, int intervalMs)
{
    // Joins any running player first, so only one thread plays reports.
    StopPlay();
    m_stopPlay = false;
    m_player = std::thread([this, reports, intervalMs] {
        for (const Bytes& r : reports) {
            if (m_stopPlay) return;
            SendReport(r);
            // Waits in 5 ms steps so StopPlay is noticed within about 5 ms; an interval of 0 sends
            // the reports back to back.
            for (int waited = 0; waited < intervalMs && !m_stopPlay; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

void Board::StopPlay()
{
    m_stopPlay = true;
    if (m_player.joinable()) m_player.join();
}

std::vector<Write> Board::Writes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy, taken under the lock, so callers read it without holding m_mutex.
    return m_writes;
}

void Board::ClearWrites()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writes.clear();
}

size_t Board::Queries()
{
    const size_t skip = m_kind == HID ? 2 : 0;
    size_t count = 0;
    // The same match as in Received, run on a copy of the writes.
    for (const Write& w : Writes()) {
        if (w.bytes.size() >= skip + kQuery.size() && std::equal(kQuery.begin(), kQuery.end(), w.bytes.begin() + skip))
            ++count;
    }
    return count;
}

namespace {
template <class F>
bool PollUntil(F cond, std::chrono::milliseconds timeout)
{
    // The timeout is passed through qvtest::Scaled before the deadline is set; cond is then
    // checked every 5 ms until it holds or the deadline passes.
    auto end = Clock::now() + qvtest::Scaled(timeout);
    while (!cond()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
}  // namespace

bool Board::WaitForQueries(size_t count, std::chrono::milliseconds timeout)
{
    return PollUntil([&] { return Queries() >= count; }, timeout);
}

bool Board::WaitForWrites(size_t count, std::chrono::milliseconds timeout)
{
    return PollUntil([&] { return Writes().size() >= count; }, timeout);
}

bool Board::LineSettings(termios* t) const
{
    // False for a HID board, after Unplug or when tcgetattr fails.
    return m_kind == BRIDGE && m_plugged && m_master >= 0 && tcgetattr(m_master, t) == 0;
}

std::string Board::LineProblems(speed_t speed) const
{
    termios t{};
    if (!LineSettings(&t)) return "no line";
    std::string problems;
    auto check = [&](bool ok, const char* what) {
        // Problems are joined with commas, e.g. "speed, parity".
        if (!ok) problems += std::string(problems.empty() ? "" : ", ") + what;
    };
    check(cfgetospeed(&t) == speed && cfgetispeed(&t) == speed, "speed");
    check((t.c_cflag & CSIZE) == CS8, "not 8 data bits");
    check(!(t.c_cflag & CSTOPB), "2 stop bits");
    check(!(t.c_cflag & PARENB), "parity");
    check(!(t.c_cflag & CRTSCTS), "hardware flow control");
    check((t.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL), "receiver off or modem lines on");
    check(!(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), "line editing");
    check(!(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT)), "input processing");
    check(!(t.c_oflag & OPOST), "output processing");
    return problems;
}

}  // namespace qvboards

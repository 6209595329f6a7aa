#include "FakeWhiteboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ConfigXML.h"
#include "../timescale.h"

namespace qvwb {

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

WhiteboardPeer::WhiteboardPeer()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // On any failure m_fd stays -1, so Ok() is false and no thread is started.
    if (fd < 0) return;
    int one = 1;
    // SO_REUSEADDR lets the next test bind port 10000 again right after this one.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(10000);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return;
    }
    m_fd = fd;
    // The thread starts only after m_fd is set, because Run reads it.
    m_thread = std::thread([this] { Run(); });
}

WhiteboardPeer::~WhiteboardPeer()
{
    m_stop = true;
    // Run sees m_stop within one 20 ms poll. The socket is closed only after the join, so the
    // thread never reads a closed descriptor.
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
}

void WhiteboardPeer::Run()
{
    char buf[2048];
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        // recv on a datagram socket drops whatever does not fit, so a datagram longer than 2048
        // bytes is cut short.
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n < 0) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back({Clock::now(), std::string(buf, static_cast<size_t>(n))});
    }
}

bool WhiteboardPeer::Send(const std::string& text)
{
    sockaddr_in a = Loopback(9999);
    // True only when the whole text went out as one datagram.
    return sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(text.size());
}

std::vector<Datagram> WhiteboardPeer::Received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller can iterate without holding the lock while Run keeps
    // appending.
    return m_received;
}

std::vector<std::string> WhiteboardPeer::Texts()
{
    std::vector<std::string> out;
    for (const Datagram& d : Received()) out.push_back(d.text);
    return out;
}

void WhiteboardPeer::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

int WhiteboardPeer::WaitFor(const std::string& text, std::chrono::milliseconds timeout, size_t from)
{
    // Under ThreadSanitizer a 5000 ms limit becomes 15000 ms.
    const auto end = Clock::now() + qvtest::Scaled(timeout);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Returns the first match at or after `from`, so a caller can require that one frame
            // comes after another.
            for (size_t i = from; i < m_received.size(); ++i)
                if (m_received[i].text == text) return static_cast<int>(i);
        }
        // The deadline is checked after a scan, so a datagram that has already arrived is found
        // even with a zero timeout.
        if (Clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// ---------------------------------------------------------------------------------------------

DualListener::DualListener(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port);
    // Backlog of 4; on bind or listen failure Ok() stays false and no thread runs.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return;
    }
    m_fd = fd;
    m_thread = std::thread([this] { Run(); });
}

DualListener::~DualListener()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
}

void DualListener::Run()
{
    std::vector<int> conns;
    uint8_t buf[4096];
    while (!m_stop) {
        // The poll set is rebuilt on every pass: the listening socket at index 0, then each open
        // connection.
        std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
        for (int c : conns) fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 20) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // Every accepted connection is counted and polled. Nothing here refuses a second one.
            if (c >= 0) {
                conns.push_back(c);
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_connections;
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // A readable, hung-up or failed connection is read once. Any bytes go onto the single
            // shared buffer in arrival order.
            ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n > 0) {
                m_bytes.insert(m_bytes.end(), buf, buf + n);
            } else {
                // A return of 0 (peer closed) or an error counts as a close. Erasing from conns
                // leaves fds, and so the indices of this pass, unchanged.
                ++m_closed;
                close(fds[i].fd);
                conns.erase(std::find(conns.begin(), conns.end(), fds[i].fd));
            }
        }
    }
    // Connections still open at shutdown are closed here but not counted in m_closed.
    for (int c : conns) close(c);
}

int DualListener::Connections()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

int DualListener::Closed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

std::vector<uint8_t> DualListener::Bytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

bool DualListener::WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + qvtest::Scaled(timeout);
    // cond runs without m_mutex held, so it can call Connections(), Closed() or Bytes(). It is
    // checked every 5 ms.
    while (!cond()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<DualRecord> ParseDualRecords(const std::vector<uint8_t>& bytes)
{
    std::vector<DualRecord> out;
    // Fixed 20-byte records in host byte order. A trailing partial record is ignored: 45 bytes
    // give 2 records and drop 5.
    for (size_t i = 0; i + 20 <= bytes.size(); i += 20) {
        DualRecord r;
        std::memcpy(&r, bytes.data() + i, 20);
        out.push_back(r);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

PointerWatch::PointerWatch()
{
    // A null name means the DISPLAY environment variable, which EnsureXvfb is expected to have
    // set.
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    int event, error;
    // The opcode is kept so that Drain and WaitMotion can recognise XInput events.
    if (!XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &event, &error)) return;
    int major = 2, minor = 2;
    // Asking for 2.2 is what makes raw events available. If this fails m_xi stays false and Ok()
    // is false, but Query still works through the open display.
    if (XIQueryVersion(m_display, &major, &minor) != Success) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
    // XSync makes the selection take effect before the constructor returns. Events from before
    // that point are never counted.
    XSync(m_display, False);
    m_xi = true;
}

PointerWatch::~PointerWatch()
{
    if (m_display) XCloseDisplay(m_display);
}

bool PointerWatch::Query(int* x, int* y, unsigned* mask)
{
    if (!m_display) return false;
    Window root, child;
    int wx, wy;
    return XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, x, y, &wx, &wy, mask);
}

bool PointerWatch::ButtonDown(int button)
{
    int x, y;
    unsigned mask = 0;
    // For button 3 this tests 1 << 10, the Button3Mask bit. It is false whenever the query fails.
    return Query(&x, &y, &mask) && (mask & (Button1Mask << (button - 1)));
}

void PointerWatch::Drain()
{
    if (!m_display) return;
    while (XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        // Only XInput generic events are used, and their cookie data is freed after each one.
        if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != m_xiOpcode) continue;
        if (!XGetEventData(m_display, &ev.xcookie)) continue;
        const auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
        // Only details 1 to 7 are counted; index 0 of the arrays is never used.
        if (raw->detail > 0 && raw->detail < 8) {
            if (ev.xcookie.evtype == XI_RawButtonPress) ++m_presses[raw->detail];
            if (ev.xcookie.evtype == XI_RawButtonRelease) ++m_releases[raw->detail];
        }
        XFreeEventData(m_display, &ev.xcookie);
    }
}

int PointerWatch::Presses(int button)
{
    Drain();
    // Drains first, so the count includes events still queued.
    return button > 0 && button < 8 ? m_presses[button] : 0;
}

int PointerWatch::Releases(int button)
{
    Drain();
    return button > 0 && button < 8 ? m_releases[button] : 0;
}

bool PointerWatch::WaitMotion(std::chrono::microseconds timeout)
{
    if (!m_display) return false;
    // Unlike the other waits, this limit is used as given, without scaling to the build.
    const auto end = Clock::now() + timeout;
    const int fd = ConnectionNumber(m_display);
    for (;;) {
        while (XPending(m_display)) {
            XEvent ev;
            XNextEvent(m_display, &ev);
            if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != m_xiOpcode) continue;
            if (!XGetEventData(m_display, &ev.xcookie)) continue;
            const int type = ev.xcookie.evtype;
            const auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
            // Button events seen while waiting are still counted, so Presses and Releases do not
            // miss them. Events after the motion stay queued.
            if (type == XI_RawButtonPress && raw->detail > 0 && raw->detail < 8) ++m_presses[raw->detail];
            if (type == XI_RawButtonRelease && raw->detail > 0 && raw->detail < 8) ++m_releases[raw->detail];
            XFreeEventData(m_display, &ev.xcookie);
            if (type == XI_RawMotion) return true;
        }
        // The remaining time is truncated to milliseconds, and poll gets one more: with 0.4 ms
        // left, left is 0 and poll waits 1 ms instead of spinning at 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left < 0) return false;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left) + 1);
    }
}

bool PointerWatch::WaitAt(int x, int y, int button1, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + qvtest::Scaled(timeout);
    for (;;) {
        int px, py;
        unsigned mask = 0;
        // Accepts a 1-pixel error in each axis. A button1 below 0 ignores the button, 0 requires
        // it up, and any other value requires it down.
        if (Query(&px, &py, &mask) && std::abs(px - x) <= 1 && std::abs(py - y) <= 1 &&
            (button1 < 0 || ((mask & Button1Mask) != 0) == (button1 != 0)))
            return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// ---------------------------------------------------------------------------------------------

std::string PrivateConfig(const std::string& installDir)
{
    char tmpl[] = "/tmp/qv-config.XXXXXX";
    // mkdtemp creates a fresh private directory, rewriting the template in place.
    const char* dir = mkdtemp(tmpl);
    if (!dir) return "";
    const std::string from = installDir + "/Config/config.xml";
    std::ifstream in(from, std::ios::binary);
    if (!in) return "";
    std::stringstream ss;
    ss << in.rdbuf();
    {
        std::ofstream out(std::string(dir) + "/config.xml", std::ios::binary | std::ios::trunc);
        out << ss.str();
        if (!out) return "";
    }
    // The bind mount hides every other file in Config, leaving only the copied config.xml. It
    // needs the mount rights that the sandbox provides. The path returned is the original one,
    // which now resolves to the copy.
    if (mount(dir, (installDir + "/Config").c_str(), nullptr, MS_BIND, nullptr) != 0) return "";
    return from;
}

bool StoreNinePoints(const std::string& configPath, const char* section, double lo, double step)
{
    CConfigXML cfg;
    if (!cfg.Open(configPath.c_str())) return false;
    DoublePair dots[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dots[i * 3 + j] = {lo + step * i, lo + step * j};
    // Short-circuits, so Save runs only after both values are set. Close runs in every case.
    const bool ok = cfg.SetInt(section, "coordinate", "dotNum", 9) &&
                    cfg.SetDoublePairList(section, "coordinate", "dot", 9, dots) && cfg.Save();
    cfg.Close();
    return ok;
}

bool SetConfigInt(const std::string& configPath, const char* section, const char* key, const char* attribute,
                  int value)
{
    CConfigXML cfg;
    if (!cfg.Open(configPath.c_str())) return false;
    const bool ok = cfg.SetInt(section, key, attribute, value) && cfg.Save();
    cfg.Close();
    return ok;
}

void ReexecInSandbox(int argc, char** argv, const std::string& stageTree, const std::string& installDir,
                     const std::string& sandboxRun)
{
    const char* inside = getenv("QV_SANDBOX");
    // QV_SANDBOX set to "1" marks that the program is already inside the sandbox.
    if (inside && std::strcmp(inside, "1") == 0) return;
    // The final command is the runner, the stage tree, the install dir, "--", umockdev-wrapper,
    // this executable, and then the original arguments.
    std::vector<std::string> args = {sandboxRun, stageTree, installDir, "--", "umockdev-wrapper"};
    char self[4096];
    // readlink does not add a terminator, so one byte is left free for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(&a[0]);
    av.push_back(nullptr);
    // execv returns only on failure, and then so does this function.
    execv(av[0], av.data());
}

}  // namespace qvwb

// Out-of-process helpers for the tools' tests: a private X server of a chosen size, the window
// tree and input through xdotool, and screenshots through ImageMagick.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvtest.h"

namespace tooltest {

const std::string kInstall = QV_INSTALL_DIR;

inline std::string Shell(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// A private copy of the install tree's configuration folder, mounted over it for this sandbox
// only, so that what a test's programs write stays with the test.
class PrivateConfig {
public:
    PrivateConfig()
    {
        char tmpl[] = "/tmp/qvconfig.XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_dir = tmpl;
        const std::string target = kInstall + "/Config";
        Shell("cp -a '" + target + "/.' '" + m_dir + "/'");
        m_ok = mount(m_dir.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~PrivateConfig()
    {
        if (m_ok) umount2((kInstall + "/Config").c_str(), MNT_DETACH);
        if (!m_dir.empty()) Shell("rm -rf '" + m_dir + "'");
    }
    bool Ok() const { return m_ok; }
    std::string File() const { return kInstall + "/Config/config.xml"; }

private:
    std::string m_dir;
    bool m_ok = false;
};

// A folder or file made read-only for this sandbox, as for a user who may not write it: a
// read-only bind mount over itself, which holds back root too (a mode would not). Writable again
// when the object goes, or at Release.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(std::string path) : m_path(std::move(path))
    {
        if (mount(m_path.c_str(), m_path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            m_error = std::strerror(errno);
            return;
        }
        m_mounted = true;
        if (mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            m_error = std::strerror(errno);
            return;
        }
        m_ok = true;
    }
    ~ReadOnlyMount() { Release(); }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    void Release()
    {
        if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
        m_mounted = m_ok = false;
    }
    bool Ok() const { return m_ok; }
    const std::string& Error() const { return m_error; }

private:
    std::string m_path;
    std::string m_error;
    bool m_mounted = false;
    bool m_ok = false;
};

// An Xvfb of its own on display :number (the sandbox has its own /tmp and network, so the number
// is free), stopped with the object.
class Display {
public:
    Display(int number, int width, int height) : m_name(":" + std::to_string(number)), m_width(width), m_height(height)
    {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        m_server.Start({"Xvfb", m_name, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                        "-nolisten", "tcp", "-noreset"});
        struct stat st;
        qvtest::WaitUntil([&] { return stat(socket.c_str(), &st) == 0; }, std::chrono::seconds(10));
        // Nothing is pointed at until a test says so.
        X("mousemove 0 0");
    }
    // A display that is already running (e.g. qvtest::EnsureXvfb's).
    Display(const std::string& name, int width, int height) : m_name(name), m_width(width), m_height(height) {}
    ~Display()
    {
        m_server.Kill(SIGTERM);
        m_server.Wait(std::chrono::seconds(5));
    }
    const std::string& Name() const { return m_name; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // The environment of a program on this display, with a language.
    std::vector<std::string> Env(const std::string& lang = "en_US.UTF-8") const
    {
        return {"DISPLAY=" + m_name, "LANG=" + lang, "LC_ALL=", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"};
    }

    // xdotool on this display.
    std::string X(const std::string& args) const
    {
        return Shell("DISPLAY=" + m_name + " xdotool " + args + " 2>/dev/null");
    }

    // Visible windows whose name matches the regular expression.
    std::vector<std::string> Windows(const std::string& regex = ".+") const
    {
        std::vector<std::string> ids;
        std::istringstream in(X("search --onlyvisible --name '" + regex + "'"));
        std::string id;
        while (in >> id) ids.push_back(id);
        return ids;
    }
    // Visible windows of the process pid (the toolkit marks each with its process id).
    std::vector<std::string> WindowsOf(int pid) const
    {
        std::vector<std::string> ids;
        std::istringstream in(X("search --onlyvisible --pid " + std::to_string(pid)));
        std::string id;
        while (in >> id) ids.push_back(id);
        return ids;
    }
    std::vector<std::string> WindowNames() const
    {
        std::vector<std::string> names;
        for (const std::string& id : Windows()) {
            std::string name = X("getwindowname " + id);
            while (!name.empty() && name.back() == '\n') name.pop_back();
            names.push_back(name);
        }
        return names;
    }
    // The first visible window named exactly name; empty when none shows within the time (a
    // sanitized GTK program on a busy machine may take many seconds to show its first window).
    // pump, when given, runs between the looks (the caller's event loop).
    std::string WaitWindow(const std::string& name, int timeoutMs = 30000,
                           const std::function<void()>& pump = nullptr) const
    {
        std::string found;
        qvtest::WaitUntil(
            [&] {
                if (pump) pump();
                std::vector<std::string> ids = Windows("^" + name + "$");
                if (ids.empty()) return false;
                found = ids[0];
                return true;
            },
            std::chrono::milliseconds(timeoutMs));
        return found;
    }
    bool WaitNoWindow(const std::string& name, int timeoutMs = 10000) const
    {
        return qvtest::WaitUntil([&] { return Windows("^" + name + "$").empty(); },
                                 std::chrono::milliseconds(timeoutMs));
    }

    // Moves the pointer and waits until the server has it there.
    bool MovePointer(int x, int y) const
    {
        X("mousemove " + std::to_string(x) + " " + std::to_string(y));
        const std::string at = "X=" + std::to_string(x) + "\nY=" + std::to_string(y) + "\n";
        return qvtest::WaitUntil([&] { return X("getmouselocation --shell").rfind(at, 0) == 0; },
                                 std::chrono::seconds(5));
    }

    // Puts the pointer inside a window (keys go to the window under the pointer) and types keys.
    void KeysTo(const std::string& window, const std::string& keys) const
    {
        const Geometry g = WindowGeometry(window);
        MovePointer(g.x + 10, g.y + 10);
        X("key " + keys);
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry WindowGeometry(const std::string& window) const
    {
        Geometry g;
        std::istringstream in(X("getwindowgeometry --shell " + window));
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const int v = std::atoi(line.c_str() + eq + 1);
            const std::string key = line.substr(0, eq);
            if (key == "X") g.x = v;
            if (key == "Y") g.y = v;
            if (key == "WIDTH") g.width = v;
            if (key == "HEIGHT") g.height = v;
        }
        return g;
    }

private:
    qvtest::Child m_server;
    std::string m_name;
    int m_width, m_height;
};

// A window manager (openbox) on a display, managing it when Ok; stopped with the object.
class WindowManager {
public:
    explicit WindowManager(const std::string& display) : m_display(display)
    {
        if (!m_wm.Start({"openbox"}, {"DISPLAY=" + display})) return;
        // Up once it names itself on the root window.
        m_ok = qvtest::WaitUntil(
            [&] {
                return m_wm.Running() &&
                       Shell("DISPLAY=" + m_display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                               .find("window id") != std::string::npos;
            },
            std::chrono::seconds(20));
    }
    ~WindowManager()
    {
        m_wm.Kill(SIGTERM);
        m_wm.Wait(std::chrono::seconds(5));
    }
    bool Ok() const { return m_ok; }
    std::string Output() { return m_wm.Output(); }

private:
    std::string m_display;
    qvtest::Child m_wm;
    bool m_ok = false;
};

// Where a window lies on the screen and its size, as xwininfo tells it (xdotool's position counts
// a window manager's frame twice).
inline Display::Geometry ScreenGeometry(const Display& display, const std::string& window)
{
    Display::Geometry g;
    std::istringstream in(Shell("DISPLAY=" + display.Name() + " xwininfo -id " + window + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const int v = std::atoi(line.c_str() + colon + 1);
        if (line.find("Absolute upper-left X") != std::string::npos) g.x = v;
        if (line.find("Absolute upper-left Y") != std::string::npos) g.y = v;
        if (line.find("  Width") == 0) g.width = v;
        if (line.find("  Height") == 0) g.height = v;
    }
    return g;
}

// The frame a window manager put around a window: the window's screen geometry widened by the
// frame's extents (none without a window manager).
inline Display::Geometry FrameGeometry(const Display& display, const std::string& window)
{
    Display::Geometry g = ScreenGeometry(display, window);
    const std::string extents =
        Shell("DISPLAY=" + display.Name() + " xprop -id " + window + " _NET_FRAME_EXTENTS 2>/dev/null");
    int left = 0, right = 0, top = 0, bottom = 0;
    const size_t eq = extents.find(" = ");
    if (eq != std::string::npos &&
        std::sscanf(extents.c_str() + eq + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom) == 4) {
        g.x -= left;
        g.y -= top;
        g.width += left + right;
        g.height += top + bottom;
    }
    return g;
}

struct Rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// The whole screen of a display, as ImageMagick's import takes it.
class Screenshot {
public:
    explicit Screenshot(const Display& display)
    {
        const std::string ppm = Shell("DISPLAY=" + display.Name() + " import -window root -depth 8 ppm:- 2>/dev/null");
        std::istringstream in(ppm);
        std::string magic;
        int max = 0;
        in >> magic >> m_width >> m_height >> max;
        in.get();
        if (magic != "P6" || max != 255) {
            m_width = m_height = 0;
            return;
        }
        const size_t offset = static_cast<size_t>(in.tellg());
        m_pixels = ppm.substr(offset);
        if (m_pixels.size() < static_cast<size_t>(m_width) * m_height * 3) m_width = m_height = 0;
    }
    bool Ok() const { return m_width > 0; }
    Rgb At(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) return Rgb();
        const size_t i = (static_cast<size_t>(y) * m_width + x) * 3;
        return Rgb{static_cast<uint8_t>(m_pixels[i]), static_cast<uint8_t>(m_pixels[i + 1]),
                   static_cast<uint8_t>(m_pixels[i + 2])};
    }

private:
    int m_width = 0, m_height = 0;
    std::string m_pixels;
};

// Lines of `ss -ltn` that listen on port.
inline std::vector<std::string> Listeners(int port)
{
    std::vector<std::string> lines;
    std::istringstream in(Shell("ss -ltnH"));
    std::string line;
    const std::string suffix = ":" + std::to_string(port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string state, recvq, sendq, local;
        fields >> state >> recvq >> sendq >> local;
        if (local.size() >= suffix.size() && local.compare(local.size() - suffix.size(), suffix.size(), suffix) == 0)
            lines.push_back(local);
    }
    return lines;
}

}  // namespace tooltest

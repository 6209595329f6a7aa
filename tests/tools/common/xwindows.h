// Top-level windows of this process as the X server shows them, read through Xlib as xwininfo and
// xprop read them: found by name, their rectangle on the screen (inside any frame) and the frame a
// window manager put around them (_NET_FRAME_EXTENTS). Include it last: Xlib defines short macro
// names.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tooltest {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool Contains(const ScreenRect& r) const
    {
        return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
    }
    std::string Text() const
    {
        return "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(width) + "x" +
               std::to_string(height);
    }
};

class XWindows {
public:
    XWindows() : m_display(XOpenDisplay(nullptr)) {}
    ~XWindows()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    bool Ok() const { return m_display != nullptr; }

    // The first shown window of this process whose name is name (a window without a name has the
    // name ""); 0 when there is none.
    Window Find(const std::string& name)
    {
        if (!m_display) return 0;
        XSync(m_display, False);
        return Search(DefaultRootWindow(m_display), name);
    }

    // The window's own rectangle on the screen.
    ScreenRect Inner(Window w)
    {
        ScreenRect r;
        XWindowAttributes a;
        if (!m_display || !w || !XGetWindowAttributes(m_display, w, &a)) return r;
        Window child;
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &r.x, &r.y, &child);
        r.width = a.width;
        r.height = a.height;
        return r;
    }

    // The rectangle of the window with the frame around it (the window's own without a window
    // manager).
    ScreenRect Frame(Window w)
    {
        ScreenRect r = Inner(w);
        long extents[4] = {0, 0, 0, 0};  // left, right, top, bottom
        if (Cardinals(w, "_NET_FRAME_EXTENTS", extents, 4) == 4) {
            r.x -= static_cast<int>(extents[0]);
            r.y -= static_cast<int>(extents[2]);
            r.width += static_cast<int>(extents[0] + extents[1]);
            r.height += static_cast<int>(extents[2] + extents[3]);
        }
        return r;
    }

    // A window manager runs on the display.
    bool Managed()
    {
        long id = 0;
        return m_display && Windows(DefaultRootWindow(m_display), "_NET_SUPPORTING_WM_CHECK", &id, 1) == 1 && id;
    }
    // The window manager has framed the window and told its frame.
    bool Framed(Window w)
    {
        long extents[4];
        return m_display && w && Cardinals(w, "_NET_FRAME_EXTENTS", extents, 4) == 4;
    }

    ScreenRect Screen()
    {
        ScreenRect r;
        if (!m_display) return r;
        r.width = DisplayWidth(m_display, DefaultScreen(m_display));
        r.height = DisplayHeight(m_display, DefaultScreen(m_display));
        return r;
    }

private:
    // Up to count CARDINAL (or WINDOW) values of a property; how many were read.
    int Cardinals(Window w, const char* property, long* values, int count)
    {
        return Values(w, property, XA_CARDINAL, values, count);
    }
    int Windows(Window w, const char* property, long* values, int count)
    {
        return Values(w, property, XA_WINDOW, values, count);
    }
    int Values(Window w, const char* property, Atom wanted, long* values, int count)
    {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(m_display, property, False);
        if (XGetWindowProperty(m_display, w, atom, 0, count, False, wanted, &type, &format, &n, &after, &data) !=
                Success ||
            !data) {
            return 0;
        }
        int read = 0;
        if (type == wanted && format == 32) {
            const long* longs = reinterpret_cast<const long*>(data);
            for (; read < count && static_cast<unsigned long>(read) < n; ++read) values[read] = longs[read];
        }
        XFree(data);
        return read;
    }

    std::string Name(Window w)
    {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::string name;
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        if (XGetWindowProperty(m_display, w, XInternAtom(m_display, "_NET_WM_NAME", False), 0, 1024, False, utf8,
                               &type, &format, &n, &after, &data) == Success &&
            data) {
            name.assign(reinterpret_cast<const char*>(data), n);
            XFree(data);
            return name;
        }
        char* old = nullptr;
        if (XFetchName(m_display, w, &old) && old) {
            name = old;
            XFree(old);
        }
        return name;
    }

    Window Search(Window parent, const std::string& name)
    {
        Window root, up, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, parent, &root, &up, &children, &count)) return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable) continue;
            long pid = 0;
            if (Cardinals(children[i], "_NET_WM_PID", &pid, 1) == 1 && pid == getpid() && Name(children[i]) == name)
                found = children[i];
            else
                found = Search(children[i], name);
        }
        if (children) XFree(children);
        return found;
    }

    ::Display* m_display;
};

}  // namespace tooltest

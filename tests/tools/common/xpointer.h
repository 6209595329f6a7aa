// Where the X pointer is, and what the screen shows, on the display of DISPLAY. Include it after
// every other header: Xlib defines short macro names.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <utility>

namespace tooltest {

// The pointer's position on the root window; (-1, -1) when the display cannot be opened.
// (::Display is Xlib's, not tooltest::Display.)
inline std::pair<int, int> PointerPosition()
{
    std::pair<int, int> at(-1, -1);
    ::Display* d = XOpenDisplay(nullptr);
    if (!d) return at;
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask;
    if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) at = {rx, ry};
    XCloseDisplay(d);
    return at;
}

// The colour of a pixel of the root window as 0xRRGGBB; -1 when the display cannot be read.
inline long RootPixel(int x, int y)
{
    ::Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    long rgb = -1;
    if (XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap)) {
        rgb = long(XGetPixel(image, 0, 0) & 0xffffff);
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return rgb;
}

}  // namespace tooltest

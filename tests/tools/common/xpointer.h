// Where the X pointer is on the display of DISPLAY. Include it after every other header: Xlib
// defines short macro names.
#pragma once

#include <X11/Xlib.h>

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

}  // namespace tooltest

#include "ScreenSize.h"

#include <X11/Xlib.h>

#include <atomic>

namespace {

std::atomic<int> g_overrideWidth{0};
std::atomic<int> g_overrideHeight{0};

}  // namespace

void SetScreenSizeOverride(int width, int height)
{
    if (width <= 0 || height <= 0) width = height = 0;
    g_overrideWidth.store(width);
    g_overrideHeight.store(height);
}

void GetScreenSize(int* width, int* height)
{
    int w = g_overrideWidth.load();
    int h = g_overrideHeight.load();
    if (w <= 0 || h <= 0) {
        w = h = 0;
        // A connection of its own: the size is read once per handler, off the GUI thread.
        if (Display* display = XOpenDisplay(nullptr)) {
            const int screen = DefaultScreen(display);
            w = DisplayWidth(display, screen);
            h = DisplayHeight(display, screen);
            XCloseDisplay(display);
        }
    }
    if (width) *width = w;
    if (height) *height = h;
}

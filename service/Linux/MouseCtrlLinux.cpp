/*
 * Turns the base's pointer requests into XTest events on a connection of its own to the X server,
 * opened by the constructor and closed by the destructor. m_mutex guards opening, closing and
 * testing the connection. Each event is flushed so it reaches the server at once, and the event
 * calls do nothing while no display is open.
 */
#include "MouseCtrlLinux.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>

CMouseCtrlLinux::CMouseCtrlLinux(const wxString& section) : CMouseCtrlBase(section), m_display(nullptr)
{
    OpenDisplay();
}

CMouseCtrlLinux::~CMouseCtrlLinux()
{
    CloseDisplay();
}

bool CMouseCtrlLinux::OpenDisplay()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Already open: a second call keeps the connection it has.
    if (m_display) return true;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::printf(".....Ostrel Server must be run under in X Window!\n");
        return false;
    }
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        std::printf("[Server]the X server has no XTEST extension: the pointer will not move\n");
        // Closed again so m_display stays null and the event calls skip.
        XCloseDisplay(display);
        return false;
    }
    m_display = display;
    return true;
}

bool CMouseCtrlLinux::CloseDisplay()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::printf("In CloseDisplay()\n");
    if (!m_display) return false;
    XCloseDisplay(m_display);
    m_display = nullptr;
    std::printf("[Server]........display closed!\n");
    return true;
}

bool CMouseCtrlLinux::HasDisplay()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_display != nullptr;
}

// The operations below run with the base's lock held, which keeps calls on m_display apart.
void CMouseCtrlLinux::Button(unsigned int button, bool pressed)
{
    if (!m_display) return;
    XTestFakeButtonEvent(m_display, button, pressed ? True : False, 0);
    XFlush(m_display);
}

void CMouseCtrlLinux::LeftDown()
{
    // X button 1 is the left button and 3 the right.
    Button(1, true);
}

void CMouseCtrlLinux::RightDown()
{
    Button(3, true);
}

void CMouseCtrlLinux::LeftUp()
{
    Button(1, false);
}

void CMouseCtrlLinux::RightUp()
{
    Button(3, false);
}

void CMouseCtrlLinux::LeftDown2()
{
    Button(1, true);
}

void CMouseCtrlLinux::MoveTo(int x, int y)
{
    if (!m_display) return;
    // An absolute position on the display's default screen, sent with no delay.
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, 0);
    XFlush(m_display);
}

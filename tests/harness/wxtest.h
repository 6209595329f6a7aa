// wx in the test process: the application object started on a private X server, and the main
// thread's events run for a while or until a condition holds. Header only: the programs that use
// it link wx through the code they test.
#pragma once

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "qvtest.h"

namespace wxtest {

// Makes app the application object and starts wx with argv[0] name; the X server must run.
inline bool Start(wxApp* app, const char* name)
{
    wxApp::SetInstance(app);
    static std::string arg0;
    static int argc;
    static char* argv[2];
    arg0 = name;
    argc = 1;
    argv[0] = &arg0[0];
    argv[1] = nullptr;
    return wxEntryStart(argc, argv);
}

// A message box as the code under test opened it.
struct Box {
    std::string caption, message;
    long style = 0;
};

// Records every modal message box and answers it OK without showing it; other dialogs go to
// OtherDialog.
class BoxHook : public wxModalDialogHook {
public:
    std::vector<Box> boxes;

    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            boxes.push_back({box->GetTitle().utf8_string(), box->GetMessage().utf8_string(),
                             box->GetMessageDialogStyle()});
            return wxID_OK;
        }
        return OtherDialog(dialog);
    }
    void Exit(wxDialog*) override {}

protected:
    // By default a box "?" is recorded and the dialog answered OK without showing.
    virtual int OtherDialog(wxDialog*)
    {
        boxes.push_back({"?", "?", 0});
        return wxID_OK;
    }
};

// wx started once for a test program: a private X server of the given size, then the application
// object CreateApp makes, and the modal dialog hook CreateHook makes (none by default). With
// mainLoop the tests stand in for the application's main loop: an event loop is made active for
// Pump, and the application's OnExit runs at the end. Subclasses add to SetUp and TearDown.
class Environment : public ::testing::Environment {
public:
    explicit Environment(const char* name, bool mainLoop = false, int width = 1024, int height = 768)
        : m_name(name), m_mainLoop(mainLoop), m_width(width), m_height(height)
    {
    }

    void SetUp() override
    {
        ASSERT_FALSE(qvtest::EnsureXvfb(m_width, m_height).empty());
        ASSERT_TRUE(Start(CreateApp(), m_name.c_str()));
        if (m_mainLoop) {
            m_loop = new wxGUIEventLoop();
            wxEventLoopBase::SetActive(m_loop);
        }
        m_hook = CreateHook();
        if (m_hook) m_hook->Register();
    }
    void TearDown() override
    {
        if (m_hook) {
            m_hook->Unregister();
            delete m_hook;
            m_hook = nullptr;
        }
        if (m_loop) {
            wxTheApp->OnExit();
            wxEventLoopBase::SetActive(nullptr);
            delete m_loop;
            m_loop = nullptr;
        }
        wxEntryCleanup();
    }

protected:
    // The application object; called once the X server runs.
    virtual wxApp* CreateApp() = 0;
    virtual wxModalDialogHook* CreateHook() { return nullptr; }

private:
    std::string m_name;
    bool m_mainLoop;
    int m_width, m_height;
    wxEventLoopBase* m_loop = nullptr;
    wxModalDialogHook* m_hook = nullptr;
};

// Runs what is waiting on the active event loop, the application's queued events and its idle
// handling.
inline void Pump()
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (loop->Pending()) loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

// Pumps every 5 ms for ms milliseconds.
inline void PumpFor(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        Pump();
        usleep(5000);
    }
}

// Pumps every 5 ms until cond holds (true) or ms milliseconds (scaled to the build) pass (false).
inline bool PumpUntil(const std::function<bool()>& cond, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + qvtest::Scaled(std::chrono::milliseconds(ms));
    for (;;) {
        Pump();
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        usleep(5000);
    }
}

// A real click on a window: in its middle, or dx pixels from its left edge (the box of a check
// box or radio button), with the events of each step run.
inline void Click(wxWindow* window, int dx = -1)
{
    const wxRect r = window->GetScreenRect();
    const wxPoint at(dx < 0 ? r.x + r.width / 2 : r.x + dx, r.y + r.height / 2);
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    PumpFor(50);
    sim.MouseClick();
    PumpFor(150);
}

// Runs a main loop of its own for the given time.
inline void RunLoop(std::chrono::milliseconds ms)
{
    wxGUIEventLoop loop;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    stop.StartOnce(static_cast<int>(ms.count()));
    loop.Run();
}

// Runs a main loop of its own until cond holds (true), looked at every 5 ms, or the time (scaled
// to the build) passes (false).
inline bool RunLoopUntil(const std::function<bool()>& cond, std::chrono::milliseconds ms)
{
    if (cond()) return true;
    const auto end = std::chrono::steady_clock::now() + qvtest::Scaled(ms);
    bool held = false;
    wxGUIEventLoop loop;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        held = cond();
        if (held || std::chrono::steady_clock::now() >= end) loop.Exit();
    });
    look.Start(5);
    loop.Run();
    look.Stop();
    return held;
}

}  // namespace wxtest

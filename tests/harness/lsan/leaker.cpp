// A small wx program that loses memory where the service's own code runs: in a work thread's
// Entry, and in an event handler run by the GTK main loop. The leak test runs it under
// LeakSanitizer with the suite's suppressions and expects each loss to be reported.
//
//   qv_leaker thread|handler|none     (needs an X display)
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/thread.h>

#include <cstdlib>
#include <cstring>

namespace {

void* volatile g_sink;

// The block is reachable only through the global, which is cleared at once.
__attribute__((noinline)) void LoseBlock(size_t size)
{
    g_sink = std::malloc(size);
    std::memset(g_sink, 0x5a, size);
    g_sink = nullptr;
}

// Each keeps its own frame (no tail call), so that the report names it.
__attribute__((noinline)) void LeakInWorkThread()
{
    LoseBlock(4000);
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void LeakInEventHandler()
{
    LoseBlock(3000);
    asm volatile("" ::: "memory");
}

class WorkThread : public wxThread {
public:
    explicit WorkThread(bool leak) : wxThread(wxTHREAD_JOINABLE), m_leak(leak) {}

protected:
    ExitCode Entry() override
    {
        if (m_leak) LeakInWorkThread();
        return nullptr;
    }

private:
    bool m_leak;
};

class LeakerApp : public wxApp {
public:
    bool OnInit() override
    {
        if (argc < 2) return false;
        m_mode = argv[1].utf8_string();
        if (m_mode != "thread" && m_mode != "handler" && m_mode != "none") return false;
        // A window, as the tools have, so that the toolkit sets up its drawing and fonts.
        m_frame = new wxFrame(nullptr, wxID_ANY, wxT("leaker"));
        m_frame->Show();
        WorkThread thread(m_mode == "thread");
        if (thread.Run() != wxTHREAD_NO_ERROR) return false;
        thread.Wait();
        CallAfter([this] {
            if (m_mode == "handler") LeakInEventHandler();
            m_frame->Destroy();
        });
        return true;
    }

private:
    std::string m_mode;
    wxFrame* m_frame = nullptr;
};

}  // namespace

wxIMPLEMENT_APP(LeakerApp);

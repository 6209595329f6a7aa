/*
 * Forwards termination signals to a callback on an ordinary thread through a self-pipe. Start
 * makes the pipe, starts the reading thread, publishes the write end in g_writeFd and only then
 * installs the handlers, saving the old ones in g_previous; Stop undoes this in reverse order and
 * joins the thread.
 */
#include "SignalWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The write end of the running watcher's pipe; -1 when none runs.
std::atomic<int> g_writeFd{-1};
struct sigaction g_previous[kSignalCount];

}  // namespace

CSignalWatch::~CSignalWatch()
{
    Stop();
}

void CSignalWatch::OnSignal(int sig)
{
    // Only async-signal-safe calls here.
    const int saved = errno;
    // A handler firing while no watcher runs writes nothing.
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        ssize_t n;
        do {
            n = write(fd, &byte, 1);
        } while (n < 0 && errno == EINTR);
    }
    errno = saved;
}

bool CSignalWatch::Start(std::function<void(int)> onSignal)
{
    // The handler state is process-wide, so a second watcher is refused while one runs.
    if (m_installed || g_writeFd.load() >= 0) return false;
    if (pipe2(m_pipe, O_CLOEXEC) != 0) return false;
    // A full pipe drops a signal rather than blocking its handler.
    fcntl(m_pipe[1], F_SETFL, fcntl(m_pipe[1], F_GETFL) | O_NONBLOCK);
    m_onSignal = std::move(onSignal);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        close(m_pipe[0]);
        close(m_pipe[1]);
        m_pipe[0] = m_pipe[1] = -1;
        return false;
    }
    g_writeFd = m_pipe[1];
    struct sigaction sa = {};
    sa.sa_handler = &CSignalWatch::OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
    m_installed = true;
    return true;
}

void CSignalWatch::Stop()
{
    if (!m_installed) return;
    // The handlers go back first and g_writeFd is cleared, so later signals write nothing before
    // the pipe closes.
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeFd = -1;
    // Closing the write end ends the thread's read.
    close(m_pipe[1]);
    m_pipe[1] = -1;
    if (m_thread.joinable()) m_thread.join();
    close(m_pipe[0]);
    m_pipe[0] = -1;
    m_installed = false;
}

void CSignalWatch::Run()
{
    for (;;) {
        unsigned char byte;
        const ssize_t n = read(m_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the write end was closed by Stop; otherwise the callback gets the signal
        // number as written.
        if (n <= 0) return;
        if (m_onSignal) m_onSignal(byte);
    }
}

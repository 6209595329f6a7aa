/*
 * Holds the harness's shared helpers: file access, a temporary install folder that becomes the
 * working folder, muting of standard output by swapping descriptor 1, one private Xvfb per test
 * process, and child processes. A Child keeps three fields: m_pid, m_fd and m_status. m_status
 * stays -1 until Running reaps the child. Drain moves pipe data into m_out and closes m_fd at end
 * of file. Wait, WaitForOutput and WaitUntil pass their time-outs through Scaled.
 */
#include "qvtest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qvtest {

std::string SourceDir() { return QV_TEST_SOURCE_DIR; }
std::string StageDir() { return QV_TEST_STAGE_DIR; }

bool InSandbox()
{
    const char* s = getenv("QV_SANDBOX");
    return s && std::strcmp(s, "1") == 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool WriteProgram(const std::string& path, const std::string& text)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    return chmod(path.c_str(), 0755) == 0;
}

QuietStdout::QuietStdout()
{
    // Buffered text is flushed first, so lines printed before muting still reach the real output.
    std::fflush(stdout);
    m_saved = dup(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);
}

QuietStdout::~QuietStdout()
{
    // Flushing here sends text printed while muted to /dev/null, so it does not appear after
    // descriptor 1 is restored.
    std::fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
}

TempInstall::TempInstall()
{
    // mkdtemp replaces the six X's with a unique suffix. Tests cannot run without the folder, so a
    // failure aborts.
    char tmpl[] = "/tmp/qvtest.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    m_dir = d;
    mkdir((m_dir + "/Config").c_str(), 0755);
    WriteFile(ConfigPath(), ReadFile(SourceDir() + "/Config/config.xml"));
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) m_oldCwd = cwd;
    if (chdir(m_dir.c_str()) != 0) std::abort();
}

TempInstall::~TempInstall()
{
    // A failure to change back or to remove the folder is ignored, and destruction goes on.
    if (!m_oldCwd.empty() && chdir(m_oldCwd.c_str()) != 0) {
    }
    std::string cmd = "rm -rf '" + m_dir + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

// ---------------------------------------------------------------------------------------------

namespace {
int g_xvfbPid = -1;
std::string g_display;

void StopXvfbAtExit() { StopXvfb(); }
}  // namespace

std::string EnsureXvfb(int width, int height)
{
    // Later calls return the running display whatever width and height they pass.
    if (g_xvfbPid > 0) return g_display;
    int fds[2];
    if (pipe(fds) != 0) return "";
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string fdText = std::to_string(fds[1]);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // -displayfd makes Xvfb pick a free display number and write it, ending in a newline, to
        // the inherited write end of the pipe.
        execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", (char*)nullptr);
        _exit(127);
    }
    // The parent closes its write end, so a read reaches end of file if Xvfb dies without writing.
    close(fds[1]);
    std::string num;
    char c;
    struct pollfd p = {fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    // No number means Xvfb failed, so it is killed and reaped and an empty name is returned.
    if (num.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return "";
    }
    g_xvfbPid = pid;
    g_display = ":" + num;
    setenv("DISPLAY", g_display.c_str(), 1);
    // Forces GTK onto the X display instead of any other backend.
    setenv("GDK_BACKEND", "x11", 1);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(StopXvfbAtExit);
    }
    return g_display;
}

void StopXvfb()
{
    if (g_xvfbPid <= 0) return;
    kill(g_xvfbPid, SIGTERM);
    waitpid(g_xvfbPid, nullptr, 0);
    g_xvfbPid = -1;
}

// ---------------------------------------------------------------------------------------------

Child::~Child()
{
    // Only a child that has not been reaped yet is killed and waited for.
    if (m_pid > 0 && m_status < 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0) close(m_fd);
}

bool Child::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& cwd)
{
    int fds[2];
    // Both pipe ends close on exec, but the dup2 copies on 1 and 2 do not, so the program keeps
    // its output.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // This runs after fork, so only the child's environment changes. putenv keeps the pointer,
        // which is why the string is copied.
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        // Exit code 126 marks a failed chdir and 127 a failed exec, so Wait can tell them apart.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    m_fd = fds[0];
    // Non-blocking mode lets Drain's read loop stop with an error once the pipe is empty.
    fcntl(m_fd, F_SETFL, O_NONBLOCK);
    m_pid = pid;
    m_status = -1;
    m_out.clear();
    return true;
}

void Child::Drain(int waitMs)
{
    if (m_fd < 0) return;
    struct pollfd p = {m_fd, POLLIN, 0};
    // Waits up to waitMs for data, then reads until nothing is left.
    if (poll(&p, 1, waitMs) <= 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = read(m_fd, buf, sizeof buf);
        if (n > 0) {
            m_out.append(buf, static_cast<size_t>(n));
            continue;
        }
        // End of file means every writer has closed, so the descriptor is released and later
        // Drains return at once.
        if (n == 0) {
            close(m_fd);
            m_fd = -1;
        }
        break;
    }
}

bool Child::Running()
{
    if (m_pid <= 0 || m_status >= 0) return false;
    int st;
    pid_t r = waitpid(m_pid, &st, WNOHANG);
    if (r == m_pid) {
        // A signal death maps to 128 plus the signal number. For example, SIGKILL (9) gives 137.
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        // Collects output the child wrote just before it exited.
        Drain(0);
        return false;
    }
    return true;
}

int Child::Wait(std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + Scaled(timeout);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= end) return -1;
        // Draining while waiting also keeps the child from blocking on a full pipe.
        Drain(10);
    }
    Drain(0);
    return m_status;
}

void Child::Kill(int sig)
{
    if (m_pid > 0 && m_status < 0) kill(m_pid, sig);
}

int Child::Stop(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0) return -1;
    Kill(SIGTERM);
    const int status = Wait(timeout);
    // If SIGTERM did not end the child, it is killed and reaped, but -1 is still returned.
    if (status < 0) {
        Kill(SIGKILL);
        Wait(std::chrono::milliseconds(5000));
    }
    return status;
}

std::string Child::Output()
{
    Drain(0);
    return m_out;
}

bool Child::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + Scaled(timeout);
    for (;;) {
        Drain(10);
        if (m_out.find(text) != std::string::npos) return true;
        // Once the child is reaped and the pipe is at end of file, no more output can come.
        if (!Running() && m_fd < 0) return m_out.find(text) != std::string::npos;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + Scaled(timeout);
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace qvtest

// Each line of /proc/PID/status reads "Key: value kB". The key is compared with its colon, and the
// rest of the line is skipped. The result is -1 when the file or the key is missing.
long qvtest::ProcStatusKb(int pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string k;
    while (in >> k) {
        long v;
        if (k == key + ":" && in >> v) return v;
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

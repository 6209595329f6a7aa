// Shared test harness: temporary install folders, a private X server, child processes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "timescale.h"

namespace qvtest {

// Source tree and staged install tree of this build.
std::string SourceDir();
std::string StageDir();
// True inside the sandbox runner (own namespaces, the staged tree on the install folder).
bool InSandbox();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// An executable file (mode 0755) holding text, such as a shell script; false when it could not be
// written.
bool WriteProgram(const std::string& path, const std::string& text);

// A temporary folder holding a complete Config/config.xml (the installed one), made the working
// folder for the life of the object; the previous working folder is restored afterwards.
class TempInstall {
public:
    TempInstall();
    ~TempInstall();
    const std::string& Dir() const { return m_dir; }
    std::string ConfigPath() const { return m_dir + "/Config/config.xml"; }
    std::string Config() const { return ReadFile(ConfigPath()); }
    void SetConfig(const std::string& xml) const { WriteFile(ConfigPath(), xml); }

private:
    std::string m_dir;
    std::string m_oldCwd;
};

// Standard output (descriptor 1) goes to /dev/null for the life of the object: for code that prints a
// line for every report or sample.
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int m_saved;
};

// gtest fixture form of TempInstall.
class TempInstallTest : public ::testing::Test {
protected:
    TempInstall install;
};

// A private Xvfb server for this test process, started on first use (Xvfb -displayfd) and
// stopped at exit; sets DISPLAY. Returns the display name, e.g. ":0".
std::string EnsureXvfb(int width = 1024, int height = 768);
void StopXvfb();

// A child process with its standard output and error collected into one buffer.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // env entries "NAME=value" are added to (or replace in) this process's environment.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& cwd = "");
    bool Running();
    // Waits up to timeout (scaled to the build) for the child to end; its exit status (WEXITSTATUS, or 128 + signal),
    // or -1 when it is still running.
    int Wait(std::chrono::milliseconds timeout);
    void Kill(int sig);
    // Ends the child through its normal shut-down (SIGTERM) and waits for it: its exit status (0
    // for a clean end, which under the leak checker also means no leak), or -1 when it did not end
    // within timeout (it is then killed).
    int Stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // Everything the child printed so far.
    std::string Output();
    // Waits until the output contains text; false on time-out (scaled to the build) or exit.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    int Pid() const { return m_pid; }

private:
    void Drain(int waitMs);
    int m_pid = -1;
    int m_fd = -1;
    int m_status = -1;
    std::string m_out;
};

// A value of /proc/<pid>/status in kB (key such as "VmRSS", "VmHWM", "VmSize"), or -1.
long ProcStatusKb(int pid, const std::string& key);

// Polls cond every 10 ms until it holds or timeout (scaled to the build) passes.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

}  // namespace qvtest

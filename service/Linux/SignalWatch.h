// Hands the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP, SIGQUIT) over to ordinary
// code: the signal handler only writes the signal's number into a pipe; a thread of the watcher
// reads it and calls the callback, which is free to do anything (e.g. queue an event to the main
// loop).
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class CSignalWatch {
public:
    CSignalWatch() = default;
    ~CSignalWatch();
    CSignalWatch(const CSignalWatch&) = delete;
    CSignalWatch& operator=(const CSignalWatch&) = delete;

    // Installs the handlers; onSignal runs on the watcher's thread for every signal that arrives.
    // One watcher per process. False when the pipe, the thread or a handler cannot be set up.
    bool Start(std::function<void(int)> onSignal);
    // Puts the previous handlers back and ends the thread.
    void Stop();

private:
    static void OnSignal(int sig);
    void Run();

    int m_pipe[2] = {-1, -1};
    std::thread m_thread;
    std::function<void(int)> m_onSignal;
    bool m_installed = false;
};

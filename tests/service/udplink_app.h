// The service application in the test process: a CQVBoardApp whose handler factory makes a small
// handler that records its work commands and opens and closes the second-pen link as the
// dual-capable handlers do. wx is started once per program (a private Xvfb first); the main
// loop's queued events are run by Pump.
#pragma once

#include <gtest/gtest.h>

#include <wx/thread.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "QVBoardApp.h"
#include "WorkHost.h"
#include "idle_work.h"
#include "qvtest.h"
#include "wxtest.h"

namespace apptest {

#define QV_TEST_BOARD_PATH "/dev/qvtest-board"

struct Command {
    int cmd;
    int arg;
    bool onMain;
    bool operator==(const Command& o) const { return cmd == o.cmd && arg == o.arg && onMain == o.onMain; }
};

inline std::ostream& operator<<(std::ostream& os, const Command& c)
{
    return os << "(" << c.cmd << ", " << c.arg << (c.onMain ? ", main)" : ", other thread)");
}

inline DeviceInfo BoardInfo(int boardType)
{
    static char path[] = QV_TEST_BOARD_PATH;
    return DeviceInfo{0x1000, 0x1314, DEVICE_KIND_HID, 0, path, boardType, 0};
}

class RecordingWork : public qvtest::IdleWork {
public:
    bool DoCommand(int cmd, int arg) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back({cmd, arg, wxThread::IsMain()});
        }
        if (cmd == CMD_START_DUAL || cmd == CMD_START_DUAL_SPLIT) GetWorkHost().OpenDualSock(arg);
        if (cmd == CMD_SHUTDOWN_DUAL) GetWorkHost().CloseDualSock();
        return true;
    }
    std::vector<Command> Commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

private:
    std::mutex m_mutex;
    std::vector<Command> m_commands;
};

class TestApp : public CQVBoardApp {
public:
    RecordingWork* Work()
    {
        std::lock_guard<std::recursive_mutex> lock(m_appMutex);
        return static_cast<RecordingWork*>(m_work);
    }

protected:
    CQVBoardWorkBase* CreateHandler(int) override { return new RecordingWork(); }
};

inline TestApp*& App()
{
    static TestApp* app = nullptr;
    return app;
}

class AppEnvironment : public wxtest::Environment {
public:
    AppEnvironment() : wxtest::Environment("qvtest") {}
    void TearDown() override
    {
        wxtest::Environment::TearDown();  // deletes the application, whose exit closes the links
        App() = nullptr;
        delete m_install;
    }

protected:
    wxApp* CreateApp() override
    {
        m_install = new qvtest::TempInstall();
        return App() = new TestApp();
    }

private:
    qvtest::TempInstall* m_install = nullptr;
};

// Runs the main thread's queued events until cond holds or timeout passes.
inline bool Pump(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(3))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        if (cond()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// StartWork and StopWork as the hot-plug thread runs them.
inline bool StartWorkOffMain(int boardType)
{
    bool result = false;
    std::thread t([&] { result = App()->StartWork(boardType, new qvtest::NullDevice(BoardInfo(boardType))); });
    t.join();
    return result;
}

inline bool StopWorkOffMain()
{
    bool result = false;
    std::thread t([&] {
        DeviceInfo info = BoardInfo(0);
        result = App()->StopWork(&info);
    });
    t.join();
    return result;
}

}  // namespace apptest

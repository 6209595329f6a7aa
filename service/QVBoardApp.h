// The board service's application object: owns everything long-lived in the service and is the
// meeting point of its threads.
#pragma once

#include <wx/app.h>
#include <wx/event.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "DeviceBase.h"
#include "IpcHost.h"
#include "SignalWatch.h"
#include "WorkHost.h"

class wxLocale;
class wxSingleInstanceChecker;
class CQVKestrumIPC;
class CQVBoardNotifyBase;
class CNotifySink;
class CQVBoardWorkBase;
class CQVBoardIPCSock;
class CQVBoardDualSock;

enum AppEventId {
    ID_LOCAL_SOCKET = 2000,
    ID_RUN_BOARD_SOFTWARE = 6001,
    ID_RUN_ORIENT = 6002,
    ID_TIMER_ACTION0 = 6004,
    ID_TIMER_ACTION2 = 6005,
    ID_TIMER_ACTION3 = 6006,
    ID_ARM_ACTION0 = 6007,
    ID_ARM_ACTION2 = 6008,
    ID_ARM_ACTION3 = 6009,
    ID_RUN_NOT_TOUCH = 6010,
    ID_TIMER_ACTION1 = 6011,
    ID_ARM_ACTION1 = 6012,
    ID_STOP_ACTION_TIMERS = 6013,  // internal: the work has stopped, disarm the action timers
    ID_ARM_RELEASE = 6014,         // internal: a pointer's release armed at a generation
    ID_CANCEL_RELEASE = 6015,      // internal: a pointer's release cancelled at a generation
};

// The whiteboard application and the programs of the install folder that the service starts.
#define QV_BOARD_SOFTWARE "/usr/share/Ostrel_Software/run"
#define QV_ORIENT_RUN "Orient_Run"
#define QV_NOT_TOUCH_RUN "NotTouch_Run"

class CQVBoardApp : public wxApp, public CWorkHost, public CIpcHost {
public:
    CQVBoardApp();
    ~CQVBoardApp() override;

    bool OnInit() override;
    int OnExit() override;

    bool InitLocale(int language);
    bool InitLog();
    bool StartIPCServer();
    bool StartDeviceNotify();

    bool StartWork(int boardType, CDeviceBase* device);
    bool StopWork(const DeviceInfo* removed);
    void WorkCommand(int cmd, int arg) override;
    // The notifier's removal and camera rescan; virtual so that tests can watch them.
    virtual void RemoveDevice(const DeviceInfo* info);
    // Stops the worked board as if its device had been removed; nothing without a handler.
    void RemoveWorkedDevice() override;
    void RescanCameras() override;
    void SendLocalCommand(int index);
    bool HasWork();
    bool IsWorkActive() override;

    // CWorkHost
    void NotifyLocalSock(bool on) override;
    void PostAppEvent(int code) override;
    void SendToLocalSock(const char* text, int len) override;
    void SetLocalSockStyle(int style) override;
    void SendToClient(const char* text) override;
    bool OpenDualSock(int port) override;
    void CloseDualSock() override;
    unsigned DualLink() override { return m_dualLink.load(); }
    unsigned SendDualPoint(int type, int x, int y, unsigned link) override;
    unsigned SendDualPointWaiting(int type, int x, int y, unsigned link) override;
    void ArmRelease(int pointer, unsigned generation) override;
    void CancelRelease(int pointer, unsigned generation) override;
    // As the notifier tells (yes without a notifier or a device). On the hot-plug thread, or
    // while it does not run.
    bool BoardPresent(const CDeviceBase* device) override;

    // Event handlers.
    // A datagram of the UDP link, handed over by its reader thread.
    void OnLocalSocketEvent(wxThreadEvent& event);
    void OnRunBoardSoftware(wxCommandEvent& event);
    void OnRunOrient(wxCommandEvent& event);
    void OnRunNotTouch(wxCommandEvent& event);
    void OnArmTimer(wxCommandEvent& event);
    void OnActionTimer(wxTimerEvent& event);
    void OnStopActionTimers(wxCommandEvent& event);
    void OnArmRelease(wxCommandEvent& event);
    void OnCancelRelease(wxCommandEvent& event);

protected:
    // The handler for a board type; the work handlers' factory.
    virtual CQVBoardWorkBase* CreateHandler(int boardType);
    // An action timer expired: the current handler's timer action n.
    virtual void RunTimerAction(int n);
    // An armed release expired: the current handler's release of that pointer and generation.
    virtual void RunTimedRelease(int pointer, unsigned generation);
    // Starts a program asynchronously, without a shell; false when it could not start.
    virtual bool LaunchProgram(const wxString& path);
    // Asks a handler's thread to stop, waits for it to end and deletes it.
    static void EndHandler(CQVBoardWorkBase* work);
    // SIGTERM, SIGINT, SIGHUP and SIGQUIT end the main loop, and with it the service, through OnExit.
    bool WatchEndSignals();

    wxTimer m_actionTimer0;
    wxTimer m_actionTimer2;
    wxTimer m_actionTimer3;
    wxTimer m_actionTimer1;
    // The release of each pointer (timers 0 and 1) armed by generation. Arm requests coalesce: the
    // work thread stores the newest generation and posts an event only when none is waiting, so
    // none is dropped and the main thread always arms the newest.
    std::atomic<unsigned> m_releaseRequested[2];
    std::atomic<bool> m_releaseArmQueued[2];
    // Main thread: the generation the running release timer was armed at.
    bool m_releaseArmed[2];
    unsigned m_releaseGeneration[2];
    CQVKestrumIPC* m_ipcServer;
    CQVBoardNotifyBase* m_notifier;
    // How the notifier reaches this application.
    CNotifySink* m_notifySink;
    CQVBoardWorkBase* m_work;
    CQVBoardIPCSock* m_localSock;
    CQVBoardDualSock* m_dualSock;
    bool m_workActive;
    wxSingleInstanceChecker* m_checker;
    wxLocale* m_locale;

    // Guards m_work, m_workActive and m_localSock. Recursive, because a handler's command or
    // timer action, run under it on the main thread, calls back into the host.
    std::recursive_mutex m_appMutex;
    // Guards m_dualSock and m_dualLinks: creating, deleting and using the second-pen link. Taken
    // after m_appMutex when both are held; the pointer path only tries it.
    std::mutex m_dualMutex;
    // The id of the open link (0 none), written under m_dualMutex; the ids given so far.
    std::atomic<unsigned> m_dualLink{0};
    unsigned m_dualLinks = 0;

    // Application events of each PostAppEvent code waiting in the main thread's queue; beyond
    // kMaxQueuedAppEvents more of the same are dropped.
    static constexpr int kMaxQueuedAppEvents = 8;
    std::atomic<int> m_appEventsQueued[APP_RUN_NOT_TOUCH + 1];
    CSignalWatch m_signals;
    bool m_bEnding;  // main thread: a signal has ended the main loop

    // The whiteboard application is started at most once in this many milliseconds.
    static constexpr int64_t kBoardSoftwareIntervalMs = 5000;
    // Main thread: when it was last started (GetClock), once it has been.
    bool m_boardSoftwareStarted;
    int64_t m_boardSoftwareStartMs;

private:
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(CQVBoardApp);

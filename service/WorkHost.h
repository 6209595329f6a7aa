// What a work handler and its companions ask of the service application. CQVBoardApp implements
// it; tests install a recording host so the handlers run without an application.
#pragma once

#include <atomic>

class CDeviceBase;

// Codes of CWorkHost::PostAppEvent (each queues one command event to the main thread).
enum AppEventCode {
    APP_RUN_BOARD_SOFTWARE = 0,  // 6001: start the whiteboard application
    APP_RUN_ORIENT = 1,          // 6002: start "Orient_Run"
    APP_ARM_ACTION0 = 2,         // 6007: 100 ms release timer
    APP_ARM_ACTION2 = 3,         // 6008: 500 ms side-key timer
    APP_ARM_ACTION3 = 4,         // 6009: 500 ms re-press timer
    APP_ARM_ACTION1 = 5,         // 6012: 100 ms second-pen release timer
    APP_RUN_NOT_TOUCH = 6,       // 6010: start "NotTouch_Run"
};

class CWorkHost {
public:
    virtual ~CWorkHost() = default;
    // Tell the whiteboard application that the board is connected (true) or gone (false).
    virtual void NotifyLocalSock(bool on) = 0;
    // Queue an application event; safe from any thread.
    virtual void PostAppEvent(int code) = 0;
    // Raw bytes to the whiteboard application over the UDP link.
    virtual void SendToLocalSock(const char* text, int len) = 0;
    virtual void SetLocalSockStyle(int style) = 0;
    // A notice of at most three characters to the connected tool.
    virtual void SendToClient(const char* text) = 0;
    // The second-pen link. Every link opened has an id of its own, never 0; opening one closes the
    // one before.
    virtual bool OpenDualSock(int port) = 0;
    virtual void CloseDualSock() = 0;
    // The id of the open link, connected yet or not; 0 when none is open.
    virtual unsigned DualLink() = 0;
    // One record on the open link, when it is the link `link` (0: whichever is open) and it is
    // connected: the id of the link the record went out on, 0 when it was dropped. A record is
    // dropped while another thread uses the link (the pointer path never waits).
    virtual unsigned SendDualPoint(int type, int x, int y, unsigned link) = 0;
    // The same, but waiting for the link while another thread uses it.
    virtual unsigned SendDualPointWaiting(int type, int x, int y, unsigned link)
    {
        return SendDualPoint(type, x, y, link);
    }
    // The 100 ms release of a pointer (0 the desktop pointer, 1 the remote one) whose touches end
    // without a pen-up. Each arm restarts it; when it expires the handler's DoTimedRelease runs
    // with the generation of the arm that started it last, so the release happens only if no
    // later touch of the pointer bumped the generation meanwhile. A cancel stops it when it was
    // armed at an older generation. Both are requests to the main thread, safe from any thread.
    virtual void ArmRelease(int pointer, unsigned generation) {}
    virtual void CancelRelease(int pointer, unsigned generation) {}
    // Whether the board of a handler's device is still plugged in. Asked while the handler is set
    // up, on the thread that sets it up; a host that cannot tell says yes.
    virtual bool BoardPresent(const CDeviceBase* device) { return true; }
};

// The process's host. Without one installed, a host that does nothing answers.
CWorkHost& GetWorkHost();
void SetWorkHost(CWorkHost* host);

// What a work handler reaches outside itself: the application's services and the whiteboard
// application's two flags (set from its UDP words). Each null member stands for the process's
// own: the installed host, g_bAppConnected, g_bInBoardFrm.
struct WorkContext {
    CWorkHost* host = nullptr;
    std::atomic<bool>* appConnected = nullptr;  // the whiteboard application said "Start"
    std::atomic<bool>* inBoardFrm = nullptr;    // its board window is in front

    CWorkHost& Host() const { return host ? *host : GetWorkHost(); }
    std::atomic<bool>& AppConnected() const;
    std::atomic<bool>& InBoardFrm() const;
};

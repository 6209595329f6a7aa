#include "QVBoardApp.h"

#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "Clock.h"
#include "ConfigXML.h"
#include "QVBoardDualSock.h"
#include "QVBoardGlobals.h"
#include "QVBoardIPCSock.h"
#include "QVBoardNotifyBase.h"
#include "QVBoardWorkBase.h"
#include "QVKestrumIPC.h"
#include "QVLocale.h"

// clang-format off
wxBEGIN_EVENT_TABLE(CQVBoardApp, wxApp)
    EVT_THREAD(ID_LOCAL_SOCKET, CQVBoardApp::OnLocalSocketEvent)
    EVT_MENU(ID_RUN_BOARD_SOFTWARE, CQVBoardApp::OnRunBoardSoftware)
    EVT_MENU(ID_RUN_ORIENT, CQVBoardApp::OnRunOrient)
    EVT_MENU(ID_RUN_NOT_TOUCH, CQVBoardApp::OnRunNotTouch)
    EVT_MENU(ID_ARM_ACTION0, CQVBoardApp::OnArmTimer)
    EVT_MENU(ID_ARM_ACTION2, CQVBoardApp::OnArmTimer)
    EVT_MENU(ID_ARM_ACTION3, CQVBoardApp::OnArmTimer)
    EVT_MENU(ID_ARM_ACTION1, CQVBoardApp::OnArmTimer)
    EVT_MENU(ID_STOP_ACTION_TIMERS, CQVBoardApp::OnStopActionTimers)
    EVT_MENU(ID_ARM_RELEASE, CQVBoardApp::OnArmRelease)
    EVT_MENU(ID_CANCEL_RELEASE, CQVBoardApp::OnCancelRelease)
    EVT_TIMER(ID_TIMER_ACTION0, CQVBoardApp::OnActionTimer)
    EVT_TIMER(ID_TIMER_ACTION1, CQVBoardApp::OnActionTimer)
    EVT_TIMER(ID_TIMER_ACTION2, CQVBoardApp::OnActionTimer)
    EVT_TIMER(ID_TIMER_ACTION3, CQVBoardApp::OnActionTimer)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// PostAppEvent code -> command event id.
const int kAppEventIds[] = {
    ID_RUN_BOARD_SOFTWARE,  // APP_RUN_BOARD_SOFTWARE
    ID_RUN_ORIENT,          // APP_RUN_ORIENT
    ID_ARM_ACTION0,         // APP_ARM_ACTION0
    ID_ARM_ACTION2,         // APP_ARM_ACTION2
    ID_ARM_ACTION3,         // APP_ARM_ACTION3
    ID_ARM_ACTION1,         // APP_ARM_ACTION1
    ID_RUN_NOT_TOUCH,       // APP_RUN_NOT_TOUCH
};

constexpr int kStopWorkGraceMs = 1000;
// How long the shut-down waits for another program's lock on the configuration, in all.
constexpr int kExitLockWaitMs = 1000;

// The hot-plug notifier's way to the application.
class CAppNotifySink : public CNotifySink {
public:
    explicit CAppNotifySink(CQVBoardApp& app) : m_app(app) {}
    bool StartWork(int boardType, CDeviceBase* device) override
    {
        // A handler that took the board works it, also when the link to the whiteboard
        // application could not be opened: the board must not be taken a second time.
        const bool started = m_app.StartWork(boardType, device);
        return started || m_app.HasWork();
    }
    bool StopWork(const DeviceInfo* removed) override { return m_app.StopWork(removed); }

private:
    CQVBoardApp& m_app;
};

}  // namespace

CQVBoardApp::CQVBoardApp()
    : m_actionTimer0(this, ID_TIMER_ACTION0), m_actionTimer2(this, ID_TIMER_ACTION2),
      m_actionTimer3(this, ID_TIMER_ACTION3), m_actionTimer1(this, ID_TIMER_ACTION1),
      m_ipcServer(nullptr), m_notifier(nullptr), m_notifySink(nullptr), m_work(nullptr), m_localSock(nullptr),
      m_dualSock(nullptr), m_workActive(false), m_checker(nullptr), m_locale(nullptr), m_bEnding(false),
      m_boardSoftwareStarted(false), m_boardSoftwareStartMs(0)
{
    m_checker = new wxSingleInstanceChecker(wxT("CQVBoardAppGAMO"), wxT("/tmp"));
    m_notifySink = new CAppNotifySink(*this);
    SetWorkHost(this);
    // An application event leaves the queue: room for another of its kind.
    for (std::atomic<int>& n : m_appEventsQueued) n = 0;
    for (int p = 0; p < 2; ++p) {
        m_releaseRequested[p] = 0;
        m_releaseArmQueued[p] = false;
        m_releaseArmed[p] = false;
        m_releaseGeneration[p] = 0;
    }
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        for (size_t code = 0; code < sizeof kAppEventIds / sizeof kAppEventIds[0]; ++code)
            if (kAppEventIds[code] == event.GetId() && m_appEventsQueued[code] > 0) --m_appEventsQueued[code];
        event.Skip();
    });
}

CQVBoardApp::~CQVBoardApp()
{
    delete m_locale;
    m_locale = nullptr;
    OnExit();
    delete m_checker;
    m_checker = nullptr;
    delete m_notifySink;
    m_notifySink = nullptr;
    SetWorkHost(nullptr);
    m_signals.Stop();
}

bool CQVBoardApp::OnInit()
{
    // Diagnostics are lines on standard output: keep them whole and timely when it is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    WatchEndSignals();
    wxSetWorkingDirectory(wxT(QV_INSTALL_DIR));
    if (!InitLocale(wxLANGUAGE_DEFAULT)) InitLocale(wxLANGUAGE_ENGLISH_US);

    if (m_checker->IsAnotherRunning()) {
        // The generic box keeps its caption; GTK's own one shows the program's name instead.
        wxGenericMessageDialog box(nullptr, _(L"QVBoardSV服务已经在运行! "), wxT("Message"), wxOK | wxCENTRE);
        box.ShowModal();
        return false;
    }
    return InitLog() && StartIPCServer() && StartDeviceNotify();
}

bool CQVBoardApp::InitLocale(int language)
{
    return QVInitLocale(m_locale, language);
}

bool CQVBoardApp::InitLog()
{
    delete wxLog::SetActiveTarget(new wxLogStream(&std::cout));
    wxLog::SetTimestamp(wxT("%Y-%m-%d %H:%M:%S"));
    wxLog::SetLogLevel(7);
    for (const wxChar* mask : {wxT("LogInfo"), wxT("NYWork"), wxT("IPC"), wxT("Event"), wxT("workThread"),
                               wxT("DevNotify"), wxT("Orient"), wxT("Sidekey"), wxT("CConversion")})
        wxLog::AddTraceMask(mask);
    return true;
}

bool CQVBoardApp::StartIPCServer()
{
    CQVKestrumIPC* server = new CQVKestrumIPC(*this);
    if (!server->Create(QVReadIpcPort())) {
        delete server;
        return false;
    }
    m_ipcServer = server;
    return true;
}

bool CQVBoardApp::StartDeviceNotify()
{
    CQVBoardNotifyBase* notifier = CQVBoardNotifyBase::Create(m_notifySink);
    if (!notifier) return false;
    m_notifier = notifier;
    if (!notifier->InitDeviceIds() || !notifier->Start()) {
        m_notifier = nullptr;
        delete notifier;
        return false;
    }
    return true;
}

int CQVBoardApp::OnExit()
{
    // A handler that is starting or ending records it in the configuration: on the way out
    // another program's lock is waited for a moment at most (not at all after an end signal,
    // which ended the waits already). A record made without the lock still keeps what the other
    // program saved.
    CConfigXML::EndLockWaitsWithin(kExitLockWaitMs);
    // No board is taken up any more: an arrival in progress gives up, and no new handler starts
    // behind the shut-down's back.
    if (m_notifier) {
        m_notifier->Stop();
        delete m_notifier;
        m_notifier = nullptr;
    }

    CQVBoardWorkBase* work = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_appMutex);
        // The whiteboard application hears that the board goes, as when it is unplugged.
        if (m_workActive) NotifyLocalSock(false);
        work = m_work;
        m_work = nullptr;
        m_workActive = false;
    }
    // Its end lets go of the buttons it holds, closes the device and clears CurrentRun.
    EndHandler(work);

    delete m_ipcServer;
    m_ipcServer = nullptr;

    {
        std::lock_guard<std::recursive_mutex> lock(m_appMutex);
        delete m_localSock;
        m_localSock = nullptr;
    }
    CloseDualSock();
    return 0;
}

bool CQVBoardApp::WatchEndSignals()
{
    // SIGTERM, SIGINT, SIGHUP and SIGQUIT end the service through its normal shut-down: the main
    // loop ends and OnExit runs. The handler itself only hands the signal over.
    return m_signals.Start([this](int sig) {
        // The main loop may wait for the hot-plug thread, which may be waiting for the lock.
        CConfigXML::EndLockWaits();
        CallAfter([this, sig] {
            if (m_bEnding) return;
            m_bEnding = true;
            std::printf("[Server]signal %d (%s): the service shuts down\n", sig, strsignal(sig));
            ExitMainLoop();
        });
    });
}

CQVBoardWorkBase* CQVBoardApp::CreateHandler(int boardType)
{
    return CQVBoardWorkBase::CreateWork(boardType);
}

void CQVBoardApp::EndHandler(CQVBoardWorkBase* work)
{
    if (!work) return;
    // Delete() on a joinable thread asks it to stop and waits until Entry has returned; a thread
    // that was created but never run is woken up and ends at once.
    work->Delete(nullptr, wxTHREAD_WAIT_BLOCK);
    delete work;
}

bool CQVBoardApp::StartWork(int boardType, CDeviceBase* device)
{
    g_bAppConnected = false;
    setlocale(LC_NUMERIC, "C");

    bool deviceTaken = false;
    CQVBoardWorkBase* work = CreateHandler(boardType);
    if (work) {
        bool ok = work->Create() == wxTHREAD_NO_ERROR;
        if (ok) {
            deviceTaken = true;  // Init takes the device, whatever it returns
            ok = work->Init(device);
        }
        // Setting a board up may take seconds (a handshake), and its removal meanwhile waits
        // until this start is over: a board gone by now is not worked, so that nothing
        // announces it. (A handler that finds its board gone while it sets it up gives up by
        // itself, and starts and records nothing more.)
        if (deviceTaken && !BoardPresent(work->GetDevice())) {
            std::printf("[Server]the board was unplugged while it was set up\n");
            ok = false;
        }
        if (ok) ok = work->Run() == wxTHREAD_NO_ERROR;
        if (!ok) {
            std::printf("[Server]the work handler for board type %d could not start\n", boardType);
            if (deviceTaken) {
                EndHandler(work);
            } else {
                delete work;
            }
            work = nullptr;
        }
    }
    if (!deviceTaken && device) {
        device->Close();
        delete device;
    }

    bool result = false;
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    if (work) {
        // A link left from before would hold the port the new one binds.
        delete m_localSock;
        m_localSock = nullptr;
        CQVBoardIPCSock* sock = new CQVBoardIPCSock();
        // The application's commands wait in the link's bounded queue and are parsed and
        // dispatched on the main thread.
        sock->SetWake([this] { wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, ID_LOCAL_SOCKET)); });
        sock->SetCommandSink([this](int cmd, int arg) { WorkCommand(cmd, arg); });
        if (sock->Open()) {
            m_localSock = sock;
            result = true;
        } else {
            delete sock;
        }
    }
    m_work = work;
    m_workActive = true;
    NotifyLocalSock(true);
    return result;
}

bool CQVBoardApp::BoardPresent(const CDeviceBase* device)
{
    return !device || !m_notifier || m_notifier->IsPresent(device->Info());
}

bool CQVBoardApp::StopWork(const DeviceInfo* removed)
{
    CQVBoardWorkBase* work = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_appMutex);
        if (!m_work || !m_work->IsDevice(removed)) return false;
        m_workActive = false;
        NotifyLocalSock(false);
        work = m_work;
        m_work = nullptr;
    }
    // Timers are main-thread objects: ask the main thread to disarm them. Until then an expiry
    // finds no handler and does nothing.
    wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, ID_STOP_ACTION_TIMERS));

    const int64_t stopAsked = GetClock().NowMs();
    EndHandler(work);  // its release closes the device and clears CurrentRun

    // Keep the grace period the whiteboard application is used to before the link goes away.
    const int64_t waited = GetClock().NowMs() - stopAsked;
    if (waited < kStopWorkGraceMs) GetClock().SleepMs(static_cast<int>(kStopWorkGraceMs - waited));

    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    delete m_localSock;
    m_localSock = nullptr;
    return true;
}

bool CQVBoardApp::HasWork()
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    return m_work != nullptr;
}

bool CQVBoardApp::IsWorkActive()
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    return m_workActive;
}

void CQVBoardApp::NotifyLocalSock(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    if (!m_localSock) return;
    if (!on) {
        m_localSock->SendCommand(LINK_CMD_DISCONNECT);
        m_localSock->SetStyle(-1);
        return;
    }
    if (m_workActive && m_work) {
        m_localSock->SetStyle(m_work->GetBoardType());
        m_localSock->SendCommand(LINK_CMD_CONNECT);
        m_localSock->SendCommand(LINK_CMD_IS_START);
    }
}

void CQVBoardApp::PostAppEvent(int code)
{
    if (code < 0 || code >= static_cast<int>(sizeof kAppEventIds / sizeof kAppEventIds[0])) return;
    if (++m_appEventsQueued[code] > kMaxQueuedAppEvents) {
        --m_appEventsQueued[code];
        return;
    }
    wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, kAppEventIds[code]));
}

void CQVBoardApp::SendToClient(const char* text)
{
    // Called on the work thread: only the main thread writes to the tool's connection, so the
    // notice waits in the server's bounded queue, in order, tagged with the tool it was for.
    if (!m_ipcServer) return;
    if (m_ipcServer->QueueNotice(text)) CallAfter([this] {
        if (m_ipcServer) m_ipcServer->DeliverQueued();
    });
}

void CQVBoardApp::WorkCommand(int cmd, int arg)
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    if (m_work) m_work->DoCommand(cmd, arg);
}

void CQVBoardApp::SendToLocalSock(const char* text, int len)
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    if (m_localSock) m_localSock->OnSend(text, len);
}

void CQVBoardApp::SetLocalSockStyle(int style)
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    if (m_localSock) m_localSock->SetStyle(style);
}

bool CQVBoardApp::OpenDualSock(int port)
{
    std::lock_guard<std::mutex> lock(m_dualMutex);
    // A new link replaces the previous one, whose peer sees it end.
    delete m_dualSock;
    m_dualSock = nullptr;
    m_dualLink = 0;
    if (port < 1 || port > 65535) {
        std::printf("[Server]second pen: port %d refused\n", port);
        return false;
    }
    // The peer may be slow to take the connection: it is made off the main thread.
    m_dualSock = new CQVBoardDualSock();
    if (++m_dualLinks == 0) ++m_dualLinks;
    m_dualLink = m_dualLinks;
    return m_dualSock->ConnectAsync(port);
}

void CQVBoardApp::CloseDualSock()
{
    std::lock_guard<std::mutex> lock(m_dualMutex);
    delete m_dualSock;
    m_dualSock = nullptr;
    m_dualLink = 0;
}

unsigned CQVBoardApp::SendDualPoint(int type, int x, int y, unsigned link)
{
    // The pointer path never waits: while the link is being replaced or closed the record is
    // dropped.
    std::unique_lock<std::mutex> lock(m_dualMutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_dualSock || (link != 0 && link != m_dualLink)) return 0;
    return m_dualSock->SendPoint(type, x, y) ? m_dualLink.load() : 0;
}

unsigned CQVBoardApp::SendDualPointWaiting(int type, int x, int y, unsigned link)
{
    // The other users of the link hold it only to send a record or to replace or close the link.
    std::lock_guard<std::mutex> lock(m_dualMutex);
    if (!m_dualSock || (link != 0 && link != m_dualLink)) return 0;
    return m_dualSock->SendPoint(type, x, y) ? m_dualLink.load() : 0;
}

void CQVBoardApp::RemoveDevice(const DeviceInfo* info)
{
    if (m_notifier) m_notifier->OnDeviceRemoved(info);
}

void CQVBoardApp::RemoveWorkedDevice()
{
    DeviceInfo info;
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> lock(m_appMutex);
        if (!m_workActive || !m_work || !m_work->GetDevice()) return;
        // A copy: the record is used while the handler, and with it the device, goes away.
        info = m_work->GetDevice()->Info();
        if (info.path) path = info.path;
    }
    info.path = info.path ? &path[0] : nullptr;
    RemoveDevice(&info);
}

void CQVBoardApp::RescanCameras()
{
    if (m_notifier) m_notifier->Scan("video4linux");
}

void CQVBoardApp::SendLocalCommand(int index)
{
    std::printf("ggg type\n");
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    if (m_localSock) m_localSock->SendCommand(static_cast<unsigned>(index));
}

void CQVBoardApp::OnLocalSocketEvent(wxThreadEvent&)
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    if (m_localSock) m_localSock->ReceiveQueued();
}

bool CQVBoardApp::LaunchProgram(const wxString& path)
{
    const wxScopedCharBuffer prog = path.utf8_str();
    const char* argv[] = {prog.data(), nullptr};
    return wxExecute(argv, wxEXEC_ASYNC) != 0;
}

void CQVBoardApp::OnRunBoardSoftware(wxCommandEvent&)
{
    if (!wxFileExists(wxT(QV_BOARD_SOFTWARE))) return;
    // Eraser detection asks at every size report of an eraser (the board sends about 100 a
    // second) until the application answers: it is started at most once in the interval,
    // whoever asks.
    const int64_t now = GetClock().NowMs();
    if (m_boardSoftwareStarted && now - m_boardSoftwareStartMs < kBoardSoftwareIntervalMs) return;
    m_boardSoftwareStarted = true;
    m_boardSoftwareStartMs = now;
    LaunchProgram(wxT(QV_BOARD_SOFTWARE));
}

void CQVBoardApp::OnRunOrient(wxCommandEvent&)
{
    if (wxFileExists(wxT(QV_ORIENT_RUN))) LaunchProgram(wxT(QV_INSTALL_DIR "/" QV_ORIENT_RUN));
}

void CQVBoardApp::OnRunNotTouch(wxCommandEvent&)
{
    if (wxFileExists(wxT(QV_NOT_TOUCH_RUN))) LaunchProgram(wxT(QV_INSTALL_DIR "/" QV_NOT_TOUCH_RUN));
}

void CQVBoardApp::OnArmTimer(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case ID_ARM_ACTION0:
        m_releaseArmed[0] = false;
        m_actionTimer0.StartOnce(100);
        break;
    case ID_ARM_ACTION2: m_actionTimer2.StartOnce(500); break;
    case ID_ARM_ACTION3: m_actionTimer3.StartOnce(500); break;
    case ID_ARM_ACTION1:
        m_releaseArmed[1] = false;
        m_actionTimer1.StartOnce(100);
        break;
    default: break;
    }
}

void CQVBoardApp::ArmRelease(int pointer, unsigned generation)
{
    if (pointer < 0 || pointer > 1) return;
    m_releaseRequested[pointer] = generation;
    if (m_releaseArmQueued[pointer].exchange(true)) return;
    wxCommandEvent* event = new wxCommandEvent(wxEVT_MENU, ID_ARM_RELEASE);
    event->SetInt(pointer);
    wxQueueEvent(this, event);
}

void CQVBoardApp::CancelRelease(int pointer, unsigned generation)
{
    if (pointer < 0 || pointer > 1) return;
    wxCommandEvent* event = new wxCommandEvent(wxEVT_MENU, ID_CANCEL_RELEASE);
    event->SetInt(pointer);
    event->SetExtraLong(static_cast<long>(generation));
    wxQueueEvent(this, event);
}

void CQVBoardApp::OnArmRelease(wxCommandEvent& event)
{
    const int p = event.GetInt();
    if (p < 0 || p > 1) return;
    // Taken before the generation is read: an arm stored after the read posts a new event.
    m_releaseArmQueued[p] = false;
    m_releaseGeneration[p] = m_releaseRequested[p];
    m_releaseArmed[p] = true;
    (p == 0 ? m_actionTimer0 : m_actionTimer1).StartOnce(100);
}

void CQVBoardApp::OnCancelRelease(wxCommandEvent& event)
{
    const int p = event.GetInt();
    if (p < 0 || p > 1 || !m_releaseArmed[p]) return;
    const unsigned generation = static_cast<unsigned>(event.GetExtraLong());
    // A cancel older than the running arm leaves it.
    if (static_cast<int>(generation - m_releaseGeneration[p]) <= 0) return;
    m_releaseArmed[p] = false;
    (p == 0 ? m_actionTimer0 : m_actionTimer1).Stop();
}

void CQVBoardApp::RunTimedRelease(int pointer, unsigned generation)
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    if (m_work) m_work->DoTimedRelease(pointer, generation);
}

void CQVBoardApp::OnActionTimer(wxTimerEvent& event)
{
    const int id = event.GetId();
    const int p = id == ID_TIMER_ACTION0 ? 0 : id == ID_TIMER_ACTION1 ? 1 : -1;
    if (p >= 0 && m_releaseArmed[p]) {
        m_releaseArmed[p] = false;
        RunTimedRelease(p, m_releaseGeneration[p]);
        return;
    }
    switch (id) {
    case ID_TIMER_ACTION0: RunTimerAction(TIMER_RELEASE); break;
    case ID_TIMER_ACTION1: RunTimerAction(TIMER_RELEASE2); break;
    case ID_TIMER_ACTION2: RunTimerAction(TIMER_SIDEKEY); break;
    case ID_TIMER_ACTION3: RunTimerAction(TIMER_REPRESS); break;
    default: break;
    }
}

void CQVBoardApp::RunTimerAction(int n)
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    if (m_work) m_work->DoTimerAction(n);
}

void CQVBoardApp::OnStopActionTimers(wxCommandEvent&)
{
    m_actionTimer0.Stop();
    m_actionTimer1.Stop();
    m_actionTimer2.Stop();
    m_actionTimer3.Stop();
    m_releaseArmed[0] = m_releaseArmed[1] = false;
}
CQVBoardApp& wxGetApp()
{
    return *static_cast<CQVBoardApp*>(wxApp::GetInstance());
}

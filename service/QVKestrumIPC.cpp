/*
 * Runs the tools' IPC server on the main event loop. An Acceptor wakes OnAcceptReady when the
 * listening socket has connections, and each accepted socket waits as a Handshake until its
 * connect frame names a topic. OnTopic then either hands the handshake's channel to the
 * MyConnection that OnAcceptConnection made, or answers with IPC_FAIL and closes it. One
 * MyConnection is current at a time, and every accepted or ended connection bumps m_generation, so
 * Deliver drops notices prepared for an earlier tool. MyConnection turns StartAdvise and
 * StopAdvise items into board commands through CIpcHost and keeps the last accepted item, on which
 * notices go out.
 */
#include "QVKestrumIPC.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QVBoardWorkBase.h"

namespace {

// The item as a decimal number: its leading digits (with a sign), 0 when there are none.
int ItemNumber(const wxString& item)
{
    return std::atoi(item.utf8_str().data());
}

bool IsCaptureTopic(const wxString& topic)
{
    // The topics whose StopAdvise ends a capture with CMD_END_CAPTURE in OnStopAdvise.
    return topic == wxT("Orient") || topic == wxT("SideKey");
}

// How long OnAcceptConnection blocks the main thread after removing the worked board, before a
// camera viewer's connect is answered.
constexpr int kCamViewerWaitMs = 2000;
// Connections taken from the listening socket at one wake-up.
constexpr int kAcceptsPerWake = 16;

}  // namespace

// ---------------------------------------------------------------------------------------------

MyConnection::MyConnection(CIpcHost& host) : m_host(host) {}

bool MyConnection::OnStartAdvise(const wxString& topic, const wxString& item)
{
    // Without an active board the StartAdvise is refused and answered IPC_FAIL, and m_lastItem
    // keeps its previous value, so notices still go on the earlier item.
    if (!m_host.IsWorkActive()) return false;

    if (topic == wxT("Orient")) {
        m_host.WorkCommand(CMD_ORIENT, ItemNumber(item));
    } else if (topic == wxT("SideKey")) {
        // Any item that does not start with a positive number enables the side keys instead, since
        // atoi gives 0 for it; for example "3" places key 3, and "x" or "-1" enables.
        const int n = ItemNumber(item);
        if (n > 0)
            m_host.WorkCommand(CMD_SIDEKEY_PLACE, n);
        else
            m_host.WorkCommand(CMD_SIDEKEY_ENABLE, 0);
    } else if (topic == wxT("PENSET")) {
        m_host.WorkCommand(CMD_PENSET, 0);
    } else if (topic == wxT("SetSpeed")) {
        m_host.WorkCommand(CMD_SET_SPEED, ItemNumber(item));
    } else if (topic == wxT("DriversSet")) {
        if (item == wxT("save")) {
            m_host.WorkCommand(CMD_DRIVERSET, 0);
        } else if (item == wxT("data")) {
            m_host.WorkCommand(CMD_SHOW_DATA, 1);
        } else if (item == wxT("auto0") || item == wxT("auto1") || item == wxT("auto2") || item == wxT("auto3")) {
            if (item == wxT("auto1")) {
                std::printf("auto1\n");
                std::fflush(stdout);
            }
            // Only auto0 to auto3 reach here, so the last character minus '0' is 0 to 3; for
            // example "auto2" sends 2.
            m_host.WorkCommand(CMD_AUTO_SIZE, item.Last() - wxT('0'));
        }
    }
    // Every accepted StartAdvise becomes the notice item, whatever its topic. This includes ones
    // that sent no command, such as a CAMVIEWER connection or a DriversSet item other than save,
    // data and auto0-3.
    m_lastItem = item;
    return true;
}

bool MyConnection::OnStopAdvise(const wxString& topic, const wxString& item)
{
    // With no active board a StopAdvise is still accepted, with nothing sent.
    if (!m_host.IsWorkActive()) return true;
    if (IsCaptureTopic(topic))
        m_host.WorkCommand(CMD_END_CAPTURE, 0);
    else if (topic == wxT("DriversSet") && item == wxT("data"))
        m_host.WorkCommand(CMD_SHOW_DATA, 0);
    return true;
}

void MyConnection::ToolGone(CIpcHost& host)
{
    // Runs both when the tool closes the link (OnDisconnect) and when the server drops a
    // still-connected one (EndConnection), so the board gets the same two commands either way.
    if (host.IsWorkActive()) {
        host.WorkCommand(CMD_END_CAPTURE, 0);
        host.WorkCommand(CMD_SHOW_DATA, 0);
    } else {
        host.RescanCameras();
    }
}

bool MyConnection::OnDisconnect()
{
    // The object stays the server's current connection, disconnected, until it is replaced.
    ToolGone(m_host);
    return true;
}

bool MyConnection::StartAdvise(const wxString&)
{
    return false;
}

bool MyConnection::StopAdvise(const wxString&)
{
    return false;
}

bool MyConnection::DoAdvise(const wxString& item, const void* data, size_t size, wxIPCFormat format)
{
    // The item goes out as UTF-8 bytes with their explicit length, and the format is narrowed to
    // one byte for the frame.
    const wxScopedCharBuffer utf8 = item.utf8_str();
    return SendFrame(
        qvipc::EncodeAdvise(std::string(utf8.data(), utf8.length()), static_cast<uint8_t>(format), data, size));
}

void MyConnection::OnIpcMessage(const qvipc::Message& msg)
{
    // The topic is the one fixed at connect (m_topic), not carried in the frame. An accepted start
    // or stop is answered by echoing its code, and a refusal by IPC_FAIL.
    switch (msg.code) {
    case qvipc::IPC_ADVISE_START:
        SendFrame(qvipc::EncodeCode(OnStartAdvise(m_topic, FromWire(msg.text)) ? qvipc::IPC_ADVISE_START
                                                                              : qvipc::IPC_FAIL));
        break;
    case qvipc::IPC_ADVISE_STOP:
        SendFrame(qvipc::EncodeCode(OnStopAdvise(m_topic, FromWire(msg.text)) ? qvipc::IPC_ADVISE_STOP
                                                                             : qvipc::IPC_FAIL));
        break;
    case qvipc::IPC_REQUEST: SendFrame(qvipc::EncodeCode(qvipc::IPC_FAIL)); break;  // nothing to hand out
    case qvipc::IPC_DISCONNECT: EndedByPeer(); break;
    default: break;  // execute, poke and advise from a tool are refused without an answer
    }
}

void MyConnection::ReportFault(const std::string& fault)
{
    std::printf("[Server]IPC: the connection of the tool (%s) is closed: %s\n",
                static_cast<const char*>(m_topic.utf8_str()), fault.c_str());
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------

// The event loop's handle on the listening socket.
class CQVKestrumIPC::Acceptor : public wxEventLoopSourceHandler {
public:
    // Only readability is watched (the source is registered for input), and each wake-up accepts
    // in OnAcceptReady.
    explicit Acceptor(CQVKestrumIPC* server) : m_server(server) {}
    void OnReadWaiting() override { m_server->OnAcceptReady(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    CQVKestrumIPC* m_server;
};

// A connection that has not said its topic yet.
class CQVKestrumIPC::Handshake : private CQVIpcChannel::Handler {
public:
    Handshake(CQVKestrumIPC* server, int fd)
        : m_server(server), m_channel(new CQVIpcChannel(fd, qvipc::From::Client, false, this))
    {
    }
    // Called once, by OnTopic; afterwards the handshake owns no channel.
    std::unique_ptr<CQVIpcChannel> TakeChannel() { return std::move(m_channel); }

private:
    void OnIpcMessage(const qvipc::Message& msg) override
    {
        // The reader lets nothing but a connect through first.
        if (msg.code == qvipc::IPC_CONNECT)
            m_server->OnTopic(this, wxString::FromUTF8(msg.text.data(), msg.text.size()));
    }
    void OnIpcEnded(const std::string& fault) override
    {
        if (!fault.empty()) {
            std::printf("[Server]IPC: a connection is closed before its topic: %s\n", fault.c_str());
            std::fflush(stdout);
        }
        // OnHandshakeEnded erases this handshake from m_handshakes, which deletes it and its
        // channel, so nothing after this call may use the object.
        m_server->OnHandshakeEnded(this);
    }

    CQVKestrumIPC* m_server;
    std::unique_ptr<CQVIpcChannel> m_channel;
};

CQVKestrumIPC::CQVKestrumIPC(CIpcHost& host)
    : m_host(host), m_connection(nullptr), m_generation(0), m_listenFd(-1), m_port(-1), m_acceptor(nullptr),
      m_acceptSource(nullptr), m_notices(kMaxQueuedNotices)
{
}

CQVKestrumIPC::~CQVKestrumIPC()
{
    // The service is ending: the link closes without consequences for a board.
    EndConnection(false);
    m_handshakes.clear();
    delete m_acceptSource;
    delete m_acceptor;
    if (m_listenFd >= 0) close(m_listenFd);
}

bool CQVKestrumIPC::Create(const wxString& serverName)
{
    long port = -1;
    // Text that is not a decimal number becomes port -1, which goes on to Create(int).
    if (!serverName.ToLong(&port)) port = -1;
    return Create(static_cast<int>(port));
}

bool CQVKestrumIPC::Create(int port)
{
    // A second Create while listening fails and leaves the open socket as it is.
    if (m_listenFd >= 0) return false;
    const int fd = QVIpcListenLoopback(port);
    if (fd < 0) {
        // errno is saved before printf, which may change it.
        const int err = errno;
        std::printf("[Server]IPC: cannot listen on TCP port %d of 127.0.0.1: %s%s\n", port, std::strerror(err),
                    err == EADDRINUSE ? " (another program holds the port)" : "");
        std::fflush(stdout);
        return false;
    }
    sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    // Reads back the port actually bound, so asking for 0 gives Port() the system's choice; ntohs
    // converts it from network order below.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_acceptor = new Acceptor(this);
    // From here the main event loop calls OnReadWaiting, and through it OnAcceptReady, whenever
    // the socket has connections waiting.
    m_acceptSource = wxEventLoopBase::AddSourceForFD(fd, m_acceptor, wxEVENT_SOURCE_INPUT);
    if (!m_acceptSource) {
        std::printf("[Server]IPC: the event loop cannot watch the port\n");
        delete m_acceptor;
        m_acceptor = nullptr;
        close(fd);
        return false;
    }
    // m_listenFd and m_port are set only on full success, so after a failure Port() stays -1 and
    // Create may be tried again.
    m_listenFd = fd;
    m_port = ntohs(addr.sin_port);
    return true;
}

void CQVKestrumIPC::OnAcceptReady()
{
    // At most kAcceptsPerWake connections are taken per wake-up so a burst does not hold the event
    // loop; the rest stay in the kernel's queue for a later wake-up.
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        // The new socket is made non-blocking and close-on-exec in the same call. Any failure,
        // including nothing left to accept, ends this round.
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Past kMaxHandshakes the oldest waiting handshake is destroyed: with 8 waiting, a 9th
        // drops the first.
        if (m_handshakes.size() >= kMaxHandshakes) m_handshakes.erase(m_handshakes.begin());
        m_handshakes.emplace_back(new Handshake(this, fd));
    }
}

void CQVKestrumIPC::OnHandshakeEnded(Handshake* handshake)
{
    auto it = std::find_if(m_handshakes.begin(), m_handshakes.end(),
                           [&](const std::unique_ptr<Handshake>& h) { return h.get() == handshake; });
    if (it != m_handshakes.end()) m_handshakes.erase(it);
}

void CQVKestrumIPC::OnTopic(Handshake* handshake, const wxString& topic)
{
    auto it = std::find_if(m_handshakes.begin(), m_handshakes.end(),
                           [&](const std::unique_ptr<Handshake>& h) { return h.get() == handshake; });
    if (it == m_handshakes.end()) return;
    // Moved out so the handshake stays alive through TakeChannel. It is deleted when OnTopic
    // returns, while its channel lives on in the connection.
    const std::unique_ptr<Handshake> done = std::move(*it);
    m_handshakes.erase(it);
    std::unique_ptr<CQVIpcChannel> channel = done->TakeChannel();

    // OnAcceptConnection drops the current connection first, so even a refused topic ends the
    // previous tool's link.
    MyConnection* connection = dynamic_cast<MyConnection*>(OnAcceptConnection(topic));
    if (!connection || !channel->IsOpen()) {
        channel->Send(qvipc::EncodeCode(qvipc::IPC_FAIL));
        channel->Close();
        return;
    }
    // IPC_CONNECT confirms the topic. Attach then hands over the channel and topic; OnIpcMessage
    // uses that topic for every later frame.
    channel->Send(qvipc::EncodeCode(qvipc::IPC_CONNECT));
    connection->Attach(std::move(channel), topic);
}

void CQVKestrumIPC::DropConnection()
{
    EndConnection(true);
}

void CQVKestrumIPC::EndConnection(bool toolGone)
{
    if (!m_connection) return;
    MyConnection* old = m_connection;
    m_connection = nullptr;
    // The new generation makes notices already prepared for the old tool drop in Deliver.
    ++m_generation;
    // The dropping side gets no disconnect callback of its own: a tool that was still connected
    // leaves exactly as if it had closed the link itself.
    const bool wasConnected = old->GetConnected();
    // GetConnected is read before Disconnect ends the link. ToolGone runs after the delete, with
    // m_connection already null.
    old->Disconnect();
    delete old;
    if (wasConnected && toolGone) MyConnection::ToolGone(m_host);
}

wxConnectionBase* CQVKestrumIPC::OnAcceptConnection(const wxString& topic)
{
    DropConnection();

    // The five command topics get a connection with no other effect.
    if (topic == wxT("Orient") || topic == wxT("SideKey") || topic == wxT("PENSET") ||
        topic == wxT("DriversSet") || topic == wxT("SetSpeed")) {
        m_connection = new MyConnection(m_host);
        ++m_generation;
        return m_connection;
    }
    if (topic == wxT("CAMVIEWER")) {
        m_connection = new MyConnection(m_host);
        ++m_generation;
        // The viewer takes the camera: stop the worked board as if it had been unplugged.
        m_host.RemoveWorkedDevice();
        wxMilliSleep(kCamViewerWaitMs);
        return m_connection;
    }
    // An unknown topic leaves no current connection, since the old one was dropped above.
    return nullptr;
}

IpcNotice CQVKestrumIPC::PrepareNotice(const char* text) const
{
    IpcNotice notice;
    std::memset(notice.data, 0, sizeof notice.data);
    // Zero-filled first, so copying at most 3 characters always leaves data[3] NUL: "abcdef"
    // becomes "abc\0", "x" becomes "x\0\0\0", and a null text gives four zero bytes.
    if (text) std::strncpy(notice.data, text, 3);
    // Read atomically because PrepareNotice may run on any thread while the main thread bumps the
    // generation.
    notice.generation = m_generation.load();
    return notice;
}

void CQVKestrumIPC::Deliver(const IpcNotice& notice)
{
    // Dropped when there is no connection or another tool has connected since the notice was
    // prepared.
    if (!m_connection || notice.generation != m_generation.load()) return;
    if (!m_connection->GetConnected() || m_connection->LastItem().empty()) return;
    // All four bytes, NUL padding included, go as a private-format advise.
    m_connection->Advise(m_connection->LastItem(), notice.data, sizeof notice.data, wxIPC_PRIVATE);
}

void CQVKestrumIPC::Notify(const char* text)
{
    Deliver(PrepareNotice(text));
}

bool CQVKestrumIPC::QueueNotice(const char* text)
{
    const CBoundedQueue<IpcNotice>::PushResult r = m_notices.Push(PrepareNotice(text));
    // The line is printed once, when dropping begins, not for every notice dropped.
    if (r.dropBegan) {
        std::printf("[Server]IPC: notices wait for the main thread; beyond %zu the oldest are dropped\n",
                    kMaxQueuedNotices);
        std::fflush(stdout);
    }
    return r.wake;
}

void CQVKestrumIPC::DeliverQueued()
{
    // TakeAll refills m_taken, reusing its storage between calls. Deliver then checks each
    // notice's generation, so notices for a tool replaced meanwhile are dropped.
    m_notices.TakeAll(m_taken);
    for (const IpcNotice& notice : m_taken) Deliver(notice);
}

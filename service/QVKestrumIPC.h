// IPC server for the tools: one connection at a time, on 127.0.0.1 only, in the toolkit's TCP IPC
// format (connect with a topic, StartAdvise and StopAdvise with an item, notices on an item).
//
// The server reads the tools' frames itself, with bounds (QVIpcWire): a frame beyond them, or one no
// tool sends, closes its connection at once. Everything runs on the main thread's event loop; a
// replaced connection is closed before the new one is accepted and nothing of it runs afterwards.
// The application is reached through the CIpcHost it passes in.
#pragma once

#include <wx/ipcbase.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "BoundedQueue.h"
#include "IpcHost.h"
#include "QVIpcChannel.h"
#include "QVIpcConnection.h"

class wxEventLoopSource;

// A notice prepared on any thread for delivery on the main thread: at most three characters
// followed by a NUL, zero-filled, and the connection generation it was meant for.
struct IpcNotice {
    char data[4];
    unsigned generation;
};

class MyConnection : public CQVIpcConnection {
public:
    explicit MyConnection(CIpcHost& host);

    bool OnStartAdvise(const wxString& topic, const wxString& item) override;
    bool OnStopAdvise(const wxString& topic, const wxString& item) override;
    bool OnDisconnect() override;

    // What a tool leaving means for the worked board: the capture ends and the live size display
    // stops; without a board, cameras released for a viewer are looked for again.
    static void ToolGone(CIpcHost& host);

    const wxString& LastItem() const { return m_lastItem; }

    // The service never asks a tool for anything: these refuse.
    bool StartAdvise(const wxString& item) override;
    bool StopAdvise(const wxString& item) override;

protected:
    // A notice to the tool.
    bool DoAdvise(const wxString& item, const void* data, size_t size, wxIPCFormat format) override;

private:
    friend class CQVKestrumIPC;
    void OnIpcMessage(const qvipc::Message& msg) override;
    void ReportFault(const std::string& fault) override;

    CIpcHost& m_host;
    wxString m_lastItem;
};

class CQVKestrumIPC : public wxServerBase {
public:
    explicit CQVKestrumIPC(CIpcHost& host);
    ~CQVKestrumIPC() override;

    // Listens at the port (decimal text, or the number) on 127.0.0.1; false, after a line that
    // names the port and the cause, when that fails.
    bool Create(const wxString& serverName) override;
    bool Create(int port);
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;

    // Ends the current connection, if any.
    void DropConnection();

    // Any thread: the notice for text, tagged with the current connection.
    IpcNotice PrepareNotice(const char* text) const;
    // Main thread only: sends a prepared notice to the tool it was meant for, on the item of that
    // tool's last accepted StartAdvise; dropped when that tool is gone or asked for nothing yet.
    void Deliver(const IpcNotice& notice);
    // Main thread only: PrepareNotice then Deliver.
    void Notify(const char* text);

    // Any thread: queues the notice for the main thread, keeping at most kMaxQueuedNotices (the
    // oldest go first, with one line). True when the main thread is to be woken to DeliverQueued.
    bool QueueNotice(const char* text);
    // Main thread: delivers the queued notices in order.
    void DeliverQueued();

    MyConnection* GetConnection() const { return m_connection; }
    // The port listened on (the system's choice when asked for 0); -1 when not listening.
    int Port() const { return m_port; }

    static constexpr size_t kMaxQueuedNotices = 1024;
    // Connections that have not yet said their topic; beyond it the oldest is closed.
    static constexpr size_t kMaxHandshakes = 8;

private:
    class Acceptor;
    class Handshake;

    void OnAcceptReady();
    // A connect exchange finished with a topic: accept (its link goes to the new connection) or
    // refuse (answered and closed).
    void OnTopic(Handshake* handshake, const wxString& topic);
    void OnHandshakeEnded(Handshake* handshake);
    void EndConnection(bool toolGone);

    CIpcHost& m_host;
    MyConnection* m_connection;
    std::atomic<unsigned> m_generation;
    int m_listenFd;
    int m_port;
    Acceptor* m_acceptor;
    wxEventLoopSource* m_acceptSource;
    std::vector<std::unique_ptr<Handshake>> m_handshakes;
    CBoundedQueue<IpcNotice> m_notices;
    std::vector<IpcNotice> m_taken;  // main thread: the last batch of notices taken
};

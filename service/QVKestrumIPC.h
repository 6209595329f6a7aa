// IPC server for the tools: one wx TCP IPC connection at a time, on the loopback interface only.
#pragma once

#include <wx/sckipc.h>

#include <atomic>

// A notice prepared on any thread for delivery on the main thread: at most three characters
// followed by a NUL, zero-filled, and the connection generation it was meant for.
struct IpcNotice {
    char data[4];
    unsigned generation;
};

class MyConnection : public wxTCPConnection {
public:
    MyConnection();

    bool OnStartAdvise(const wxString& topic, const wxString& item) override;
    bool OnStopAdvise(const wxString& topic, const wxString& item) override;
    bool OnDisconnect() override;

    // What a tool leaving means for the worked board: the capture ends and the live size display
    // stops; without a board, cameras released for a viewer are looked for again.
    static void ToolGone();

    const wxString& LastItem() const { return m_lastItem; }

private:
    wxString m_lastItem;
};

class CQVKestrumIPC : public wxTCPServer {
public:
    CQVKestrumIPC();
    ~CQVKestrumIPC() override;

    // Listens at port, on the loopback device only; false when that fails.
    bool Create(int port);
    using wxTCPServer::Create;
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

    MyConnection* GetConnection() const { return m_connection; }

private:
    void EndConnection(bool toolGone);

    MyConnection* m_connection;
    std::atomic<unsigned> m_generation;
};

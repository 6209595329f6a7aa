#include "QVKestrumIPC.h"

#include <sys/socket.h>

#include <wx/socket.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QVBoardApp.h"
#include "QVBoardWorkBase.h"

namespace {

// The item as a decimal number: its leading digits (with a sign), 0 when there are none.
int ItemNumber(const wxString& item)
{
    return std::atoi(item.utf8_str().data());
}

bool IsCaptureTopic(const wxString& topic)
{
    return topic == wxT("Orient") || topic == wxT("SideKey");
}

constexpr int kCamViewerWaitMs = 2000;

}  // namespace

// ---------------------------------------------------------------------------------------------

MyConnection::MyConnection() = default;

bool MyConnection::OnStartAdvise(const wxString& topic, const wxString& item)
{
    CQVBoardApp& app = wxGetApp();
    if (!app.IsWorkActive()) return false;

    if (topic == wxT("Orient")) {
        app.WorkCommand(CMD_ORIENT, ItemNumber(item));
    } else if (topic == wxT("SideKey")) {
        const int n = ItemNumber(item);
        if (n > 0)
            app.WorkCommand(CMD_SIDEKEY_PLACE, n);
        else
            app.WorkCommand(CMD_SIDEKEY_ENABLE, 0);
    } else if (topic == wxT("PENSET")) {
        app.WorkCommand(CMD_PENSET, 0);
    } else if (topic == wxT("SetSpeed")) {
        app.WorkCommand(CMD_SET_SPEED, ItemNumber(item));
    } else if (topic == wxT("DriversSet")) {
        if (item == wxT("save")) {
            app.WorkCommand(CMD_DRIVERSET, 0);
        } else if (item == wxT("data")) {
            app.WorkCommand(CMD_SHOW_DATA, 1);
        } else if (item == wxT("auto0") || item == wxT("auto1") || item == wxT("auto2") || item == wxT("auto3")) {
            if (item == wxT("auto1")) {
                std::printf("auto1\n");
                std::fflush(stdout);
            }
            app.WorkCommand(CMD_AUTO_SIZE, item.Last() - wxT('0'));
        }
    }
    m_lastItem = item;
    return true;
}

bool MyConnection::OnStopAdvise(const wxString& topic, const wxString& item)
{
    CQVBoardApp& app = wxGetApp();
    if (!app.IsWorkActive()) return true;
    if (IsCaptureTopic(topic))
        app.WorkCommand(CMD_END_CAPTURE, 0);
    else if (topic == wxT("DriversSet") && item == wxT("data"))
        app.WorkCommand(CMD_SHOW_DATA, 0);
    return true;
}

void MyConnection::ToolGone()
{
    CQVBoardApp& app = wxGetApp();
    if (app.IsWorkActive()) {
        app.WorkCommand(CMD_END_CAPTURE, 0);
        app.WorkCommand(CMD_SHOW_DATA, 0);
    } else {
        app.RescanCameras();
    }
}

bool MyConnection::OnDisconnect()
{
    // The object stays the server's current connection, disconnected, until it is replaced.
    ToolGone();
    return true;
}

// ---------------------------------------------------------------------------------------------

CQVKestrumIPC::CQVKestrumIPC() : m_connection(nullptr), m_generation(0) {}

CQVKestrumIPC::~CQVKestrumIPC()
{
    // The service is ending: the link closes without consequences for a board.
    EndConnection(false);
}

bool CQVKestrumIPC::Create(int port)
{
    if (!wxTCPServer::Create(wxString::Format(wxT("%d"), port))) return false;
    if (!m_server || !m_server->IsOk()) return false;
    // The toolkit listens on every interface; only tools on this machine may reach the service.
    const int fd = static_cast<int>(m_server->GetSocket());
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3) != 0) {
        std::printf("[Server]cannot restrict the IPC server to the loopback interface\n");
        return false;
    }
    return true;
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
    ++m_generation;
    // The dropping side gets no disconnect callback of its own: a tool that was still connected
    // leaves exactly as if it had closed the link itself.
    const bool wasConnected = old->GetConnected();
    old->Disconnect();
    delete old;
    if (wasConnected && toolGone) MyConnection::ToolGone();
}

wxConnectionBase* CQVKestrumIPC::OnAcceptConnection(const wxString& topic)
{
    DropConnection();

    if (topic == wxT("Orient") || topic == wxT("SideKey") || topic == wxT("PENSET") ||
        topic == wxT("DriversSet") || topic == wxT("SetSpeed")) {
        m_connection = new MyConnection();
        ++m_generation;
        return m_connection;
    }
    if (topic == wxT("CAMVIEWER")) {
        m_connection = new MyConnection();
        ++m_generation;
        // The viewer takes the camera: stop the worked board as if it had been unplugged.
        wxGetApp().RemoveWorkedDevice();
        wxMilliSleep(kCamViewerWaitMs);
        return m_connection;
    }
    return nullptr;
}

IpcNotice CQVKestrumIPC::PrepareNotice(const char* text) const
{
    IpcNotice notice;
    std::memset(notice.data, 0, sizeof notice.data);
    if (text) std::strncpy(notice.data, text, 3);
    notice.generation = m_generation.load();
    return notice;
}

void CQVKestrumIPC::Deliver(const IpcNotice& notice)
{
    if (!m_connection || notice.generation != m_generation.load()) return;
    if (!m_connection->GetConnected() || m_connection->LastItem().empty()) return;
    m_connection->Advise(m_connection->LastItem(), notice.data, sizeof notice.data, wxIPC_PRIVATE);
}

void CQVKestrumIPC::Notify(const char* text)
{
    Deliver(PrepareNotice(text));
}

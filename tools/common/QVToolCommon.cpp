#include "QVToolCommon.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/snglinst.h>

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "ConfigXML.h"
#include "QVLocale.h"

MyConnection::MyConnection(QVToolLink* link) : m_link(link) {}

bool MyConnection::OnAdvise(const wxString&, const wxString&, const void* data, size_t size, wxIPCFormat)
{
    std::string text;
    if (data && size > 0) {
        const char* bytes = static_cast<const char*>(data);
        text.assign(bytes, strnlen(bytes, size));
    }
    if (m_link) m_link->OnServiceNotice(text);
    return true;
}

bool MyConnection::OnDisconnect()
{
    if (m_link) m_link->OnServiceDisconnected();
    return true;
}

bool MyConnection::StartAdvise(const wxString& item)
{
    return SendText(qvipc::IPC_ADVISE_START, item);
}

bool MyConnection::StopAdvise(const wxString& item)
{
    return SendText(qvipc::IPC_ADVISE_STOP, item);
}

bool MyConnection::DoAdvise(const wxString&, const void*, size_t, wxIPCFormat)
{
    return false;
}

void MyConnection::OnIpcMessage(const qvipc::Message& msg)
{
    switch (msg.code) {
    case qvipc::IPC_ADVISE:
        OnAdvise(m_topic, FromWire(msg.text), msg.data.data(), msg.data.size(), static_cast<wxIPCFormat>(msg.format));
        break;
    case qvipc::IPC_DISCONNECT: EndedByPeer(); break;  // the tool may delete its client, and this with it
    default: break;  // the answers to the requests, which the tools do not look at
    }
}

void MyConnection::ReportFault(const std::string& fault)
{
    std::printf("The link to the service ended: %s\n", fault.c_str());
}

// ---------------------------------------------------------------------------------------------

MyClient::MyClient(QVToolLink* link) : m_connection(nullptr), m_link(link) {}

MyClient::~MyClient()
{
    Disconnect();
}

bool MyClient::Connect(const wxString& host, const wxString& service, const wxString& topic)
{
    Disconnect();
    m_connection = static_cast<MyConnection*>(MakeConnection(host, service, topic));
    return m_connection != nullptr;
}

void MyClient::Disconnect()
{
    if (!m_connection) return;
    m_connection->Disconnect();
    delete m_connection;
    m_connection = nullptr;
}

bool MyClient::ValidHost(const wxString& host)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const bool ok = getaddrinfo(host.utf8_str(), nullptr, &hints, &found) == 0 && found;
    if (found) freeaddrinfo(found);
    return ok;
}

wxConnectionBase* MyClient::MakeConnection(const wxString& host, const wxString& service, const wxString& topic)
{
    long port = 0;
    if (!service.ToLong(&port)) return nullptr;
    const wxScopedCharBuffer utf8 = topic.utf8_str();
    const int fd = QVIpcDial(host.utf8_str(), static_cast<int>(port), std::string(utf8.data(), utf8.length()),
                             kConnectTimeoutMs, nullptr);
    if (fd < 0) return nullptr;
    MyConnection* connection = static_cast<MyConnection*>(OnMakeConnection());
    connection->Attach(std::unique_ptr<CQVIpcChannel>(new CQVIpcChannel(fd, qvipc::From::Server, true, connection)),
                       topic);
    return connection;
}

wxConnectionBase* MyClient::OnMakeConnection()
{
    return new MyConnection(m_link);
}

void MyClient::StartAdvise(const wxString& item)
{
    if (m_connection) m_connection->StartAdvise(item);
}

void MyClient::StopAdvise(const wxString& item)
{
    if (m_connection) m_connection->StopAdvise(item);
}

// ---------------------------------------------------------------------------------------------

bool QVConnectToServer(MyClient*& client, QVToolLink* link, const wxString& topic, bool printAa)
{
    const int port = QVReadIpcPort();
    const wxString service = wxString::Format(wxT("%d"), port);
    if (printAa) {
        std::printf("aa\n");
        std::fflush(stdout);
    }
    delete client;
    client = new MyClient(link);
    if (!client->Connect(wxT("localhost"), service, topic)) {
        std::printf("Failed to make connection to server\n");
        std::fflush(stdout);
        return false;
    }
    return true;
}

int QVFilterHiddenKey(wxEvent& event)
{
    if (event.GetEventType() == wxEVT_KEY_DOWN) {
        const wxKeyEvent& key = static_cast<const wxKeyEvent&>(event);
        if (key.GetKeyCode() == 73 && key.GetModifiers() == (wxMOD_CONTROL | wxMOD_ALT)) {
            QVMessageBox(wxT(QV_WEB_ADDRESS));
            return wxEventFilter::Event_Processed;
        }
    }
    return wxEventFilter::Event_Skip;
}

void QVMessageBox(const wxString& text)
{
    // The toolkit's native box shows the program's name instead of the caption "Message".
    wxGenericMessageDialog box(nullptr, text, wxT("Message"), wxOK | wxCENTRE);
    box.ShowModal();
}

void QVNoHardwareBox(const wxString& text)
{
    wxMessageDialog box(nullptr, text, _(L"警告"), wxOK | wxICON_ERROR);
    box.ShowModal();
}

wxString QVNoHardwareTextA()
{
    return _(L"没有发现硬件，请重新连接.\n请确定白板已连接计算机.\n请先开启QVBoardSVD服务!");
}

wxString QVNoHardwareTextB()
{
    return _(L"没有发现硬件，请重新连接.\n请确定白板已连接计算机.\n在进行软快捷键设置，请您先启动QVBoardSVD服务!");
}

wxString QVConfigFilePath()
{
    wxFileName file(wxT(QV_CONFIG_FILE));
    file.MakeAbsolute();
    return file.GetFullPath();
}

bool QVStoreSettings(const std::function<int(CConfigXML&)>& set)
{
    CConfigXML config;
    if (!config.Open(QV_CONFIG_FILE)) return false;
    const bool stored = !set(config) || config.Save();
    config.Close();
    return stored;
}

void QVSettingsNotSavedBox()
{
    std::string why;
    CConfigXML::CheckWritable(QV_CONFIG_FILE, &why);
    if (why.empty())
        QVMessageBox(wxString::Format(_(L"无法保存设置：配置文件 %s 不可写入。"), QVConfigFilePath()));
    else
        QVMessageBox(wxString::Format(_(L"无法保存设置：配置文件 %s 不可写入（%s）。"), QVConfigFilePath(),
                                      wxString::FromUTF8(why.c_str())));
}

bool QVHeldQuit::Show(const std::function<void()>& box)
{
    m_open = true;
    m_held = false;
    box();
    m_open = false;
    const bool held = m_held;
    m_held = false;
    return held;
}

bool QVHeldQuit::Hold()
{
    if (m_open) m_held = true;
    return m_open;
}

// ---------------------------------------------------------------------------------------------

QVToolApp::QVToolApp(const wxString& lockName, const wxString& topic, bool printAa)
    : m_locale(nullptr), m_client(nullptr), m_checker(nullptr), m_topic(topic), m_printAa(printAa)
{
    // Diagnostics are lines on standard output; whoever reads them sees each one as it comes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    m_checker = new wxSingleInstanceChecker(lockName, wxT("/tmp"));
}

QVToolApp::~QVToolApp()
{
    delete m_client;
    m_client = nullptr;
    delete m_locale;
    m_locale = nullptr;
    delete m_checker;
    m_checker = nullptr;
}

bool QVToolApp::InitLocale(int language)
{
    return QVInitLocale(m_locale, language);
}

bool QVToolApp::ConnectToServer()
{
    return QVConnectToServer(m_client, this, m_topic, m_printAa);
}

int QVToolApp::FilterEvent(wxEvent& event)
{
    return QVFilterHiddenKey(event);
}

int QVToolApp::OnExit()
{
    // The connection closes while the socket layer still runs.
    delete m_client;
    m_client = nullptr;
    return wxApp::OnExit();
}

bool QVToolApp::CommonStartup(wxString (*noHardwareText)())
{
    wxSetWorkingDirectory(wxT(QV_INSTALL_DIR));
    if (!InitLocale(wxLANGUAGE_DEFAULT)) InitLocale(wxLANGUAGE_ENGLISH_US);
    if (m_checker->IsAnotherRunning()) {
        QVMessageBox(_(L"已有一个相同的实例在运行中"));
        return false;
    }
    if (!ConnectToServer()) {
        QVNoHardwareBox(noHardwareText());
        return false;
    }
    return true;
}

#include "QVToolCommon.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/snglinst.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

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

namespace {

// Characters of scripts written without spaces between words: a line may break before and after
// each of them.
bool IsWide(wxUniChar c)
{
    const wxUint32 v = c.GetValue();
    return (v >= 0x2E80 && v <= 0xA4CF) || (v >= 0xAC00 && v <= 0xD7AF) || (v >= 0xF900 && v <= 0xFAFF) ||
           (v >= 0xFE30 && v <= 0xFE4F) || (v >= 0xFF00 && v <= 0xFF60) || (v >= 0xFFE0 && v <= 0xFFE6) ||
           (v >= 0x20000 && v <= 0x3FFFF);
}

// Punctuation that does not begin a line, and punctuation that does not end one.
bool ClosesPhrase(wxUniChar c)
{
    return wxString(L"，。、：；！？）」』】》〉,.;:!?)]}").Find(c) != wxNOT_FOUND;
}
bool OpensPhrase(wxUniChar c)
{
    return wxString(L"（「『【《〈([{").Find(c) != wxNOT_FOUND;
}

// A piece of a line that stays whole, and what joins it to the next piece when the line does not
// break between them (a space, or nothing).
struct LinePiece {
    wxString text;
    wxString gap;
};

std::vector<LinePiece> LinePieces(const wxString& line)
{
    std::vector<LinePiece> pieces;
    wxString current;
    const size_t n = line.length();
    for (size_t i = 0; i < n; ++i) {
        const wxUniChar c = line[i];
        if (c == ' ') {
            pieces.push_back({current, wxT(" ")});
            current.clear();
            continue;
        }
        current += c;
        if (i + 1 == n || line[i + 1] == ' ') continue;
        const wxUniChar next = line[i + 1];
        if (c == '/' || ((IsWide(c) || IsWide(next)) && !ClosesPhrase(next) && !OpensPhrase(c))) {
            pieces.push_back({current, wxString()});
            current.clear();
        }
    }
    pieces.push_back({current, wxString()});
    return pieces;
}

void WrapLine(const wxString& line, int maxWidth, const std::function<int(const wxString&)>& width,
              wxArrayString& lines)
{
    if (width(line) <= maxWidth) {
        lines.Add(line);
        return;
    }
    wxString current, gap;
    bool started = false;
    for (const LinePiece& piece : LinePieces(line)) {
        if (started) {
            const wxString joined = current + gap + piece.text;
            if (width(joined) <= maxWidth) {
                current = joined;
                gap = piece.gap;
                continue;
            }
            lines.Add(current);  // the gap at the break goes
        }
        // The piece begins a line; one wider than a line is cut where it must.
        wxString rest = piece.text;
        while (rest.length() > 1 && width(rest) > maxWidth) {
            size_t fits = 1;
            while (fits + 1 < rest.length() && width(rest.Left(fits + 1)) <= maxWidth) ++fits;
            lines.Add(rest.Left(fits));
            rest = rest.Mid(fits);
        }
        current = rest;
        gap = piece.gap;
        started = true;
    }
    lines.Add(current);
}

// The toolkit's own generic box (its native one shows the program's name instead of the caption
// "Message"). That box shows each line of its text as one line however long: a path in it runs
// off a small screen and is cut at the edge. This one wraps its lines.
class QVPlainBox : public wxGenericMessageDialog {
public:
    explicit QVPlainBox(const wxString& text) : wxGenericMessageDialog(nullptr, text, wxT("Message"), wxOK | wxCENTRE)
    {
    }

protected:
    // Called while the box is built, once its lines are made and before it takes its size from
    // them.
    void AddMessageDialogDetails(wxSizer*) override
    {
        const int maxWidth = QVBoxTextWidth(GetCharWidth(), wxSystemSettings::GetMetric(wxSYS_SCREEN_X, this));
        for (wxWindow* child : GetChildren()) {
            wxStaticText* text = dynamic_cast<wxStaticText*>(child);
            if (!text) continue;
            const wxString line = text->GetLabelText();
            const wxString wrapped =
                QVWrapText(line, maxWidth, [text](const wxString& s) { return text->GetTextExtent(s).x; });
            if (wrapped == line) continue;
            text->SetLabel(wxControl::EscapeMnemonics(wrapped));
            text->InvalidateBestSize();
        }
    }
};

}  // namespace

int QVBoxTextWidth(int charWidth, int screenWidth)
{
    return std::min(60 * charWidth, screenWidth / 2);
}

wxString QVWrapText(const wxString& text, int maxWidth, const std::function<int(const wxString&)>& width)
{
    wxArrayString lines;
    for (const wxString& line : wxSplit(text, '\n', '\0')) WrapLine(line, maxWidth, width, lines);
    return wxJoin(lines, '\n', '\0');
}

void QVMessageBox(const wxString& text)
{
    QVPlainBox box(text);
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

void QVCentreOnScreen(wxTopLevelWindow* window)
{
    window->CentreOnScreen(wxBOTH);
    // The toolkit knows the frame already (an earlier window of the program was framed): centred
    // with it. Otherwise once more at the first size the window has with a frame (never without a
    // window manager, where it needs none).
    if (window->GetSize() != window->GetClientSize()) return;
    auto pending = std::make_shared<bool>(true);
    window->Bind(wxEVT_SIZE, [window, pending](wxSizeEvent& event) {
        event.Skip();
        if (*pending && window->IsShown() && window->GetSize() != window->GetClientSize()) {
            *pending = false;
            window->CentreOnScreen(wxBOTH);
        }
    });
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

// What the four tools share: the IPC client and its connection, the start-up steps, the hidden
// key and the message boxes.
#pragma once

#include <wx/app.h>
#include <wx/ipcbase.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <string>

#include "QVIpcConnection.h"

class wxLocale;
class wxTopLevelWindow;
class wxSingleInstanceChecker;
class CConfigXML;

// Shown by Ctrl+Alt+I in every tool.
#define QV_WEB_ADDRESS "https://gamo.kestrum.example"

// What a tool does when the service speaks to it.
class QVToolLink {
public:
    virtual ~QVToolLink() = default;
    // A notice: its bytes, at most as many as were sent, up to the first NUL.
    virtual void OnServiceNotice(const std::string& text) = 0;
    // The service ended the connection.
    virtual void OnServiceDisconnected() = 0;
};

// The tool's side of a connection; the tool's link decides what notices and the end mean. It
// speaks the toolkit's TCP IPC format and reads the service's frames with bounds: a frame beyond
// them, or one the service never sends, ends the link as if the service had closed it.
class MyConnection : public CQVIpcConnection {
public:
    explicit MyConnection(QVToolLink* link);

    bool OnAdvise(const wxString& topic, const wxString& item, const void* data, size_t size,
                  wxIPCFormat format) override;
    // Does not delete the connection: it stays with its client.
    bool OnDisconnect() override;

    // Requests; sent without waiting for the service's answer, which the tools do not look at.
    // False when the link is closed.
    bool StartAdvise(const wxString& item) override;
    bool StopAdvise(const wxString& item) override;

protected:
    // The tools send no notices.
    bool DoAdvise(const wxString& item, const void* data, size_t size, wxIPCFormat format) override;

private:
    friend class MyClient;
    void OnIpcMessage(const qvipc::Message& msg) override;
    void ReportFault(const std::string& fault) override;

    QVToolLink* m_link;
};

class MyClient : public wxClientBase {
public:
    explicit MyClient(QVToolLink* link = nullptr);
    ~MyClient() override;

    bool Connect(const wxString& host, const wxString& service, const wxString& topic);
    void Disconnect();
    // The host resolves to an IPv4 address.
    bool ValidHost(const wxString& host) override;
    // Connects to the service at host:service (a port number) with topic, waiting at most
    // kConnectTimeoutMs for its answer; the new connection, or null.
    wxConnectionBase* MakeConnection(const wxString& host, const wxString& service, const wxString& topic) override;
    wxConnectionBase* OnMakeConnection() override;

    // Requests on the connection, sent only while there is one; the answer is not looked at.
    void StartAdvise(const wxString& item);
    void StopAdvise(const wxString& item);

    MyConnection* GetConnection() const { return m_connection; }

    static constexpr int kConnectTimeoutMs = 10000;

private:
    MyConnection* m_connection;
    QVToolLink* m_link;
};

// Reads the service's port, makes a new client in client (kept also when the connection fails)
// and connects to "localhost" with topic; prints "aa" first when printAa. False, after printing
// "Failed to make connection to server", when the service cannot be reached.
bool QVConnectToServer(MyClient*& client, QVToolLink* link, const wxString& topic, bool printAa);

// Ctrl+Alt+I (exactly those modifiers): the web-address box, and the key goes no further (1).
// Anything else: -1.
int QVFilterHiddenKey(wxEvent& event);

// A plain box: caption "Message", OK, centred. A line of the text that is wider than
// QVBoxTextWidth is shown wrapped (the text itself, as the box reports it, is unchanged).
void QVMessageBox(const wxString& text);
// The widest line a plain box shows on a screen screenWidth pixels wide, for a font whose
// average character is charWidth pixels wide: about 60 characters, and never more than half
// the screen.
int QVBoxTextWidth(int charWidth, int screenWidth);
// The text with each of its lines broken into lines no wider than maxWidth, as width measures
// them: at a space (which goes), after a '/', or between two characters of a script written
// without spaces (not before closing or after opening punctuation); a word wider than maxWidth
// is broken between any two characters. The text's own line breaks stay.
wxString QVWrapText(const wxString& text, int maxWidth, const std::function<int(const wxString&)>& width);
// The connection warning: no parent, error icon, OK, caption "警告".
void QVNoHardwareBox(const wxString& text);
// The no-hardware texts.
wxString QVNoHardwareTextA();
wxString QVNoHardwareTextB();

// Centres a top-level window on the screen, and once more when a window manager has framed it:
// until a window manager tells the size of its frame the toolkit counts none, so the first window
// of a program would lie off the middle by half its title bar.
void QVCentreOnScreen(wxTopLevelWindow* window);

// The configuration file, as an absolute path.
wxString QVConfigFilePath();

// One load, set and save of the configuration file for a tool's settings. set sets them in the
// loaded store and returns whether it set any. True when they are in the file now, or when there
// was nothing to set (the key elements they belong to are missing; the file is left as it is);
// false when the file could not be loaded or written.
bool QVStoreSettings(const std::function<int(CConfigXML&)>& set);

// Tells the user that the settings could not be written: a plain box naming the configuration
// file, with the cause when the store can tell it.
void QVSettingsNotSavedBox();

// A modal box that a dialog shows from one of its own handlers. The dialog must outlive the box:
// the handler goes on with it afterwards, and a destroyed window would be deleted in the box's own
// event loop. So a Quit that comes meanwhile (the service ended the link, a key) is held until the
// box has closed.
class QVHeldQuit {
public:
    // Shows the box; true when a Quit was held meanwhile: the caller does it now.
    bool Show(const std::function<void()>& box);
    // For the dialog's Quit: true while a box is open, and the Quit is held.
    bool Hold();
    bool IsOpen() const { return m_open; }

private:
    bool m_open = false;
    bool m_held = false;
};

// Base of the tools' application objects: catalog, single-instance lock, client and the hidden
// key.
class QVToolApp : public wxApp, public QVToolLink {
public:
    QVToolApp(const wxString& lockName, const wxString& topic, bool printAa);
    ~QVToolApp() override;

    bool InitLocale(int language);
    bool ConnectToServer();
    int FilterEvent(wxEvent& event) override;
    int OnExit() override;

    MyClient* GetClient() const { return m_client; }

protected:
    // The shared start-up: working folder, catalog, single-instance check, connection. False,
    // after the matching message box, when the tool must end. The no-hardware text is fetched
    // once the catalog is set up.
    bool CommonStartup(wxString (*noHardwareText)());

    wxLocale* m_locale;
    MyClient* m_client;
    wxSingleInstanceChecker* m_checker;
    wxString m_topic;
    bool m_printAa;
};

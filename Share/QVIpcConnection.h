// What the two ends of the tool link share: a toolkit connection (wxConnectionBase) over a
// CQVIpcChannel. The service's and the tools' MyConnection derive from it and add what each side
// does with the other's messages.
#pragma once

#include <wx/ipcbase.h>

#include <memory>
#include <string>

#include "QVIpcChannel.h"

class CQVIpcConnection : public wxConnectionBase, protected CQVIpcChannel::Handler {
public:
    CQVIpcConnection() = default;
    ~CQVIpcConnection() override;

    // Tells the peer the link ends and closes it; the peer sees it end, this side gets no
    // OnDisconnect.
    bool Disconnect() override;
    // Neither side asks the other for data: refused.
    const void* Request(const wxString& item, size_t* size, wxIPCFormat format) override;

    const wxString& Topic() const { return m_topic; }

protected:
    bool DoExecute(const void* data, size_t size, wxIPCFormat format) override;
    bool DoPoke(const wxString& item, const void* data, size_t size, wxIPCFormat format) override;

    // Takes over the link of an accepted connect.
    void Attach(std::unique_ptr<CQVIpcChannel> channel, const wxString& topic);
    // A frame to the peer; false while not connected or when the peer reads nothing.
    bool SendFrame(const std::string& frame);
    // The code with the text as UTF-8.
    bool SendText(uint8_t code, const wxString& text);
    // The peer said the link ends: closed, and OnDisconnect (last: it may delete this).
    void EndedByPeer();
    // The link ended by itself: OnDisconnect once, after ReportFault for a fault.
    void OnIpcEnded(const std::string& fault) override;
    // A line about a link that failed or was refused a frame.
    virtual void ReportFault(const std::string& fault) = 0;

    static wxString FromWire(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

    std::unique_ptr<CQVIpcChannel> m_channel;
    wxString m_topic;
};

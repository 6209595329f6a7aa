/*
 * Bridges the toolkit's connection interface to a CQVIpcChannel: Attach hands the channel over and
 * makes this object its handler, and every send passes through SendFrame only while the connected
 * flag is set. The link ends in one of three ways: Disconnect from this side, EndedByPeer on the
 * peer's word, or OnIpcEnded from the channel. Each of them clears the flag before anything else.
 */
#include "QVIpcConnection.h"

CQVIpcConnection::~CQVIpcConnection()
{
    Disconnect();
}

void CQVIpcConnection::Attach(std::unique_ptr<CQVIpcChannel> channel, const wxString& topic)
{
    m_channel = std::move(channel);
    m_channel->SetHandler(this);
    m_topic = topic;
    // A channel that is already closed leaves the connection not connected, so SendFrame refuses
    // from the start.
    SetConnected(m_channel->IsOpen());
}

bool CQVIpcConnection::Disconnect()
{
    if (!GetConnected()) return true;
    // Cleared first, so a repeated Disconnect returns at once.
    SetConnected(false);
    if (m_channel) {
        m_channel->Send(qvipc::EncodeCode(qvipc::IPC_DISCONNECT));
        m_channel->Close();
    }
    return true;
}

const void* CQVIpcConnection::Request(const wxString&, size_t* size, wxIPCFormat)
{
    if (size) *size = 0;
    return nullptr;
}

bool CQVIpcConnection::DoExecute(const void*, size_t, wxIPCFormat)
{
    return false;
}

bool CQVIpcConnection::DoPoke(const wxString&, const void*, size_t, wxIPCFormat)
{
    return false;
}

bool CQVIpcConnection::SendFrame(const std::string& frame)
{
    return GetConnected() && m_channel && m_channel->Send(frame);
}

bool CQVIpcConnection::SendText(uint8_t code, const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return SendFrame(qvipc::EncodeText(code, std::string(utf8.data(), utf8.length())));
}

void CQVIpcConnection::EndedByPeer()
{
    SetConnected(false);
    if (m_channel) m_channel->Close();
    OnDisconnect();
}

void CQVIpcConnection::OnIpcEnded(const std::string& fault)
{
    if (!fault.empty()) ReportFault(fault);
    const bool wasConnected = GetConnected();
    SetConnected(false);
    // Only a link still counted as connected reports OnDisconnect, so it is not repeated once
    // EndedByPeer or Disconnect has cleared the flag.
    if (wasConnected) OnDisconnect();
}

// One end of the tool link, driven by the main thread's event loop: reads the peer's messages with
// the bounds of QVIpcWire, sends without ever waiting, and stops reading while the peer leaves its
// answers unread. Used by the service for each tool and by every tool for its link.
//
// Everything happens on the main thread. Once Close has run (or the object is gone) no callback of
// the link runs any more, also not one the event loop had already seen coming.
#pragma once

#include <memory>
#include <string>

#include "QVIpcWire.h"

class wxEventLoopSource;

class CQVIpcChannel {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        // A whole message from the peer. The handler may close or delete the channel.
        virtual void OnIpcMessage(const qvipc::Message& msg) = 0;
        // The link ended by itself: the peer closed it (fault empty), the socket failed or the peer
        // sent a frame that is refused (fault says which). The channel is closed already. Not
        // called after Close.
        virtual void OnIpcEnded(const std::string& fault) = 0;
    };

    // Takes fd, a connected stream socket, and watches it. connected: the connect exchange is
    // done (what is read from then on are the messages of a connected link).
    CQVIpcChannel(int fd, qvipc::From from, bool connected, Handler* handler);
    ~CQVIpcChannel();
    CQVIpcChannel(const CQVIpcChannel&) = delete;
    CQVIpcChannel& operator=(const CQVIpcChannel&) = delete;

    // Queues bytes for the peer and sends what the socket takes now. False when the link is
    // closed, or when the peer has left more than kMaxUnsent bytes unread (the bytes are dropped).
    bool Send(const std::string& bytes);
    // Sends what the socket takes at once of what is queued, then closes the socket.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Who hears of the link from now on (a link handed on after its connect exchange).
    void SetHandler(Handler* handler) { m_handler = handler; }
    // Bytes read and not yet handed over; bytes waiting to be sent.
    size_t Buffered() const { return m_reader.Buffered(); }
    size_t Unsent() const { return m_out.size(); }

    // Bytes the peer may leave unread before further sends are dropped.
    static constexpr size_t kMaxUnsent = 256 * 1024;

private:
    class Watch;

    void OnReady();
    // Hands the peer's buffered messages to the handler while nothing waits to be sent.
    void Process();
    // Watches for input, or for the socket to take more while bytes wait.
    void Arm();
    void Flush();
    void End(const std::string& why);
    void Disarm();

    int m_fd;
    qvipc::FrameReader m_reader;
    Handler* m_handler;
    std::string m_out;
    std::string m_sendError;
    Watch* m_watch;
    wxEventLoopSource* m_source;
    int m_watchFlags;
    // Cleared when the object goes, so that a callback can tell after calling out.
    std::shared_ptr<bool> m_alive;
};

// Connects to host:port and asks for topic, waiting at most timeoutMs for the service's answer.
// The socket of the accepted link, or -1 with why set (refused, no answer, not reachable).
int QVIpcDial(const char* host, int port, const std::string& topic, int timeoutMs, std::string* why);

// A listening socket on 127.0.0.1:port (address reuse as the toolkit's IPC servers have it), or -1
// with errno set.
int QVIpcListenLoopback(int port);

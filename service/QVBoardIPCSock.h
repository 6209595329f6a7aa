// UDP link to the whiteboard application: the board's connection state, style name and action
// words go out to 127.0.0.1:10000; the application's commands come in on 127.0.0.1:9999.
//
// The link is a plain POSIX socket, so that it may be created and deleted on any thread (the
// hot-plug thread creates it, the main thread may delete it at exit). A reader thread of the link
// receives the datagrams and hands each one to the receiver its owner installed; the application
// passes them to its main thread, where OnReceive parses and dispatches them. Sends may come from
// any thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BoundedQueue.h"

#include "LinkWords.h"

#define QV_LINK_HOST "127.0.0.1"
#define QV_LINK_LOCAL_PORT 9999
#define QV_LINK_APP_PORT 10000
// Longest datagram the application sends; anything beyond it is cut off.
#define QV_LINK_DATAGRAM_MAX 50

class CQVBoardIPCSock {
public:
    // Where work commands go (command, argument); without one they are dropped.
    using CommandFn = std::function<void(int cmd, int arg)>;
    // Called on the link's reader thread with each datagram from a loopback sender.
    using DatagramFn = std::function<void(const char* datagram, int len)>;
    // Called on the reader thread when datagrams wait in the link's queue and none did before.
    using WakeFn = std::function<void()>;

    CQVBoardIPCSock();
    virtual ~CQVBoardIPCSock();
    CQVBoardIPCSock(const CQVBoardIPCSock&) = delete;
    CQVBoardIPCSock& operator=(const CQVBoardIPCSock&) = delete;

    // Binds 127.0.0.1:9999 and starts the reader. Says whether the socket is usable; returns true
    // either way (the board is worked without a link when the port is taken).
    virtual bool Open();
    // One datagram of len bytes (at most the first 50 count).
    virtual void OnReceive(const char* datagram, int len);
    // Sends len bytes to the application; nothing when the socket is not usable.
    virtual void OnSend(const char* text, int len);
    void SendCommand(unsigned index);
    void SetStyle(int style) { m_style = style; }
    int GetStyle() const { return m_style; }

    // The index of the incoming word (LinkWord), or -1 when the datagram is to be ignored. Keeps
    // the word's arguments for Dispatch.
    int ParseMessage(const char* datagram, int len);
    void Dispatch(int index);

    // Set before Open. The datagrams go to the receiver, or else into the link's queue, which
    // keeps the newest kMaxQueued (one line says when older ones begin to be dropped) until
    // ReceiveQueued takes them.
    void SetCommandSink(CommandFn sink) { m_commandSink = std::move(sink); }
    void SetReceiver(DatagramFn receiver) { m_receiver = std::move(receiver); }
    void SetWake(WakeFn wake) { m_wake = std::move(wake); }
    // OnReceive for each queued datagram, oldest first.
    void ReceiveQueued();
    size_t Queued() const { return m_queue.Size(); }

    static constexpr size_t kMaxQueued = 4096;

    bool IsUsable() const { return m_socket >= 0; }

    // The style name of index 0..19, or null.
    static const char* StyleName(int style);
    // The outgoing frame of a command index with a style into out (at least 50 bytes, zeroed
    // first); its length, without a terminating NUL.
    static int BuildFrame(unsigned index, int style, char* out);

private:
    void ReaderLoop();
    void WorkCommand(int cmd, int arg);

    int m_socket;
    sockaddr_in m_peer;
    std::atomic<int> m_style;
    int m_wakeFd;
    std::thread m_reader;
    CommandFn m_commandSink;
    DatagramFn m_receiver;
    WakeFn m_wake;
    // One datagram as the reader keeps it for the main thread.
    struct Datagram {
        int len;
        char bytes[QV_LINK_DATAGRAM_MAX];
    };
    CBoundedQueue<Datagram> m_queue{kMaxQueued};
    std::vector<Datagram> m_taken;  // main thread: the last batch taken

    // Arguments of the last parsed word.
    int m_port;
    bool m_rectRead;
    int m_rectMid;
};

// TCP link for a second pen: its pointer events go to a local peer (the whiteboard application)
// as 20-byte records.
//
// A plain POSIX socket, so that it works from any thread; it is not locked itself: its owner
// serialises creating, using and deleting it. Sending never waits: a record that does not fit in
// the socket's buffer (the peer stopped reading) is dropped, so a stalled peer never holds up the
// pointer path. Connecting may wait for the peer (up to kConnectTimeoutMs): ConnectAsync does that
// on a thread of its own, so that the caller (the main thread) goes on at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#define QV_DUAL_HOST "127.0.0.1"

// Record types of the second pointer (DualPenRecord::type).
enum DualPointType {
    DUAL_PRESS = 0,
    DUAL_MOVE = 1,
    DUAL_RELEASE = 2,
    DUAL_DOUBLE_CLICK = 3,
};

// One second-pen event; five 32-bit integers in host byte order.
struct DualPenRecord {
    int32_t marker1;  // -1
    int32_t marker2;  // -1
    int32_t type;     // a DualPointType
    int32_t x;
    int32_t y;
};
static_assert(sizeof(DualPenRecord) == 20, "DualPenRecord is 20 bytes on the wire");

class CQVBoardDualSock {
public:
    CQVBoardDualSock();
    virtual ~CQVBoardDualSock();
    CQVBoardDualSock(const CQVBoardDualSock&) = delete;
    CQVBoardDualSock& operator=(const CQVBoardDualSock&) = delete;

    // Connects to 127.0.0.1:port (1..65535), waiting at most kConnectTimeoutMs; prints a line
    // when that fails.
    bool Connect(int port);
    // The same on a thread of its own; returns at once, false only for a port outside 1..65535.
    // Records sent before the connection is made are dropped. Close (and so a new Connect or the
    // destructor) abandons a connection still being made, without waiting for it.
    bool ConnectAsync(int port);
    // One record when connected: true when it went out (a part the socket did not take yet goes
    // out before anything else); otherwise nothing.
    bool SendPoint(int type, int x, int y);
    // A stroke the peer saw pressed gets its release at the last point sent before the link ends,
    // so that no peer is left with a pressed pointer.
    void Close();
    bool IsConnected() const { return m_socket >= 0 || m_made.load() >= 0; }
    bool IsConnecting() const { return m_connecting.load(); }

    static constexpr int kConnectTimeoutMs = 1000;
    static constexpr int kCloseFlushMs = 200;

private:
    // Sends what is left of a record begun; true when nothing is left.
    bool FlushTail();
    // The same, waiting for the peer to make room until the time `until` (steady clock, ms).
    bool FlushTailUntil(int64_t until);
    // Whether the socket takes more before the time `until`: false on time-out or an error.
    bool WaitWritable(int64_t until);
    // A socket connected to the port, or -1 after printing why; gives up early when cancelFd
    // becomes readable.
    static int Dial(int port, int cancelFd);

    int m_socket;
    // The connecting thread, its cancel signal (an eventfd) and the socket it made.
    std::thread m_connector;
    int m_cancelFd;
    std::atomic<int> m_made;
    std::atomic<bool> m_connecting;
    // The unsent tail of a record the socket took only in part; it goes out before anything else
    // so that the peer always sees whole records.
    uint8_t m_tail[sizeof(DualPenRecord)];
    int m_tailLen;
    // What the peer was told: a press not yet released, and the last point sent.
    bool m_peerPressed;
    int m_lastX, m_lastY;
};

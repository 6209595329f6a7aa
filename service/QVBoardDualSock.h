// TCP link for a second pen: its pointer events go to a local peer (the whiteboard application)
// as 20-byte records.
//
// A plain POSIX socket, so that it works from any thread; it is not locked itself: its owner
// serialises creating, using and deleting it. Sending never waits: a record that does not fit in
// the socket's buffer (the peer stopped reading) is dropped, so a stalled peer never holds up the
// pointer path.
#pragma once

#include <cstdint>

#define QV_DUAL_HOST "127.0.0.1"

// One second-pen event; five 32-bit integers in host byte order.
struct DualPenRecord {
    int32_t marker1;  // -1
    int32_t marker2;  // -1
    int32_t type;     // 0 press, 1 move, 2 release, 3 double click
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
    // One record when connected; otherwise nothing.
    void SendPoint(int type, int x, int y);
    void Close();
    bool IsConnected() const { return m_socket >= 0; }

    static constexpr int kConnectTimeoutMs = 1000;
    static constexpr int kCloseFlushMs = 200;

private:
    // Sends what is left of a record begun; true when nothing is left.
    bool FlushTail();

    int m_socket;
    // The unsent tail of a record the socket took only in part; it goes out before anything else
    // so that the peer always sees whole records.
    uint8_t m_tail[sizeof(DualPenRecord)];
    int m_tailLen;
};

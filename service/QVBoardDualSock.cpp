#include "QVBoardDualSock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CQVBoardDualSock::CQVBoardDualSock() : m_socket(-1), m_tail(), m_tailLen(0) {}

CQVBoardDualSock::~CQVBoardDualSock()
{
    Close();
}

void CQVBoardDualSock::Close()
{
    if (m_socket < 0) return;
    // Finish a record begun, so that the peer does not see a cut one before the end; a peer that
    // reads nothing for kCloseFlushMs gets it cut.
    const int64_t until = NowMs() + kCloseFlushMs;
    while (m_tailLen > 0) {
        const int64_t left = until - NowMs();
        if (left <= 0) break;
        pollfd p = {m_socket, POLLOUT, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) break;
        if (r > 0) {
            if (p.revents & (POLLERR | POLLHUP)) break;
            FlushTail();
        }
    }
    close(m_socket);
    m_socket = -1;
    m_tailLen = 0;
}

bool CQVBoardDualSock::FlushTail()
{
    if (m_tailLen == 0) return true;
    ssize_t n = send(m_socket, m_tail, static_cast<size_t>(m_tailLen), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
        std::memmove(m_tail, m_tail + n, static_cast<size_t>(m_tailLen - n));
        m_tailLen -= static_cast<int>(n);
    }
    return m_tailLen == 0;
}

bool CQVBoardDualSock::Connect(int port)
{
    Close();
    if (port < 1 || port > 65535) {
        std::printf("[Server]second pen: no link, port %d is not 1..65535\n", port);
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::printf("[Server]second pen: no socket (%s)\n", std::strerror(errno));
        return false;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, QV_DUAL_HOST, &peer.sin_addr);
    int err = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            pollfd p = {fd, POLLOUT, 0};
            int r;
            do {
                r = poll(&p, 1, kConnectTimeoutMs);
            } while (r < 0 && errno == EINTR);
            if (r == 0) {
                err = ETIMEDOUT;
            } else {
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
    }
    if (err != 0) {
        std::printf("[Server]second pen: connecting to %s:%d failed (%s)\n", QV_DUAL_HOST, port, std::strerror(err));
        close(fd);
        return false;
    }
    m_socket = fd;
    return true;
}

void CQVBoardDualSock::SendPoint(int type, int x, int y)
{
    if (m_socket < 0) return;
    if (!FlushTail()) return;  // still stalled: this record is dropped
    const DualPenRecord rec = {-1, -1, type, x, y};
    ssize_t n = send(m_socket, &rec, sizeof rec, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0 && n < static_cast<ssize_t>(sizeof rec)) {
        m_tailLen = static_cast<int>(sizeof rec - static_cast<size_t>(n));
        std::memcpy(m_tail, reinterpret_cast<const uint8_t*>(&rec) + n, static_cast<size_t>(m_tailLen));
    }
    // n < 0: the buffer is full (the record is dropped) or the peer went away; not reported.
}

#include "QVBoardDualSock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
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

CQVBoardDualSock::CQVBoardDualSock()
    : m_socket(-1), m_cancelFd(-1), m_made(-1), m_connecting(false), m_tail(), m_tailLen(0), m_peerPressed(false),
      m_lastX(0), m_lastY(0)
{
}

CQVBoardDualSock::~CQVBoardDualSock()
{
    Close();
}

void CQVBoardDualSock::Close()
{
    if (m_connector.joinable()) {
        // The connecting thread gives up at once.
        const uint64_t one = 1;
        if (write(m_cancelFd, &one, sizeof one) < 0) std::perror("[Server]second pen: cancelling the connect");
        m_connector.join();
    }
    if (m_cancelFd >= 0) {
        close(m_cancelFd);
        m_cancelFd = -1;
    }
    const int made = m_made.exchange(-1);
    if (made >= 0) {
        if (m_socket >= 0) close(made);
        else m_socket = made;
    }
    if (m_socket < 0) return;
    // A record begun is finished first, so that the peer does not see a cut one and the release
    // behind it is not dropped; then the peer's pressed pointer is let go before the link ends (a
    // press that went out after the stroke's owner released it on this link, just before replacing
    // or closing it, or a release a full buffer dropped), and that release is finished in turn. A
    // peer that reads nothing for kCloseFlushMs gets what is left cut.
    const int64_t until = NowMs() + kCloseFlushMs;
    if (FlushTailUntil(until) && m_peerPressed) {
        while (!SendPoint(DUAL_RELEASE, m_lastX, m_lastY)) {
            if (!WaitWritable(until)) break;
        }
        FlushTailUntil(until);
    }
    close(m_socket);
    m_socket = -1;
    m_tailLen = 0;
    m_peerPressed = false;
}

bool CQVBoardDualSock::WaitWritable(int64_t until)
{
    for (;;) {
        const int64_t left = until - NowMs();
        if (left <= 0) return false;
        pollfd p = {m_socket, POLLOUT, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && !(p.revents & (POLLERR | POLLHUP));
    }
}

bool CQVBoardDualSock::FlushTailUntil(int64_t until)
{
    while (!FlushTail()) {
        if (!WaitWritable(until)) return false;
    }
    return true;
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
    m_socket = Dial(port, -1);
    return m_socket >= 0;
}

bool CQVBoardDualSock::ConnectAsync(int port)
{
    Close();
    if (port < 1 || port > 65535) {
        std::printf("[Server]second pen: no link, port %d is not 1..65535\n", port);
        return false;
    }
    m_cancelFd = eventfd(0, EFD_CLOEXEC);
    if (m_cancelFd < 0) {
        std::printf("[Server]second pen: no link (%s)\n", std::strerror(errno));
        return false;
    }
    m_connecting = true;
    const int cancelFd = m_cancelFd;
    m_connector = std::thread([this, port, cancelFd] {
        const int fd = Dial(port, cancelFd);
        if (fd >= 0) m_made.store(fd);
        m_connecting = false;
    });
    return true;
}

int CQVBoardDualSock::Dial(int port, int cancelFd)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::printf("[Server]second pen: no socket (%s)\n", std::strerror(errno));
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, QV_DUAL_HOST, &peer.sin_addr);
    int err = 0;
    bool cancelled = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
            const int64_t until = NowMs() + kConnectTimeoutMs;
            int r;
            do {
                const int64_t left = until - NowMs();
                r = left > 0 ? poll(p, cancelFd >= 0 ? 2 : 1, static_cast<int>(left)) : 0;
            } while (r < 0 && errno == EINTR);
            if (cancelFd >= 0 && (p[1].revents & POLLIN)) {
                cancelled = true;
            } else if (r == 0) {
                err = ETIMEDOUT;
            } else {
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
    }
    if (cancelled) {
        close(fd);
        return -1;  // replaced or closed: nothing to say
    }
    if (err != 0) {
        std::printf("[Server]second pen: connecting to %s:%d failed (%s)\n", QV_DUAL_HOST, port, std::strerror(err));
        std::fflush(stdout);
        close(fd);
        return -1;
    }
    return fd;
}

bool CQVBoardDualSock::SendPoint(int type, int x, int y)
{
    if (m_socket < 0) {
        m_socket = m_made.exchange(-1);  // the connecting thread is done
        if (m_socket < 0) return false;
    }
    if (!FlushTail()) return false;  // still stalled: this record is dropped
    const DualPenRecord rec = {-1, -1, type, x, y};
    ssize_t n = send(m_socket, &rec, sizeof rec, MSG_DONTWAIT | MSG_NOSIGNAL);
    // n < 0: the buffer is full (the record is dropped) or the peer went away; not reported.
    if (n <= 0) return false;
    if (n < static_cast<ssize_t>(sizeof rec)) {
        m_tailLen = static_cast<int>(sizeof rec - static_cast<size_t>(n));
        std::memcpy(m_tail, reinterpret_cast<const uint8_t*>(&rec) + n, static_cast<size_t>(m_tailLen));
    }
    if (type == DUAL_PRESS) m_peerPressed = true;
    if (type == DUAL_RELEASE) m_peerPressed = false;
    m_lastX = x;
    m_lastY = y;
    return true;
}

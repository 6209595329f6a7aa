// A loopback TCP listener standing for the second pen's peer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dualtest {

class Listener {
public:
    // rcvbuf > 0 fixes the receive buffer of the accepted connections (no autotuning), so that a
    // peer that stops reading is felt soon.
    explicit Listener(int rcvbuf = 0)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf > 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        socklen_t len = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_fd, 8) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (m_conn >= 0) close(m_conn);
        if (m_fd >= 0) close(m_fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const { return m_port; }
    int Conn() const { return m_conn; }

    // Accepts one connection (closing a previous one), waiting at most timeoutMs.
    bool Accept(int timeoutMs = 2000)
    {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        if (m_conn >= 0) close(m_conn);
        m_conn = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return m_conn >= 0;
    }

    // Exactly n bytes from the connection; fewer when it ends or nothing comes for timeoutMs.
    std::vector<uint8_t> Read(size_t n, int timeoutMs = 2000)
    {
        std::vector<uint8_t> out;
        while (out.size() < n) {
            pollfd p = {m_conn, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) break;
            uint8_t buf[4096];
            size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
            ssize_t r = recv(m_conn, buf, want, 0);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

    // True when the peer closed the connection (end of stream within timeoutMs, after draining).
    bool SawEnd(int timeoutMs = 2000)
    {
        for (;;) {
            pollfd p = {m_conn, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return false;
            uint8_t buf[4096];
            ssize_t r = recv(m_conn, buf, sizeof buf, 0);
            if (r <= 0) return true;
        }
    }

private:
    int m_fd = -1;
    int m_conn = -1;
    int m_port = 0;
};

// A listener that accepts nothing and whose queue of connections is full: a new connect to it gets
// no answer (its SYN is dropped) until the connecting side gives up.
class JammedListener {
public:
    JammedListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        socklen_t len = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 0) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        // Connections that complete fill the queue; the first that does not shows it is full.
        for (int i = 0; i < 8; ++i) {
            const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            m_clients.push_back(c);
            if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
            pollfd p = {c, POLLOUT, 0};
            if (poll(&p, 1, 200) == 0) {
                m_port = ntohs(a.sin_port);
                return;
            }
        }
    }
    ~JammedListener()
    {
        for (int c : m_clients) close(c);
        if (m_fd >= 0) close(m_fd);
    }
    JammedListener(const JammedListener&) = delete;
    JammedListener& operator=(const JammedListener&) = delete;

    // 0 when the queue could not be filled.
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_clients;
};

}  // namespace dualtest

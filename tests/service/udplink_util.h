// Loopback UDP helpers for the tests of the whiteboard application link.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace udptest {

// A UDP socket bound to host:port (port 0: any free port).
class UdpSocket {
public:
    explicit UdpSocket(int port = 0, const char* host = "127.0.0.1")
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &a.sin_addr);
        m_bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~UdpSocket()
    {
        if (m_fd >= 0) close(m_fd);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool Bound() const { return m_bound; }
    int Fd() const { return m_fd; }

    bool SendTo(const std::string& data, int port, const char* host = "127.0.0.1")
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &a.sin_addr);
        return sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(data.size());
    }

    // One datagram, waiting at most timeoutMs; false when none came.
    bool Recv(std::string* out, int timeoutMs)
    {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[2048];
        ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) return false;
        out->assign(buf, static_cast<size_t>(n));
        return true;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

// Bytes waiting in the receive queue of the UDP socket bound to 127.0.0.1:port; -1 when there is
// none.
inline long RxQueue(int port)
{
    FILE* f = std::fopen("/proc/net/udp", "r");
    if (!f) return -1;
    char line[512];
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    long rx = -1;
    while (std::fgets(line, sizeof line, f)) {
        char addr[64], rem[64];
        unsigned long tx = 0, rxq = 0;
        int sl = 0;
        if (std::sscanf(line, " %d: %63s %63s %*x %lx:%lx", &sl, addr, rem, &tx, &rxq) == 5 &&
            std::string(addr) == local)
            rx = static_cast<long>(rxq);
    }
    std::fclose(f);
    return rx;
}

// The output of a shell command.
inline std::string Run(const std::string& cmd)
{
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    return out;
}

}  // namespace udptest

// The wx TCP IPC wire protocol, spoken directly over a loopback socket, for tests:
// - WireClient: a tool's side, driven step by step from a test that pumps its own event loop;
// - FakeService: a scriptable service on its own thread (accepts, logs, sends notices, drops).
//
// Messages start with a code byte; a string is a little-endian u32 length and UTF-8 bytes; a
// notice is code 6, the item, a format byte, a u32 size and the data.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wire {

enum Code : uint8_t {
    EXECUTE = 1,
    REQUEST = 2,
    POKE = 3,
    ADVISE_START = 4,
    ADVISE_REQUEST = 5,
    ADVISE = 6,
    ADVISE_STOP = 7,
    REQUEST_REPLY = 8,
    FAIL = 9,
    CONNECT = 10,
    DISCONNECT = 11,
};

constexpr uint8_t kPrivateFormat = 20;  // wxIPC_PRIVATE

inline void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline void PutString(std::string& out, const std::string& s)
{
    PutU32(out, static_cast<uint32_t>(s.size()));
    out += s;
}

inline std::string Message(uint8_t code, const std::string& text)
{
    std::string m(1, static_cast<char>(code));
    PutString(m, text);
    return m;
}

inline std::string NoticeMessage(const std::string& item, const std::string& data, uint8_t format)
{
    std::string m(1, static_cast<char>(ADVISE));
    PutString(m, item);
    m.push_back(static_cast<char>(format));
    PutU32(m, static_cast<uint32_t>(data.size()));
    m += data;
    return m;
}

// Parses messages out of a byte buffer as they complete.
class Parser {
public:
    struct Msg {
        uint8_t code = 0;
        std::string text;    // topic or item
        uint8_t format = 0;  // notices only
        std::string data;    // notices only
    };

    void Feed(const char* p, size_t n) { m_buf.append(p, n); }

    // The next complete message; false when none is complete yet.
    bool Next(Msg& msg)
    {
        size_t pos = 0;
        if (m_buf.size() < 1) return false;
        msg = Msg();
        msg.code = static_cast<uint8_t>(m_buf[pos++]);
        switch (msg.code) {
        case CONNECT:
        case ADVISE_START:
        case ADVISE_STOP:
        case REQUEST:
        case ADVISE_REQUEST:
            if (!String(pos, msg.text)) return false;
            // A client's CONNECT carries the topic; a server's reply is the bare code.
            break;
        case ADVISE:
            if (!String(pos, msg.text)) return false;
            if (m_buf.size() < pos + 1) return false;
            msg.format = static_cast<uint8_t>(m_buf[pos++]);
            if (!String(pos, msg.data)) return false;
            break;
        default:
            break;
        }
        m_buf.erase(0, pos);
        return true;
    }

    // Replies from a server are bare codes: take one byte.
    bool NextCode(uint8_t& code)
    {
        if (m_buf.empty()) return false;
        code = static_cast<uint8_t>(m_buf[0]);
        m_buf.erase(0, 1);
        return true;
    }

    bool Empty() const { return m_buf.empty(); }
    const std::string& Buffer() const { return m_buf; }

private:
    bool String(size_t& pos, std::string& out)
    {
        if (m_buf.size() < pos + 4) return false;
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len |= static_cast<uint32_t>(static_cast<uint8_t>(m_buf[pos + i])) << (8 * i);
        if (m_buf.size() < pos + 4 + len) return false;
        out.assign(m_buf, pos + 4, len);
        pos += 4 + len;
        return true;
    }

    std::string m_buf;
};

inline int ListenLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A blocking TCP connection to 127.0.0.1:port, or -1.
inline int DialLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// A tool's end of the link. Every wait calls pump (the caller's event loop) between reads.

class WireClient {
public:
    using Pump = std::function<void()>;

    explicit WireClient(Pump pump) : m_pump(std::move(pump)) {}
    ~WireClient() { Close(); }
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    // TCP connect to 127.0.0.1:port, then the topic; true when the server accepted it.
    bool Connect(int port, const std::string& topic, int timeoutMs = 5000)
    {
        Close();
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            Close();
            return false;
        }
        fcntl(m_fd, F_SETFL, O_NONBLOCK);
        if (!SendAll(m_fd, Message(CONNECT, topic))) return false;
        uint8_t code = 0;
        return ReadCode(code, timeoutMs) && code == CONNECT;
    }

    // The server's answer code (4 accepted, 9 refused); 0 when none came.
    uint8_t StartAdvise(const std::string& item, int timeoutMs = 5000)
    {
        if (!SendAll(m_fd, Message(ADVISE_START, item))) return 0;
        uint8_t code = 0;
        return ReadCode(code, timeoutMs) ? code : 0;
    }

    uint8_t StopAdvise(const std::string& item, int timeoutMs = 5000)
    {
        if (!SendAll(m_fd, Message(ADVISE_STOP, item))) return 0;
        uint8_t code = 0;
        return ReadCode(code, timeoutMs) ? code : 0;
    }

    void SendDisconnect()
    {
        SendAll(m_fd, std::string(1, static_cast<char>(DISCONNECT)));
    }

    // The next notice; false on time-out or when the link ended first.
    bool ReadNotice(Parser::Msg& msg, int timeoutMs = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!m_parser.Empty()) {
                if (m_parser.Next(msg)) return msg.code == ADVISE;
            }
            if (!Fill()) return false;
            if (std::chrono::steady_clock::now() >= end) return false;
        }
    }

    // True when the server ended the link (a disconnect message or the socket closing).
    bool WaitClosed(int timeoutMs = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            Parser::Msg msg;
            while (!m_parser.Empty() && m_parser.Next(msg))
                if (msg.code == DISCONNECT) return true;
            if (m_eof) return true;
            Fill();
            if (std::chrono::steady_clock::now() >= end) return false;
        }
    }

    // Nothing arrives within ms (the event loop keeps running).
    bool QuietFor(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Fill();
            if (!m_parser.Empty() || m_eof) return false;
        }
        return true;
    }

    void Close()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_eof = false;
        m_parser = Parser();
    }

    int Fd() const { return m_fd; }

private:
    bool ReadCode(uint8_t& code, int timeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (m_parser.NextCode(code)) return true;
            if (!Fill()) return false;
            if (std::chrono::steady_clock::now() >= end) return false;
        }
    }

    // Runs the pump once and takes what has arrived; false once the socket has closed.
    bool Fill()
    {
        if (m_pump) m_pump();
        if (m_fd < 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, m_pump ? 5 : 50) <= 0) return !m_eof;
        char buf[4096];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            m_parser.Feed(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            m_eof = true;
        }
        return !m_eof || !m_parser.Empty();
    }

    Pump m_pump;
    int m_fd = -1;
    bool m_eof = false;
    Parser m_parser;
};

// ---------------------------------------------------------------------------------------------
// A service that speaks the protocol on 127.0.0.1: one connection at a time (a new one drops
// the old), StartAdvise accepted or refused as set, everything logged as lines:
//   "connect <topic>", "startadvise <item>", "stopadvise <item>", "disconnect", "other <code>".

class FakeService {
public:
    FakeService() = default;
    ~FakeService() { Stop(); }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool Start(int port)
    {
        m_listen = ListenLoopback(port);
        if (m_listen < 0) return false;
        if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        m_run = true;
        m_thread = std::thread([this] { Loop(); });
        return true;
    }

    void Stop()
    {
        if (!m_run) return;
        m_run = false;
        Wake();
        m_thread.join();
        if (m_conn >= 0) close(m_conn);
        close(m_listen);
        close(m_wake[0]);
        close(m_wake[1]);
        m_conn = m_listen = -1;
    }

    void SetAcceptStartAdvise(bool accept) { m_acceptAdvise = accept; }

    // A notice to the current connection.
    void Notice(const std::string& item, const std::string& data, uint8_t format = kPrivateFormat)
    {
        Queue(NoticeMessage(item, data, format));
    }
    // Ends the current connection as the service does when it drops a tool.
    void Drop() { Queue(std::string()); }
    // Any bytes to the current connection.
    void SendRaw(const std::string& bytes) { Queue(bytes); }

    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    void ClearLog()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
    }
    bool Connected() const { return m_connected; }

    // Waits until line is logged; pump runs between checks when given.
    bool WaitForLog(const std::string& line, int timeoutMs, const std::function<void()>& pump = nullptr)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (const std::string& l : Log())
                if (l == line) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            if (pump)
                pump();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    void Wake()
    {
        char c = 1;
        if (write(m_wake[1], &c, 1) < 0) {
        }
    }

    void Queue(std::string bytes)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_out.push_back(std::move(bytes));
        }
        Wake();
    }

    void AddLog(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(line);
    }

    void CloseConn(bool sendDisconnect)
    {
        if (m_conn < 0) return;
        if (sendDisconnect) SendAll(m_conn, std::string(1, static_cast<char>(DISCONNECT)));
        close(m_conn);
        m_conn = -1;
        m_connected = false;
        m_parser = Parser();
    }

    void Loop()
    {
        while (m_run) {
            pollfd p[3] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {m_conn, POLLIN, 0}};
            int n = poll(p, m_conn >= 0 ? 3 : 2, 100);
            if (n < 0) continue;
            if (p[1].revents) {
                char buf[64];
                while (read(m_wake[0], buf, sizeof buf) > 0) {
                }
                std::deque<std::string> out;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    out.swap(m_out);
                }
                for (const std::string& bytes : out) {
                    if (bytes.empty()) {
                        if (m_conn >= 0) AddLog("drop");
                        CloseConn(true);
                    } else if (m_conn >= 0) {
                        SendAll(m_conn, bytes);
                    }
                }
            }
            if (p[0].revents & POLLIN) {
                int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    CloseConn(true);
                    m_conn = c;
                    continue;
                }
            }
            if (m_conn >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[4096];
                ssize_t r = recv(m_conn, buf, sizeof buf, 0);
                if (r <= 0) {
                    AddLog("disconnect");
                    CloseConn(false);
                    continue;
                }
                m_parser.Feed(buf, static_cast<size_t>(r));
                Parser::Msg msg;
                while (m_conn >= 0 && m_parser.Next(msg)) Handle(msg);
            }
        }
    }

    void Handle(const Parser::Msg& msg)
    {
        switch (msg.code) {
        case CONNECT:
            AddLog("connect " + msg.text);
            m_connected = true;
            SendAll(m_conn, std::string(1, static_cast<char>(CONNECT)));
            break;
        case ADVISE_START:
            AddLog("startadvise " + msg.text);
            SendAll(m_conn, std::string(1, static_cast<char>(m_acceptAdvise ? ADVISE_START : FAIL)));
            break;
        case ADVISE_STOP:
            AddLog("stopadvise " + msg.text);
            SendAll(m_conn, std::string(1, static_cast<char>(ADVISE_STOP)));
            break;
        case DISCONNECT:
            AddLog("disconnect");
            CloseConn(false);
            break;
        default:
            AddLog("other " + std::to_string(msg.code));
            SendAll(m_conn, std::string(1, static_cast<char>(FAIL)));
            break;
        }
    }

    int m_listen = -1;
    int m_conn = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_run{false};
    std::atomic<bool> m_acceptAdvise{true};
    std::atomic<bool> m_connected{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<std::string> m_out;
    std::vector<std::string> m_log;
    Parser m_parser;
};

}  // namespace wire

#include "QVIpcChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/object.h>

#include <cerrno>
#include <chrono>
#include <cstring>

// The event loop's handle on the socket. The toolkit may call it twice for one wake-up (input,
// then error), so it outlives its channel until the callback is over: a channel that closes
// during a callback leaves it to the application's pending deletions.
class CQVIpcChannel::Watch : public wxObject, public wxEventLoopSourceHandler {
public:
    explicit Watch(CQVIpcChannel* owner) : m_owner(owner) {}

    void OnReadWaiting() override { Call(); }
    void OnWriteWaiting() override { Call(); }
    void OnExceptionWaiting() override { Call(); }

    // The channel lets go of it.
    void Release()
    {
        m_owner = nullptr;
        if (m_busy > 0 && wxTheApp)
            wxTheApp->ScheduleForDestruction(this);
        else
            delete this;
    }

private:
    void Call()
    {
        if (!m_owner) return;
        ++m_busy;
        CQVIpcChannel* owner = m_owner;
        owner->OnReady();
        --m_busy;
        // What the link's callbacks left to idle time (a window destroyed, a deletion put off)
        // runs next, as after any event of the toolkit's own.
        if (wxTheApp) wxTheApp->WakeUpIdle();
    }

    CQVIpcChannel* m_owner;
    int m_busy = 0;
};

namespace {

constexpr size_t kReadChunk = 16 * 1024;

std::string ErrorText(int err)
{
    return std::strerror(err);
}

}  // namespace

CQVIpcChannel::CQVIpcChannel(int fd, qvipc::From from, bool connected, Handler* handler)
    : m_fd(fd), m_reader(from, connected), m_handler(handler), m_watch(nullptr), m_source(nullptr),
      m_watchFlags(0), m_alive(std::make_shared<bool>(true))
{
    if (m_fd < 0) return;
    const int fl = fcntl(m_fd, F_GETFL);
    if (fl >= 0) fcntl(m_fd, F_SETFL, fl | O_NONBLOCK);
    m_watch = new Watch(this);
    Arm();
}

CQVIpcChannel::~CQVIpcChannel()
{
    *m_alive = false;
    Close();
}

bool CQVIpcChannel::Send(const std::string& bytes)
{
    if (m_fd < 0) return false;
    if (!m_sendError.empty()) return false;  // the link is failing; its end is on its way
    if (m_out.size() + bytes.size() > kMaxUnsent) return false;
    m_out += bytes;
    Flush();
    Arm();
    return true;
}

void CQVIpcChannel::Flush()
{
    while (!m_out.empty()) {
        const ssize_t n = send(m_fd, m_out.data(), m_out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The peer is gone: what waits is dropped; reading finds the end and reports it.
        m_sendError = ErrorText(n < 0 ? errno : EPIPE);
        m_out.clear();
        return;
    }
}

void CQVIpcChannel::Close()
{
    if (m_fd < 0) return;
    if (!m_out.empty() && m_sendError.empty()) Flush();
    Disarm();
    close(m_fd);
    m_fd = -1;
    m_out.clear();
}

void CQVIpcChannel::Disarm()
{
    delete m_source;  // the loop forgets the socket: no callback is made for it any more
    m_source = nullptr;
    m_watchFlags = 0;
    if (m_watch) {
        m_watch->Release();
        m_watch = nullptr;
    }
}

void CQVIpcChannel::Arm()
{
    if (m_fd < 0 || !m_watch) return;
    const int flags = (m_out.empty() ? wxEVENT_SOURCE_INPUT : wxEVENT_SOURCE_OUTPUT) | wxEVENT_SOURCE_EXCEPTION;
    if (m_source && flags == m_watchFlags) return;
    delete m_source;
    m_source = wxEventLoopBase::AddSourceForFD(m_fd, m_watch, flags);
    m_watchFlags = m_source ? flags : 0;
}

void CQVIpcChannel::End(const std::string& why)
{
    if (m_fd < 0) return;
    Disarm();
    close(m_fd);
    m_fd = -1;
    m_out.clear();
    if (m_handler) m_handler->OnIpcEnded(why);  // last: the handler may delete the channel
}

void CQVIpcChannel::Process()
{
    const std::shared_ptr<bool> alive = m_alive;
    while (m_fd >= 0 && m_out.empty()) {
        qvipc::Message msg;
        const qvipc::FrameReader::Result r = m_reader.Next(msg);
        if (r == qvipc::FrameReader::NEED_MORE) return;
        if (r == qvipc::FrameReader::BAD) {
            End("refused a frame: " + m_reader.Error());
            return;
        }
        if (m_handler) m_handler->OnIpcMessage(msg);
        if (!*alive) return;
    }
}

void CQVIpcChannel::OnReady()
{
    const std::shared_ptr<bool> alive = m_alive;
    if (m_fd < 0) return;
    if (!m_out.empty()) Flush();
    // What came whole before goes first, so that the reader never holds more than one message
    // and one read.
    if (m_out.empty()) {
        Process();
        if (!*alive || m_fd < 0) return;
    }
    if (m_out.empty()) {
        // Answers are all out: read on (one chunk a wake-up, so that a busy peer does not hold the
        // loop), and hand over what has come whole.
        char buf[kReadChunk];
        bool ended = false;
        std::string why;
        const ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            m_reader.Append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            ended = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ended = true;
            why = ErrorText(errno);
        }
        Process();
        if (!*alive || m_fd < 0) return;
        if (ended) {
            End(m_sendError.empty() ? why : m_sendError);
            return;
        }
    }
    Arm();
}

// ---------------------------------------------------------------------------------------------

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for events on fd until deadlineMs; false on time-out.
bool WaitFor(int fd, short events, int64_t deadlineMs)
{
    for (;;) {
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0) return false;
        pollfd p = {fd, events, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

int QVIpcDial(const char* host, int port, const std::string& topic, int timeoutMs, std::string* why)
{
    std::string ignored;
    if (!why) why = &ignored;
    if (port < 1 || port > 65535) {
        *why = "no such port";
        return -1;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int gai = getaddrinfo(host, nullptr, &hints, &found);
    if (gai != 0 || !found) {
        *why = gai_strerror(gai);
        return -1;
    }
    sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    addr.sin_port = htons(static_cast<uint16_t>(port));

    const int64_t deadline = NowMs() + timeoutMs;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = ErrorText(errno);
        return -1;
    }
    auto fail = [&](const std::string& text) {
        *why = text;
        close(fd);
        return -1;
    };
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return fail(ErrorText(errno));
        if (!WaitFor(fd, POLLOUT, deadline)) return fail("no answer");
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return fail(ErrorText(err));
    }

    const std::string hello = qvipc::EncodeText(qvipc::IPC_CONNECT, topic);
    size_t sent = 0;
    while (sent < hello.size()) {
        const ssize_t n = send(fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, deadline)) return fail("no answer");
        } else {
            return fail(ErrorText(n < 0 ? errno : EPIPE));
        }
    }
    // The answer is one byte; nothing after it is taken here.
    for (;;) {
        uint8_t code = 0;
        const ssize_t n = recv(fd, &code, 1, 0);
        if (n == 1) {
            if (code == qvipc::IPC_CONNECT) return fd;
            return fail(code == qvipc::IPC_FAIL ? "refused" : "not the service's answer");
        }
        if (n == 0) return fail("closed by the peer");
        if (errno != EAGAIN && errno != EINTR) return fail(ErrorText(errno));
        if (!WaitFor(fd, POLLIN, deadline)) return fail("no answer");
    }
}

int QVIpcListenLoopback(int port)
{
    if (port < 0 || port > 65535) {
        errno = EINVAL;
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

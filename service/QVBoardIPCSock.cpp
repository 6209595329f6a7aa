/*
 * Carries UDP words between the service and the whiteboard application. Outgoing commands are
 * formatted by BuildFrame and sent by OnSend without waiting. A reader thread started by Open
 * polls the socket and an eventfd, keeps only loopback datagrams, and passes each one to the
 * installed receiver or into the bounded queue. ParseMessage turns a datagram into a word index
 * and leaves its arguments (port, rectangle centre) in members, which Dispatch then reads, so the
 * two must run back to back on the same thread. Dispatch updates the process-wide flags and
 * forwards work commands to the command sink.
 */
#include "QVBoardIPCSock.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "QVBoardGlobals.h"
#include "WorkTypes.h"

namespace {

// BuildFrame and SendCommand use the position in this table as the command index; only indices up
// to LINK_CMD_CONNECT can carry a style name.
const char* const kCommandWords[] = {"DisConnect", "Connect", "EnableGuesture", "DisableGuesture", "IsStart",
                                     "DouPenEnabled"};

// Indexed by the style value set with SetStyle; there are 20 names, so StyleName accepts 0..19.
const char* const kStyleNames[] = {"StyleGA",   "StyleGAD",  "StyleMO",   "StyleMOG",   "StyleMOD",
                                   "StyleMODG", "StyleVU",   "StyleVUG",  "StyleVUD",   "StyleVUDG",
                                   "StyleVUXG", "StyleVUXDG", "StyleHE",  "StyleNY",    "StyleNYFD",
                                   "StyleNYTD", "StyleWOB",  "StyleKE",   "StyleGAP",   "StyleGAPD"};

// ParseMessage returns a position in this table as the word's index, so the order has to follow
// the LinkWord values that Dispatch switches on.
const char* const kIncomingWords[] = {"Start", "Close", "StartDualSplit", "StartDual", "ShutDownDual", "WorkRect",
                                      "Earea", "Mouse", "Pen",   "InBoardFrm",     "NotInBoardFrm"};

constexpr int kStyleCount = static_cast<int>(sizeof kStyleNames / sizeof kStyleNames[0]);
constexpr unsigned kCommandCount = sizeof kCommandWords / sizeof kCommandWords[0];
constexpr int kIncomingCount = static_cast<int>(sizeof kIncomingWords / sizeof kIncomingWords[0]);

// A word of len bytes that begins with prefix.
bool StartsWith(const char* word, size_t len, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return len >= n && std::memcmp(word, prefix, n) == 0;
}

// Like the C library's decimal conversion: blanks, a sign, the leading digits; 0 without digits.
// A number beyond the int range is taken as the nearest int (the caller range-checks).
int ReadDecimal(const char* p, const char* end)
{
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Capping at INT_MAX + 1 keeps v from overflowing on long digit runs and still lets
        // "-2147483648" become INT_MIN exactly; "99999999999" caps at 2147483648 and the function
        // returns INT_MAX.
        if (v > static_cast<int64_t>(INT_MAX) + 1) v = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// One "%d" of scanf: blanks, a sign and at least one digit, within the int range. Advances p.
bool ScanInt(const char*& p, const char* end, int* out)
{
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // Unlike ReadDecimal, a missing digit is a failure, so an empty field or a stray comma rejects
    // the whole rectangle.
    if (p >= end || *p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Out of range fails instead of clamping: "2147483648" reaches INT_MAX + 1 and is refused
        // below, while "-2147483648" passes as INT_MIN.
        if (v > static_cast<int64_t>(INT_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    *out = static_cast<int>(v);
    return true;
}

bool IsLoopback(const sockaddr_in& from)
{
    // Only the first octet in host order is checked, so any 127.x.y.z sender counts as local.
    return from.sin_family == AF_INET && (ntohl(from.sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

CQVBoardIPCSock::CQVBoardIPCSock()
    : m_socket(-1), m_peer(), m_style(-1), m_wakeFd(-1), m_port(0), m_rectRead(false), m_rectMid(0)
{
}

CQVBoardIPCSock::~CQVBoardIPCSock()
{
    // The reader is woken through the eventfd and joined before either descriptor is closed, so it
    // never polls a closed or reused descriptor.
    if (m_reader.joinable()) {
        const uint64_t one = 1;
        if (write(m_wakeFd, &one, sizeof one) < 0) std::perror("[Server]local socket: waking the reader");
        m_reader.join();
    }
    if (m_wakeFd >= 0) close(m_wakeFd);
    if (m_socket >= 0) close(m_socket);
}

const char* CQVBoardIPCSock::StyleName(int style)
{
    return style >= 0 && style < kStyleCount ? kStyleNames[style] : nullptr;
}

int CQVBoardIPCSock::BuildFrame(unsigned index, int style, char* out)
{
    // Zeroing all 50 bytes leaves the buffer NUL-filled past the text.
    std::memset(out, 0, QV_LINK_DATAGRAM_MAX);
    int n;
    // An index beyond the table sends the prefix alone.
    if (index >= kCommandCount) {
        n = std::snprintf(out, QV_LINK_DATAGRAM_MAX, "#%s", QV_LINK_PREFIX);
    } else if (index <= LINK_CMD_CONNECT && StyleName(style)) {
        n = std::snprintf(out, QV_LINK_DATAGRAM_MAX, "#%s@%s@%s", QV_LINK_PREFIX, kCommandWords[index],
                          StyleName(style));
    } else {
        n = std::snprintf(out, QV_LINK_DATAGRAM_MAX, "#%s@%s", QV_LINK_PREFIX, kCommandWords[index]);
    }
    // snprintf returns the length it would have written, so a frame that was cut short is reported
    // as 49, the number of bytes actually in out.
    return n < QV_LINK_DATAGRAM_MAX ? n : QV_LINK_DATAGRAM_MAX - 1;
}

bool CQVBoardIPCSock::Open()
{
    // A second Open keeps the existing socket and reader.
    if (m_socket >= 0) return true;  // already open
    m_peer.sin_family = AF_INET;
    m_peer.sin_port = htons(QV_LINK_APP_PORT);
    inet_pton(AF_INET, QV_LINK_HOST, &m_peer.sin_addr);

    // No address reuse: another program holding the port makes the link unusable rather than
    // sharing (and stealing) the application's commands.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // err holds the errno of the first failing step, for the single message below.
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_port = htons(QV_LINK_LOCAL_PORT);
        inet_pton(AF_INET, QV_LINK_HOST, &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        // The destructor stops the reader by writing to this eventfd; without it the reader could
        // never be ended, so the socket is given up as well.
        m_wakeFd = eventfd(0, EFD_CLOEXEC);
        if (m_wakeFd < 0) {
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        // One call, so that no other thread's line comes between the two.
        std::printf("_________socket is not ok %d\n[Server]local socket: UDP port %d of %s cannot be used: %s%s; the "
                    "whiteboard application's words do not reach the service\n",
                    err, QV_LINK_LOCAL_PORT, QV_LINK_HOST, std::strerror(err),
                    err == EADDRINUSE ? " (another program holds the port)" : "");
        // Returns true even on failure; IsUsable is what tells the caller that the link is down.
        return true;
    }
    // m_socket is set before the thread starts because ReaderLoop polls it from its first
    // iteration.
    m_socket = fd;
    m_reader = std::thread(&CQVBoardIPCSock::ReaderLoop, this);
    std::printf("_________socket is ok %d\n", 0);
    return true;
}

void CQVBoardIPCSock::ReaderLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // The timeout is infinite, so the loop ends only through the wake eventfd or a poll error.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("[Server]local socket: poll");
            return;
        }
        // Any event on the eventfd ends the reader, even when a datagram is waiting.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLERR) {
            // A pending error (a refused earlier send) is taken off, so that poll waits again.
            int err = 0;
            socklen_t errLen = sizeof err;
            getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &errLen);
        }
        if (!(fds[0].revents & POLLIN)) continue;
        // A longer datagram is cut to its first 50 bytes; the rest is discarded.
        char buf[QV_LINK_DATAGRAM_MAX + 1] = {0};
        sockaddr_in from = {};
        socklen_t fromLen = sizeof from;
        // At most 50 bytes are read into a zeroed 51-byte buffer, so buf is always NUL-terminated.
        ssize_t n = recvfrom(m_socket, buf, QV_LINK_DATAGRAM_MAX, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) continue;  // EAGAIN, or an error reported by the previous send
        if (!IsLoopback(from)) {
            char addr[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
            std::printf("[Server]local socket: dropped a datagram from %s\n", addr);
            continue;
        }
        // A receiver takes precedence; the queue is used only when a wake callback is set, and
        // with neither of them the datagram is discarded.
        if (m_receiver) {
            m_receiver(buf, static_cast<int>(n));
        } else if (m_wake) {
            Datagram d;
            d.len = static_cast<int>(n);
            std::memcpy(d.bytes, buf, static_cast<size_t>(n));
            const CBoundedQueue<Datagram>::PushResult r = m_queue.Push(d);
            // The queue reports these, so the line is printed when dropping begins and the wake is
            // sent only when the queue stops being empty, rather than once per datagram.
            if (r.dropBegan)
                std::printf("[Server]local socket: words wait for the main thread; beyond %zu the oldest are dropped\n",
                            kMaxQueued);
            if (r.wake) m_wake();
        }
    }
}

void CQVBoardIPCSock::ReceiveQueued()
{
    // TakeAll refills m_taken, which is reused between calls; OnReceive then runs on the caller's
    // thread, the main thread.
    m_queue.TakeAll(m_taken);
    for (const Datagram& d : m_taken) OnReceive(d.bytes, d.len);
}

void CQVBoardIPCSock::OnReceive(const char* datagram, int len)
{
    Dispatch(ParseMessage(datagram, len));
}

void CQVBoardIPCSock::OnSend(const char* text, int len)
{
    if (!text || len < 0) return;
    // MSG_DONTWAIT keeps a full buffer from blocking the caller, and MSG_NOSIGNAL avoids a signal.
    // The result is not checked; a refused send shows up later as POLLERR in the reader.
    if (m_socket >= 0)
        sendto(m_socket, text, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&m_peer), sizeof m_peer);
    // The line is printed even when nothing was sent.
    std::printf("OnSend:%.*s\n", len, text);
}

void CQVBoardIPCSock::SendCommand(unsigned index)
{
    char frame[QV_LINK_DATAGRAM_MAX];
    const int n = BuildFrame(index, m_style, frame);
    OnSend(frame, n);
}

int CQVBoardIPCSock::ParseMessage(const char* datagram, int len)
{
    // The arguments are cleared first so that Dispatch never acts on a port or rectangle left over
    // from an earlier datagram, including one rejected below.
    m_port = 0;
    m_rectRead = false;
    m_rectMid = 0;
    if (!datagram || len < 0) return -1;
    if (len > QV_LINK_DATAGRAM_MAX) len = QV_LINK_DATAGRAM_MAX;
    // The datagram is text: a NUL ends it.
    len = static_cast<int>(strnlen(datagram, static_cast<size_t>(len)));
    const size_t prefixLen = std::strlen(QV_LINK_PREFIX);
    // Byte 0 is not checked; the prefix must start at byte 1.
    if (static_cast<size_t>(len) < 1 + prefixLen || std::memcmp(datagram + 1, QV_LINK_PREFIX, prefixLen) != 0)
        return -1;
    if (len < 4) return -1;  // no word
    // The word runs from byte 4 to the end of the text.
    const char* word = datagram + 4;
    const char* end = datagram + len;
    const size_t wordLen = static_cast<size_t>(end - word);

    // A prefixed word is followed by one separator character and its arguments.
    auto args = [&](const char* w) {
        // For example, the arguments of StartDual begin 10 bytes after word. A datagram that holds
        // only the word yields end, and ReadDecimal then gives port 0.
        const char* p = word + std::strlen(w) + 1;
        return p < end ? p : end;
    };

    // StartDualSplit must be tested before StartDual because the shorter word is a prefix of the
    // longer one and would match it too.
    if (StartsWith(word, wordLen, "StartDualSplit")) {
        m_port = ReadDecimal(args("StartDualSplit"), end);
        // The port is published in g_dualPort here, as soon as it is parsed and before Dispatch
        // runs.
        g_dualPort = m_port;
        return LINK_START_DUAL_SPLIT;
    }
    if (StartsWith(word, wordLen, "StartDual")) {
        m_port = ReadDecimal(args("StartDual"), end);
        g_dualPort = m_port;
        return LINK_START_DUAL;
    }
    if (StartsWith(word, wordLen, "ShutDownDual")) return LINK_SHUTDOWN_DUAL;
    if (StartsWith(word, wordLen, "WorkRect")) {
        const char* text = args("WorkRect");
        const char* p = text;
        int v[4] = {0, 0, 0, 0};
        bool ok = ScanInt(p, end, &v[0]);
        // The four integers must be separated by single commas with no blank before a comma; v[1]
        // and v[3] are only printed.
        for (int i = 1; ok && i < 4; ++i) ok = p < end && *p++ == ',' && ScanInt(p, end, &v[i]);
        // The split position is the centre: x + width / 2, truncated toward zero.
        const int64_t mid = ok ? static_cast<int64_t>(v[0]) + v[2] / 2 : 0;
        // The sum is done in 64 bits so that x + width / 2 cannot overflow. For example,
        // "100,0,801,600" gives 100 + 400 = 500, and a width of -801 adds -400.
        if (ok && mid >= INT_MIN && mid <= INT_MAX) {
            m_rectRead = true;
            m_rectMid = static_cast<int>(mid);
            std::printf("str=%.*s  (%d, %d, %d, %d) mid = %d\n", static_cast<int>(end - text), text, v[0], v[1], v[2],
                        v[3], m_rectMid);
        } else {
            std::printf("str=%.*s  is not x,y,width,height\n", static_cast<int>(end - text), text);
        }
        // The index is returned even for a malformed rectangle; Dispatch forwards the rectangle
        // only when m_rectRead is set.
        return LINK_WORK_RECT;
    }
    // The remaining words must match whole, so any trailing text makes the datagram ignored.
    for (int i = 0; i < kIncomingCount; ++i) {
        if (std::strlen(kIncomingWords[i]) == wordLen && std::memcmp(word, kIncomingWords[i], wordLen) == 0) return i;
    }
    return -1;
}

void CQVBoardIPCSock::WorkCommand(int cmd, int arg)
{
    // Without a sink the command is dropped.
    if (m_commandSink) m_commandSink(cmd, arg);
}

void CQVBoardIPCSock::Dispatch(int index)
{
    switch (index) {
    case LINK_START:
        g_bAppConnected = true;
        // The reply carries the current style when it names one; otherwise the application is
        // answered with DisConnect.
        SendCommand(StyleName(m_style) ? LINK_CMD_CONNECT : LINK_CMD_DISCONNECT);
        break;
    case LINK_CLOSE:
        g_bAppConnected = false;
        // The application closing also ends any second-pen session.
        WorkCommand(CMD_SHUTDOWN_DUAL, 0);
        break;
    case LINK_START_DUAL_SPLIT:
        std::printf("RECV_STARTDUALSPLIT\n");
        WorkCommand(CMD_START_DUAL_SPLIT, m_port);
        std::printf("hehe2\n");
        break;
    case LINK_START_DUAL:
        std::printf("RECV_STARTDUAL\n");
        WorkCommand(CMD_START_DUAL, m_port);
        std::printf("hehe1\n");
        break;
    case LINK_SHUTDOWN_DUAL:
        std::printf("RECV_ShutDownDual\n");
        WorkCommand(CMD_SHUTDOWN_DUAL, 0);
        break;
    case LINK_WORK_RECT:
        if (m_rectRead) WorkCommand(CMD_WORK_RECT, m_rectMid);
        break;
    case LINK_IN_BOARD_FRM: g_bInBoardFrm = true; break;
    case LINK_NOT_IN_BOARD_FRM: g_bInBoardFrm = false; break;
    default: break;  // "Earea", "Mouse", "Pen" and ignored datagrams
    }
    // Flushed after every word so the lines appear at once when stdout is a pipe or a file.
    std::fflush(stdout);
}

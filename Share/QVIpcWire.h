// The words of the tool link (the toolkit's TCP IPC format), read with bounds.
//
// Every message starts with a code byte. A text (topic or item) is a little-endian u32 length and
// that many UTF-8 bytes; data is a format byte, a u32 size and that many bytes. The reader checks
// each length as soon as its four bytes are in, before anything is kept for it, so that a length
// beyond the bounds, or a code the sender has no business sending, is refused at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvipc {

enum Code : uint8_t {
    IPC_EXECUTE = 1,
    IPC_REQUEST = 2,
    IPC_POKE = 3,
    IPC_ADVISE_START = 4,
    IPC_ADVISE_REQUEST = 5,
    IPC_ADVISE = 6,
    IPC_ADVISE_STOP = 7,
    IPC_REQUEST_REPLY = 8,
    IPC_FAIL = 9,
    IPC_CONNECT = 10,
    IPC_DISCONNECT = 11,
};

// Topics, items and data on this link are a few bytes; nothing longer is ever read.
constexpr uint32_t kMaxText = 64 * 1024;
constexpr uint32_t kMaxData = 64 * 1024;

// Whose messages a reader reads: a server reads a tool's, a tool reads the server's.
enum class From { Client, Server };

struct Message {
    uint8_t code = 0;
    std::string text;    // the topic (connect) or the item
    uint8_t format = 0;  // of data
    std::string data;
    bool hasData = false;
};

class FrameReader {
public:
    enum Result { NEED_MORE, MESSAGE, BAD };

    // connected: the link is past its connect (a client's CONNECT is then refused).
    explicit FrameReader(From from, bool connected = false);

    void SetConnected(bool connected) { m_connected = connected; }
    void Append(const char* bytes, size_t n);
    // The next whole message, NEED_MORE when none is whole yet, or BAD (Error says why; the link
    // is to be closed). Once BAD, always BAD.
    Result Next(Message& msg);
    const std::string& Error() const { return m_error; }
    size_t Buffered() const { return m_buf.size() - m_pos; }

private:
    // A length field at m_pos + at: NEED_MORE until its four bytes are in, BAD beyond max.
    Result Length(size_t at, uint32_t max, const char* what, uint32_t* len);
    Result Bad(const std::string& why);

    From m_from;
    bool m_connected;
    std::string m_buf;
    size_t m_pos = 0;
    std::string m_error;
};

// Frames.
std::string EncodeCode(uint8_t code);
// A code followed by a text (CONNECT with a topic, ADVISE_START and ADVISE_STOP with an item).
std::string EncodeText(uint8_t code, const std::string& text);
// A notice: ADVISE, the item, the format and the data.
std::string EncodeAdvise(const std::string& item, uint8_t format, const void* data, size_t size);

}  // namespace qvipc

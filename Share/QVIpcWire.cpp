/*
 * Frames the link's messages: a code byte, then the fields Layout gives for that sender and state,
 * with each length a little-endian u32. FrameReader gathers bytes through Append and hands out one
 * whole message per Next, keeping a read position into its buffer. The first refused frame sets an
 * error that stays: after it, Next always returns BAD and Append drops bytes. The Encode functions
 * write the same layout.
 */
#include "QVIpcWire.h"

#include <cstdio>

namespace qvipc {

namespace {

// What follows a code: a text, a format byte, data (a u32 size and the bytes), in this order.
constexpr int TEXT = 1, FORMAT = 2, DATA = 4;

// The fields of a code from a sender, or -1 when that sender never sends it (in that state).
int Layout(From from, bool connected, uint8_t code)
{
    // Codes a client may send; connect is the only code allowed before the link is connected.
    if (from == From::Client) {
        switch (code) {
        case IPC_CONNECT: return connected ? -1 : TEXT;
        case IPC_EXECUTE: return connected ? FORMAT | DATA : -1;
        case IPC_REQUEST: return connected ? TEXT | FORMAT : -1;
        case IPC_POKE:
        case IPC_ADVISE: return connected ? TEXT | FORMAT | DATA : -1;
        case IPC_ADVISE_START:
        case IPC_ADVISE_STOP: return connected ? TEXT : -1;
        case IPC_DISCONNECT: return connected ? 0 : -1;
        default: return -1;
        }
    }
    switch (code) {
    // The service answers a connect with the bare code, and may send a failure in either state.
    case IPC_CONNECT: return connected ? -1 : 0;
    case IPC_FAIL: return 0;
    case IPC_ADVISE_START:
    case IPC_ADVISE_STOP:
    case IPC_DISCONNECT: return connected ? 0 : -1;
    case IPC_ADVISE: return connected ? TEXT | FORMAT | DATA : -1;
    case IPC_REQUEST_REPLY: return connected ? FORMAT | DATA : -1;
    default: return -1;
    }
}

void PutU32(std::string& out, uint32_t v)
{
    // Lowest byte first: 260 goes out as 04 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

FrameReader::FrameReader(From from, bool connected) : m_from(from), m_connected(connected) {}

void FrameReader::Append(const char* bytes, size_t n)
{
    if (!m_error.empty()) return;
    // What was taken already goes before the buffer grows.
    if (m_pos > 0 && (m_pos == m_buf.size() || m_pos >= 4096)) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
    }
    m_buf.append(bytes, n);
}

FrameReader::Result FrameReader::Bad(const std::string& why)
{
    m_error = why;
    m_buf.clear();
    m_pos = 0;
    return BAD;
}

FrameReader::Result FrameReader::Length(size_t at, uint32_t max, const char* what, uint32_t* len)
{
    if (m_buf.size() < m_pos + at + 4) return NEED_MORE;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(m_buf[m_pos + at + i])) << (8 * i);
    // The announced length is checked before its bytes arrive, so an oversized field is refused
    // without waiting for it.
    if (v > max) {
        char why[96];
        std::snprintf(why, sizeof why, "%s of %u bytes (at most %u)", what, v, max);
        return Bad(why);
    }
    *len = v;
    return MESSAGE;
}

FrameReader::Result FrameReader::Next(Message& msg)
{
    if (!m_error.empty()) return BAD;
    if (m_buf.size() <= m_pos) return NEED_MORE;
    const uint8_t code = static_cast<uint8_t>(m_buf[m_pos]);
    const int layout = Layout(m_from, m_connected, code);
    if (layout < 0) {
        char why[64];
        std::snprintf(why, sizeof why, "unexpected message code %u", code);
        return Bad(why);
    }

    // Walk the fields, checking each length before going on; nothing is kept until all is in.
    size_t at = 1;
    size_t textAt = 0, dataAt = 0;
    uint32_t textLen = 0, dataLen = 0;
    uint8_t format = 0;
    // For EncodeText(IPC_CONNECT, "ab"): textLen is 2, textAt 5 and at 7, so the message is whole
    // once 7 bytes stand from m_pos.
    if (layout & TEXT) {
        const Result r = Length(at, kMaxText, code == IPC_CONNECT ? "a topic" : "an item", &textLen);
        if (r != MESSAGE) return r;
        textAt = at + 4;
        at = textAt + textLen;
    }
    if (layout & FORMAT) {
        if (m_buf.size() < m_pos + at + 1) return NEED_MORE;
        format = static_cast<uint8_t>(m_buf[m_pos + at]);
        at += 1;
    }
    if (layout & DATA) {
        const Result r = Length(at, kMaxData, "data", &dataLen);
        if (r != MESSAGE) return r;
        dataAt = at + 4;
        at = dataAt + dataLen;
    }
    if (m_buf.size() < m_pos + at) return NEED_MORE;

    // Reset so that fields outside the layout read as empty, format as 0 and hasData as false.
    msg = Message();
    msg.code = code;
    if (layout & TEXT) msg.text.assign(m_buf, m_pos + textAt, textLen);
    msg.format = format;
    if (layout & DATA) {
        msg.data.assign(m_buf, m_pos + dataAt, dataLen);
        msg.hasData = true;
    }
    m_pos += at;
    // From here the reader takes the connected layouts, so a second connect is refused.
    if (code == IPC_CONNECT) m_connected = true;
    return MESSAGE;
}

std::string EncodeCode(uint8_t code)
{
    return std::string(1, static_cast<char>(code));
}

std::string EncodeText(uint8_t code, const std::string& text)
{
    std::string out = EncodeCode(code);
    PutU32(out, static_cast<uint32_t>(text.size()));
    out += text;
    return out;
}

std::string EncodeAdvise(const std::string& item, uint8_t format, const void* data, size_t size)
{
    std::string out = EncodeText(IPC_ADVISE, item);
    out.push_back(static_cast<char>(format));
    PutU32(out, static_cast<uint32_t>(size));
    // A size of 0 appends no bytes, so data may then be null.
    if (size > 0) out.append(static_cast<const char*>(data), size);
    return out;
}

}  // namespace qvipc

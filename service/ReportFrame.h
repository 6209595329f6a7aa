// How a board's fixed-length reports are framed in a byte stream without boundaries (the serial
// bridge), and the reassembly that turns such a stream back into whole reports.
#pragma once

#include <cstdint>

// The handler's rule for its reports: their length and a test that a whole report at hand is one
// (its header and check byte hold). A rule without a length frames nothing.
struct ReportFrame {
    int length = 0;
    bool (*check)(const uint8_t* report, int length) = nullptr;

    bool IsSet() const { return length > 0 && check != nullptr; }
};

// The eight-byte pen boards' report: first byte 0xEE or 0xAA, last byte the XOR of all before it.
bool CheckXorReport(const uint8_t* report, int length);
// A whole unit of the eight-byte pen boards' stream: a report, or the board's answer to the start
// command (an identification reply, first byte 0xE5.. or 0xC8), which the read loop drops but
// counts as a sign of life.
bool CheckPenBoardUnit(const uint8_t* unit, int length);
inline ReportFrame EightByteFrame()
{
    return ReportFrame{8, &CheckPenBoardUnit};
}

// Keeps the bytes of a report that is not complete yet for the next read, and resynchronises on
// the next offset where a whole report passes the rule when the stream went out of step (a stray
// byte, a lost one, a damaged report). Pure: the device feeds it what it read.
class CReportFramer {
public:
    static constexpr int kMaxLength = 64;

    // A new rule; what was kept is dropped. A rule longer than kMaxLength frames nothing.
    void SetFrame(const ReportFrame& frame);
    const ReportFrame& Frame() const { return m_frame; }
    bool IsSet() const { return m_frame.IsSet(); }

    // How many bytes to read before a report may be taken (at least 1 while a rule is set).
    int Missing() const { return m_frame.length - m_have; }
    // Bytes just read, at most Missing() of them.
    void Append(const uint8_t* bytes, int count);
    // The first whole report that passes the rule, the bytes in front of it dropped; false while
    // none is complete (the bytes kept wait for more).
    bool Take(uint8_t* report);

    int Pending() const { return m_have; }
    const uint8_t* PendingBytes() const { return m_buf; }
    // Bytes dropped while resynchronising, since the rule was set.
    uint64_t Dropped() const { return m_dropped; }
    void Clear() { m_have = 0; }

private:
    ReportFrame m_frame;
    uint8_t m_buf[kMaxLength] = {};
    int m_have = 0;
    uint64_t m_dropped = 0;
};

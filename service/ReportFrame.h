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
    int Missing() const { return m_frame.length + (m_lookahead ? 1 : 0) - m_have; }
    // Bytes just read, at most Missing() of them.
    void Append(const uint8_t* bytes, int count);
    // The first whole report that passes the rule, the bytes in front of it dropped; false while
    // none is complete (the bytes kept wait for more).
    //
    // Out of step, a report whose check byte looks like a header passes the rule one offset early
    // as well (the check of the whole report holds in every rotation of it): of two neighbouring
    // offsets that both pass, the later one is the report, so a report found after dropped bytes
    // waits for the byte after it.
    bool Take(uint8_t* report);
    // The stream paused: a report that only waits for the byte after it is taken as it is.
    bool TakeAtPause(uint8_t* report);

    int Pending() const { return m_have; }
    const uint8_t* PendingBytes() const { return m_buf; }
    // Bytes dropped while resynchronising, since the rule was set.
    uint64_t Dropped() const { return m_dropped; }
    void Clear()
    {
        m_have = 0;
        m_outOfStep = false;
        m_lookahead = false;
    }

private:
    void TakeFront(uint8_t* report);

    ReportFrame m_frame;
    uint8_t m_buf[kMaxLength + 1] = {};
    int m_have = 0;
    uint64_t m_dropped = 0;
    bool m_outOfStep = false;  // bytes were dropped since the last report
    bool m_lookahead = false;  // a report found out of step waits for the byte after it
};

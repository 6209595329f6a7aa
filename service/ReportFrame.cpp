/*
 * Implements the pen boards' XOR report test and CReportFramer. The framer buffers stream bytes
 * until a whole report passes the rule, and slides one byte at a time when none does. Take and
 * TakeAtPause both end in TakeFront, which clears the out-of-step state after each report.
 */
#include "ReportFrame.h"

#include <cstring>

#include "DeviceBase.h"

bool CheckXorReport(const uint8_t* report, int length)
{
    if (!report || length < 2) return false;
    if (report[0] != 0xEE && report[0] != 0xAA) return false;
    uint8_t x = 0;
    // XOR of every byte but the last: for EE 01 02 03 04 05 06 the check byte must be E9.
    for (int i = 0; i < length - 1; ++i) x ^= report[i];
    return x == report[length - 1];
}

bool CheckPenBoardUnit(const uint8_t* unit, int length)
{
    return CheckXorReport(unit, length) || (length == 8 && IsIdentifyReply(unit));
}

void CReportFramer::SetFrame(const ReportFrame& frame)
{
    m_frame = frame.IsSet() && frame.length <= kMaxLength ? frame : ReportFrame{};
    Clear();
    m_dropped = 0;
}

void CReportFramer::Append(const uint8_t* bytes, int count)
{
    if (!IsSet() || count <= 0) return;
    // Clamped so m_buf (kMaxLength + 1 bytes) never holds more than one report plus the lookahead
    // byte.
    if (count > Missing()) count = Missing();
    std::memcpy(m_buf + m_have, bytes, static_cast<size_t>(count));
    m_have += count;
}

void CReportFramer::TakeFront(uint8_t* report)
{
    const int len = m_frame.length;
    std::memcpy(report, m_buf, static_cast<size_t>(len));
    m_have -= len;
    std::memmove(m_buf, m_buf + len, static_cast<size_t>(m_have));
    m_outOfStep = false;
    m_lookahead = false;
}

bool CReportFramer::Take(uint8_t* report)
{
    if (!IsSet()) return false;
    const int len = m_frame.length;
    while (m_have >= len) {
        if (m_frame.check(m_buf, len)) {
            if (!m_outOfStep) {
                TakeFront(report);
                return true;
            }
            // Out of step, a passing offset counts only when the next offset does not pass too.
            // With exactly len bytes, the extra byte is requested through Missing.
            if (m_have < len + 1) {
                m_lookahead = true;
                return false;
            }
            if (!m_frame.check(m_buf + 1, len)) {
                TakeFront(report);
                return true;
            }
        }
        // Out of step: the next offset may start a report.
        std::memmove(m_buf, m_buf + 1, static_cast<size_t>(m_have - 1));
        --m_have;
        ++m_dropped;
        m_outOfStep = true;
        m_lookahead = false;
    }
    return false;
}

bool CReportFramer::TakeAtPause(uint8_t* report)
{
    if (!IsSet() || m_have < m_frame.length || !m_frame.check(m_buf, m_frame.length)) return false;
    TakeFront(report);
    return true;
}

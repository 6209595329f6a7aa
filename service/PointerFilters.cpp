/*
 * Out-of-line bodies of the dead-zone filter and the tap detector; each works only on its own
 * fields and tells the caller what to do with the pointer.
 */
#include "PointerFilters.h"

#include <cstdio>

using pointerfilters::Abs64;
using pointerfilters::Mix;

namespace {

constexpr int kDoubleClickMs = 500;
constexpr int kDeadZone = 19;
constexpr int kDeadZoneWindow = 10;

}  // namespace

// ---- CDeadZoneFilter ---------------------------------------------------------------------------

void CDeadZoneFilter::Reset()
{
    m_smoothStage = 0;
    m_bFilterStarted = 0;
    m_groupStage = 0;
    m_filterCount = 0;
}

bool CDeadZoneFilter::Next(int x, int y, int* ox, int* oy)
{
    if (m_bFilterStarted == 0) {
        m_bFilterStarted = 1;
        ++m_filterCount;
        *ox = x;
        *oy = y;
        return true;
    }
    // The sample after the touch's first becomes the anchor, and so does every tenth sample after
    // it; the decision at count 10 compares with the anchor nine samples earlier.
    if (m_filterCount == 1) {
        m_anchorX = x;
        m_anchorY = y;
    }
    if (m_filterCount == kDeadZoneWindow) {
        m_filterCount = 0;
        m_bDeadZone = (Abs64(static_cast<int64_t>(x) - m_anchorX) <= kDeadZone &&
                       Abs64(static_cast<int64_t>(y) - m_anchorY) <= kDeadZone)
                          ? 1
                          : 0;
    }
    // Outside the dead zone every sample moves the pointer, and any half-built group is dropped.
    if (m_bDeadZone != 1) {
        m_groupStage = 0;
        Smooth(x, y, ox, oy);
        ++m_filterCount;
        return true;
    }
    bool moves = false;
    // Inside it, samples form groups of four: the first is kept, the next two are only counted,
    // and the fourth moves the pointer.
    switch (m_groupStage) {
    case 0:
        m_groupFirstX = x;
        m_groupFirstY = y;
        m_groupStage = 1;
        break;
    case 1:
    case 2:
        ++m_groupStage;
        break;
    default: {
        // The larger of the two, less one when their sum is odd.
        auto combine = [](int a, int c) {
            // Example: 10 and 15 give 12 + 2 = 14.
            const int64_t v = (static_cast<int64_t>(a) + c) / 2 + Abs64(static_cast<int64_t>(c) - a) / 2;
            return static_cast<int>(v);
        };
        Smooth(combine(m_groupFirstX, x), combine(m_groupFirstY, y), ox, oy);
        m_groupStage = 0;
        moves = true;
        break;
    }
    }
    ++m_filterCount;
    return moves;
}

void CDeadZoneFilter::Smooth(int x, int y, int* ox, int* oy)
{
    constexpr double w = 0.5;
    switch (m_smoothStage) {
    case 0:
        *ox = x;
        *oy = y;
        m_hist2X = x;
        m_hist2Y = y;
        m_smoothStage = 1;
        break;
    case 1:
        *ox = Mix(w, x, 1 - w, m_hist2X, x);
        *oy = Mix(w, y, 1 - w, m_hist2Y, y);
        m_hist1X = x;
        m_hist1Y = y;
        m_smoothStage = 2;
        break;
    // Half the new sample plus a quarter of each of the last two points: 120, 110 and 100 give 60
    // + 52.5, truncated to 112. The output, not the raw sample, becomes the newest history.
    default:
        *ox = Mix(w, x, (1 - w) / 2, static_cast<double>(m_hist1X) + m_hist2X, x);
        *oy = Mix(w, y, (1 - w) / 2, static_cast<double>(m_hist1Y) + m_hist2Y, y);
        m_hist2X = m_hist1X;
        m_hist2Y = m_hist1Y;
        m_hist1X = *ox;
        m_hist1Y = *oy;
        break;
    }
}

// ---- CTapDetector ------------------------------------------------------------------------------

bool CTapDetector::Tap(int64_t nowMs, int x, int y, int limitMove)
{
    bool doubleClick = false;
    // A tap is compared only while the previous one is pending and younger than 500 ms; the 64-bit
    // range keeps four times a large LIMIT_MOVE from overflowing.
    if (m_bPending && nowMs - m_time < kDoubleClickMs) {
        std::printf("hghhf\n");
        const int64_t range = 4 * static_cast<int64_t>(limitMove);
        if (Abs64(static_cast<int64_t>(m_x) - x) < range && Abs64(static_cast<int64_t>(m_y) - y) < range) {
            doubleClick = true;
            std::printf("double click\n");
        }
    } else {
        std::printf("single click\n");
    }
    // Every tap, double or not, becomes the reference for the next one.
    m_bPending = true;
    m_time = nowMs;
    m_x = x;
    m_y = y;
    return doubleClick;
}

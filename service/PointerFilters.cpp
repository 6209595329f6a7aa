#include "PointerFilters.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kDoubleClickMs = 500;
constexpr int kDeadZone = 19;
constexpr int kDeadZoneWindow = 10;

// Truncation toward zero of a computed coordinate; false when it has no int value.
template <typename F>
bool TruncChecked(F v, int* out)
{
    if (!std::isfinite(v)) return false;
    if (v <= static_cast<F>(INT_MIN) - 1 || v >= static_cast<F>(INT_MAX) + static_cast<F>(1)) return false;
    *out = static_cast<int>(v);
    return true;
}

inline int64_t Abs64(int64_t v)
{
    return v < 0 ? -v : v;
}

// a + (c - a) weighted: w a + (1 - w) b, truncated; v itself when that has no int value.
inline int Mix(double wa, double a, double wb, double b, int fallback)
{
    int out;
    return TruncChecked(wa * a + wb * b, &out) ? out : fallback;
}

}  // namespace

// ---- CLongPress ------------------------------------------------------------------------------

void CLongPress::Start(int x, int y)
{
    m_pressX = x;
    m_pressY = y;
}

void CLongPress::Reset()
{
    m_count = 0;
    m_fired = false;
}

bool CLongPress::IsStill(int x, int y, int limitMove) const
{
    return Abs64(static_cast<int64_t>(x) - m_pressX) < limitMove && Abs64(static_cast<int64_t>(y) - m_pressY) < limitMove;
}

bool CLongPress::Count(int x, int y, int limitMove)
{
    const bool still = IsStill(x, y, limitMove);
    if (still) ++m_count;
    return still;
}

bool CLongPress::Due(int limitCount)
{
    if (m_count > limitCount && limitCount > 0 && !m_fired) {
        m_fired = true;
        m_count = 0;
        return true;
    }
    return false;
}

bool CLongPress::Sample(int x, int y, int limitCount, int limitMove)
{
    Count(x, y, limitMove);
    return Due(limitCount);
}

// ---- CWeightedSmoothing ------------------------------------------------------------------------

void CWeightedSmoothing::Start(int x, int y)
{
    m_lastX = x;
    m_lastY = y;
}

void CWeightedSmoothing::Next(int x, int y, float rc1, float rc2, int* ox, int* oy)
{
    // Settings missing (both weights 0) or unusable: the sample goes through as it is.
    if ((rc1 == 0.0f && rc2 == 0.0f) || !std::isfinite(rc1) || !std::isfinite(rc2)) {
        *ox = x;
        *oy = y;
    } else {
        if (!TruncChecked(rc1 * static_cast<float>(x) + rc2 * static_cast<float>(m_lastX), ox)) *ox = x;
        if (!TruncChecked(rc1 * static_cast<float>(y) + rc2 * static_cast<float>(m_lastY), oy)) *oy = y;
    }
    m_lastX = *ox;
    m_lastY = *oy;
}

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
    if (m_bDeadZone != 1) {
        m_groupStage = 0;
        Smooth(x, y, ox, oy);
        ++m_filterCount;
        return true;
    }
    bool moves = false;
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

// ---- CTwoStageFilter ---------------------------------------------------------------------------

void CTwoStageFilter::Reset()
{
    m_bStageA = false;
    m_bStageB = false;
}

void CTwoStageFilter::Next(int x, int y, int* ox, int* oy)
{
    if (!m_bStageA) {
        m_bStageA = true;
        m_stageAX = *ox = x;
        m_stageAY = *oy = y;
        return;
    }
    m_stageAX = Mix(0.2, x, 0.8, m_stageAX, x);
    m_stageAY = Mix(0.2, y, 0.8, m_stageAY, y);
    if (!m_bStageB) {
        m_bStageB = true;
        m_stageBX = m_stageAX;
        m_stageBY = m_stageAY;
    } else {
        m_stageBX = Mix(0.5, m_stageAX, 0.5, m_stageBX, m_stageAX);
        m_stageBY = Mix(0.5, m_stageAY, 0.5, m_stageBY, m_stageAY);
    }
    *ox = m_stageBX;
    *oy = m_stageBY;
}

// ---- CTapDetector ------------------------------------------------------------------------------

bool CTapDetector::Tap(int64_t nowMs, int x, int y, int limitMove)
{
    bool doubleClick = false;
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
    m_bPending = true;
    m_time = nowMs;
    m_x = x;
    m_y = y;
    return doubleClick;
}

// The plain units of the pointer control: the long press of a held touch, the smoothing and
// filtering of a drag, and the taps of the remote pointer. Each keeps the state of one filter and
// is fed one sample at a time; none allocates or touches the output. The pointer control
// (MouseCtrlBase.h) chooses the units an operation goes through and moves the pointer to what
// they give.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

namespace pointerfilters {

// Truncation toward zero of a computed coordinate; false when it has no int value.
template <typename F>
inline bool TruncChecked(F v, int* out)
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

// wa a + wb b, truncated toward zero; fallback when that has no int value.
inline int Mix(double wa, double a, double wb, double b, int fallback)
{
    int out;
    return TruncChecked(wa * a + wb * b, &out) ? out : fallback;
}

}  // namespace pointerfilters

// Still samples of a touch and its one long press. A sample is still when it is less than
// LIMIT_MOVE from the touch's first sample on both axes; samples that are not still do not reset
// the count.
class CLongPress {
public:
    // The touch's first sample.
    void Start(int x, int y)
    {
        m_pressX = x;
        m_pressY = y;
    }
    // The touch has ended.
    void Reset()
    {
        m_count = 0;
        m_fired = false;
    }
    bool IsStill(int x, int y, int limitMove) const
    {
        using pointerfilters::Abs64;
        return Abs64(static_cast<int64_t>(x) - m_pressX) < limitMove &&
               Abs64(static_cast<int64_t>(y) - m_pressY) < limitMove;
    }
    // A drag sample: counted when still; whether it was.
    bool Count(int x, int y, int limitMove)
    {
        const bool still = IsStill(x, y, limitMove);
        if (still) ++m_count;
        return still;
    }
    // True when the long press fires now: more than limitCount still samples (limitCount above
    // 0), once per touch; the count then starts again from 0.
    bool Due(int limitCount)
    {
        if (m_count > limitCount && limitCount > 0 && !m_fired) {
            m_fired = true;
            m_count = 0;
            return true;
        }
        return false;
    }
    // Count, then Due.
    bool Sample(int x, int y, int limitCount, int limitMove)
    {
        Count(x, y, limitMove);
        return Due(limitCount);
    }

    int PressX() const { return m_pressX; }
    int PressY() const { return m_pressY; }
    int StillCount() const { return m_count; }

private:
    int m_pressX = 0, m_pressY = 0;
    int m_count = 0;
    bool m_fired = false;
};

// One-step weighted average of the new sample and the last smoothed point: rc1 x + rc2 last,
// truncated toward zero. Without usable weights (both 0, or not finite) a sample goes through as
// it is.
class CWeightedSmoothing {
public:
    // The touch's first sample becomes the last point.
    void Start(int x, int y)
    {
        m_lastX = x;
        m_lastY = y;
    }
    void Next(int x, int y, float rc1, float rc2, int* ox, int* oy)
    {
        using pointerfilters::TruncChecked;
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

    int LastX() const { return m_lastX; }
    int LastY() const { return m_lastY; }

private:
    int m_lastX = 0, m_lastY = 0;
};

// The dead zone and three-point filter of a drag. The first drag sample of a touch goes through;
// then every tenth sample decides whether the pen has stayed within 19 of the sample nine
// samples before (the dead zone); inside it only every fourth sample moves the pointer. What
// moves goes through a three-point filter of weight 0.5.
class CDeadZoneFilter {
public:
    // The touch has ended; the dead-zone decision carries over to the next touch.
    void Reset();
    // A drag sample: true with the point to move to, false when it only feeds the filter.
    bool Next(int x, int y, int* ox, int* oy);

private:
    void Smooth(int x, int y, int* ox, int* oy);

    int m_bFilterStarted = 0;
    int m_filterCount = 0;
    int m_groupStage = 0;
    int m_anchorX = 0, m_anchorY = 0;
    int m_groupFirstX = 0, m_groupFirstY = 0;
    int m_bDeadZone = 0;
    int m_smoothStage = 0;
    int m_hist1X = 0, m_hist1Y = 0;
    int m_hist2X = 0, m_hist2Y = 0;
};

// Fixed two-stage smoothing of a drag: stage A 0.2 new, 0.8 previous; stage B 0.5 and 0.5 of
// stage A's output. Each stage passes its first point unchanged.
class CTwoStageFilter {
public:
    void Reset()
    {
        m_bStageA = false;
        m_bStageB = false;
    }
    void Next(int x, int y, int* ox, int* oy)
    {
        using pointerfilters::Mix;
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

private:
    bool m_bStageA = false;
    int m_stageAX = 0, m_stageAY = 0;
    bool m_bStageB = false;
    int m_stageBX = 0, m_stageBY = 0;
};

// Taps of the remote pointer: a touch that stayed still is a tap; a tap within 500 ms of the
// previous one and within 4 LIMIT_MOVE of its press point on both axes is a double click. Three
// quick taps give two double clicks.
class CTapDetector {
public:
    // A tap at press point (x, y), ended at time nowMs; true when it makes a double click.
    bool Tap(int64_t nowMs, int x, int y, int limitMove);

private:
    bool m_bPending = false;
    int64_t m_time = 0;
    int m_x = 0, m_y = 0;
};

// The plain units of the pointer control: the long press of a held touch, the smoothing and
// filtering of a drag, and the taps of the remote pointer. Each keeps the state of one filter and
// is fed one sample at a time; none allocates or touches the output. The pointer control
// (MouseCtrlBase.h) chooses the units an operation goes through and moves the pointer to what
// they give.
#pragma once

#include <cstdint>

// Still samples of a touch and its one long press. A sample is still when it is less than
// LIMIT_MOVE from the touch's first sample on both axes; samples that are not still do not reset
// the count.
class CLongPress {
public:
    // The touch's first sample.
    void Start(int x, int y);
    // The touch has ended.
    void Reset();
    bool IsStill(int x, int y, int limitMove) const;
    // A drag sample: counted when still; whether it was.
    bool Count(int x, int y, int limitMove);
    // True when the long press fires now: more than limitCount still samples (limitCount above
    // 0), once per touch; the count then starts again from 0.
    bool Due(int limitCount);
    // Count, then Due.
    bool Sample(int x, int y, int limitCount, int limitMove);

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
    void Start(int x, int y);
    void Next(int x, int y, float rc1, float rc2, int* ox, int* oy);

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
    void Reset();
    void Next(int x, int y, int* ox, int* oy);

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

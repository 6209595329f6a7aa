#include "MouseCtrlBase.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Clock.h"
#include "ConfigXML.h"
#include "WorkHost.h"

namespace {

constexpr int kRightClickPauseUs = 500;
constexpr int kDoubleClickMs = 500;
constexpr int kTapMaxStill = 20;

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

// One record of the second pointer, sent once the lock is released.
struct PendingPoint {
    int type, x, y;
};

}  // namespace

CMouseCtrlBase::CMouseCtrlBase(const wxString& section)
    : m_bFilterStarted(0), m_filterCount(0), m_groupStage(0), m_anchorX(0), m_anchorY(0), m_groupFirstX(0),
      m_groupFirstY(0), m_bDeadZone(0), m_smoothStage(0), m_hist1X(0), m_hist1Y(0), m_hist2X(0), m_hist2Y(0),
      m_section(section), m_lastX(0), m_lastY(0), m_pressX(0), m_pressY(0), m_limitCount(0), m_limitMove(0),
      m_rc1(0), m_rc2(0), m_bPressed(false), m_bRightDone(false), m_MiceDotCount(0), m_last2X(0), m_last2Y(0),
      m_press2X(0), m_press2Y(0), m_bPressed2(false), m_bRightDone2(false), m_MiceDotCount2(0), m_bStill2(false),
      m_bDragSeen2(false), m_bTapPending(false), m_tapX(0), m_tapY(0), m_tapTime(0), m_bStageA(false),
      m_stageAX(0), m_stageAY(0), m_bStageB(false), m_stageBX(0), m_stageBY(0)
{
}

CMouseCtrlBase::~CMouseCtrlBase() = default;

void CMouseCtrlBase::LoadSettings()
{
    int limitCount = 0, limitMove = 0;
    char rc1[20] = {0};
    char rc2[20] = {0};
    {
        const wxScopedCharBuffer section = m_section.utf8_str();
        CConfigXML cfg;
        cfg.Open(QV_CONFIG_FILE);
        cfg.QueryInt(section.data(), "Constants", "LIMIT_COUNT", &limitCount, 0);
        cfg.QueryInt(section.data(), "Constants", "LIMIT_MOVE", &limitMove, 0);
        if (!cfg.GetString(section.data(), "Constants", "RC1", rc1, sizeof rc1)) rc1[0] = 0;
        if (!cfg.GetString(section.data(), "Constants", "RC2", rc2, sizeof rc2)) rc2[0] = 0;
        cfg.Close();
    }
    SetSettings(limitCount, limitMove, std::strtof(rc1, nullptr), std::strtof(rc2, nullptr));
}

void CMouseCtrlBase::SetSettings(int limitCount, int limitMove, float rc1, float rc2)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limitCount = limitCount;
    m_limitMove = limitMove;
    m_rc1 = rc1;
    m_rc2 = rc2;
}

bool CMouseCtrlBase::IsStill(int x, int y, int pressX, int pressY) const
{
    return Abs64(static_cast<int64_t>(x) - pressX) < m_limitMove && Abs64(static_cast<int64_t>(y) - pressY) < m_limitMove;
}

bool CMouseCtrlBase::LongPress(int x, int y)
{
    if (IsStill(x, y, m_pressX, m_pressY)) ++m_MiceDotCount;
    if (m_MiceDotCount > m_limitCount && m_limitCount > 0 && !m_bRightDone) {
        m_bRightDone = true;
        m_MiceDotCount = 0;
        RightClick();
        return true;
    }
    return false;
}

void CMouseCtrlBase::RightClick()
{
    LeftUp();
    GetClock().SleepUs(kRightClickPauseUs);
    RightDown();
    GetClock().SleepUs(kRightClickPauseUs);
    RightUp();
}

int CMouseCtrlBase::Weighted(int v, int last) const
{
    // Settings missing (both weights 0) or unusable: the sample goes through as it is.
    if ((m_rc1 == 0.0f && m_rc2 == 0.0f) || !std::isfinite(m_rc1) || !std::isfinite(m_rc2)) return v;
    const float w = m_rc1 * static_cast<float>(v) + m_rc2 * static_cast<float>(last);
    int out;
    return TruncChecked(w, &out) ? out : v;
}

void CMouseCtrlBase::Release()
{
    m_MiceDotCount = 0;
    if (m_bPressed) LeftUp();
    m_bPressed = false;
    m_bRightDone = false;
}

void CMouseCtrlBase::DoAction(int x, int y, int action)
{
    Act(POINTER_WEIGHTED, x, y, action);
}

void CMouseCtrlBase::DoActionFiltered(int x, int y, int action)
{
    Act(POINTER_FILTERED, x, y, action);
}

void CMouseCtrlBase::DoActionSmoothed(int x, int y, int action)
{
    Act(POINTER_TWO_STAGE, x, y, action);
}

void CMouseCtrlBase::Act(PointerFilter filter, int x, int y, int action)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (action) {
    case MOUSE_RELEASE:
        if (filter == POINTER_TWO_STAGE) {
            std::printf("case 0\n");
            if (m_bPressed) {
                m_bStageA = false;
                m_bStageB = false;
            }
        }
        Release();
        if (filter == POINTER_FILTERED) {
            m_smoothStage = 0;
            m_bFilterStarted = 0;
            m_groupStage = 0;
            m_filterCount = 0;
        }
        break;
    case MOUSE_PRESS:
        if (!m_bPressed) {
            m_pressX = x;
            m_pressY = y;
            // The two-stage filter keeps its own points.
            if (filter != POINTER_TWO_STAGE) {
                m_lastX = x;
                m_lastY = y;
            }
            MoveTo(x, y);
            LeftDown();
            m_bPressed = true;
            break;
        }
        LongPress(x, y);
        switch (filter) {
        case POINTER_WEIGHTED:
            WeightedPoint(x, y);
            break;
        case POINTER_FILTERED:
            FilterPoint(x, y);
            break;
        case POINTER_TWO_STAGE:
            TwoStagePoint(x, y);
            break;
        }
        break;
    case MOUSE_RIGHT_CLICK:
        RightClick();
        break;
    case MOUSE_CLICK:
        LeftDown();
        LeftUp();
        break;
    case MOUSE_MOVE:
        MoveTo(x, y);
        break;
    case MOUSE_REPRESS:
        // The two-stage operation does not re-press.
        if (filter != POINTER_TWO_STAGE && m_bPressed) {
            LeftUp();
            LeftDown();
        }
        break;
    default:
        break;
    }
}

void CMouseCtrlBase::WeightedPoint(int x, int y)
{
    const int sx = Weighted(x, m_lastX);
    const int sy = Weighted(y, m_lastY);
    MoveTo(sx, sy);
    m_lastX = sx;
    m_lastY = sy;
}

void CMouseCtrlBase::FilterPoint(int x, int y)
{
    if (m_bFilterStarted == 0) {
        m_bFilterStarted = 1;
        MoveTo(x, y);
        ++m_filterCount;
        return;
    }
    if (m_filterCount == 1) {
        m_anchorX = x;
        m_anchorY = y;
    }
    if (m_filterCount == 10) {
        m_filterCount = 0;
        m_bDeadZone = (Abs64(static_cast<int64_t>(x) - m_anchorX) <= 19 &&
                       Abs64(static_cast<int64_t>(y) - m_anchorY) <= 19)
                          ? 1
                          : 0;
    }
    if (m_bDeadZone != 1) {
        m_groupStage = 0;
        Smooth(x, y);
        ++m_filterCount;
        return;
    }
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
        Smooth(combine(m_groupFirstX, x), combine(m_groupFirstY, y));
        m_groupStage = 0;
        break;
    }
    }
    ++m_filterCount;
}

void CMouseCtrlBase::Smooth(int x, int y)
{
    constexpr double w = 0.5;
    int ox, oy;
    switch (m_smoothStage) {
    case 0:
        MoveTo(x, y);
        m_hist2X = x;
        m_hist2Y = y;
        m_smoothStage = 1;
        break;
    case 1:
        if (!TruncChecked(w * x + (1 - w) * m_hist2X, &ox)) ox = x;
        if (!TruncChecked(w * y + (1 - w) * m_hist2Y, &oy)) oy = y;
        m_hist1X = x;
        m_hist1Y = y;
        MoveTo(ox, oy);
        m_smoothStage = 2;
        break;
    default:
        if (!TruncChecked(w * x + (1 - w) / 2 * (static_cast<double>(m_hist1X) + m_hist2X), &ox)) ox = x;
        if (!TruncChecked(w * y + (1 - w) / 2 * (static_cast<double>(m_hist1Y) + m_hist2Y), &oy)) oy = y;
        m_hist2X = m_hist1X;
        m_hist2Y = m_hist1Y;
        m_hist1X = ox;
        m_hist1Y = oy;
        MoveTo(ox, oy);
        break;
    }
}

void CMouseCtrlBase::TwoStagePoint(int x, int y)
{
    int fx = x, fy = y;
    if (!m_bStageA) {
        m_bStageA = true;
        m_stageAX = x;
        m_stageAY = y;
    } else {
        int ax, ay;
        if (!TruncChecked(0.2 * x + 0.8 * m_stageAX, &ax)) ax = x;
        if (!TruncChecked(0.2 * y + 0.8 * m_stageAY, &ay)) ay = y;
        m_stageAX = ax;
        m_stageAY = ay;
        if (!m_bStageB) {
            m_bStageB = true;
            m_stageBX = ax;
            m_stageBY = ay;
        } else {
            int bx, by;
            if (!TruncChecked(0.5 * ax + 0.5 * m_stageBX, &bx)) bx = ax;
            if (!TruncChecked(0.5 * ay + 0.5 * m_stageBY, &by)) by = ay;
            m_stageBX = bx;
            m_stageBY = by;
        }
        fx = m_stageBX;
        fy = m_stageBY;
    }
    MoveTo(fx, fy);
}

void CMouseCtrlBase::DoRemoteAction(int x, int y, int action)
{
    PendingPoint out[2];
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (action) {
        case MOUSE_PRESS:
            if (!m_bPressed2) {
                m_press2X = x;
                m_press2Y = y;
                m_last2X = x;
                m_last2Y = y;
                out[n++] = {DUAL_MOVE, x, y};
                out[n++] = {DUAL_PRESS, x, y};
                m_bPressed2 = true;
                m_bStill2 = false;
                m_bDragSeen2 = false;
                std::printf("Send First Press\n");
            } else {
                // A touch is a tap while every drag sample so far was still.
                if (!m_bDragSeen2) {
                    m_bDragSeen2 = true;
                    m_bStill2 = true;
                }
                if (IsStill(x, y, m_press2X, m_press2Y)) {
                    ++m_MiceDotCount2;
                    std::printf("m_MiceDotCount:%d\n", m_MiceDotCount2);
                } else {
                    m_bStill2 = false;
                }
                if (m_MiceDotCount2 > kTapMaxStill) m_bStill2 = false;
                if (m_MiceDotCount2 > m_limitCount && m_limitCount > 0 && !m_bRightDone2) {
                    m_bRightDone2 = true;
                    m_MiceDotCount2 = 0;
                }
                const int sx = Weighted(x, m_last2X);
                const int sy = Weighted(y, m_last2Y);
                out[n++] = {DUAL_MOVE, sx, sy};
                m_last2X = sx;
                m_last2Y = sy;
            }
            break;
        case MOUSE_RELEASE:
            if (m_bPressed2) {
                m_bPressed2 = false;
                m_bRightDone2 = false;
                m_MiceDotCount2 = 0;
                out[n++] = {DUAL_RELEASE, m_last2X, m_last2Y};
                std::printf("Send Release\n");
                if (m_bStill2) {
                    const int64_t now = GetClock().NowMs();
                    const int64_t range = 4 * static_cast<int64_t>(m_limitMove);
                    if (m_bTapPending && now - m_tapTime < kDoubleClickMs) {
                        std::printf("hghhf\n");
                        if (Abs64(static_cast<int64_t>(m_tapX) - m_press2X) < range &&
                            Abs64(static_cast<int64_t>(m_tapY) - m_press2Y) < range) {
                            out[n++] = {DUAL_DOUBLE_CLICK, x, y};
                            std::printf("double click\n");
                        }
                    } else {
                        std::printf("single click\n");
                    }
                    m_bTapPending = true;
                    m_tapTime = now;
                    m_tapX = m_press2X;
                    m_tapY = m_press2Y;
                }
                m_bStill2 = false;
                m_bDragSeen2 = false;
            }
            break;
        case MOUSE_CLICK:
            out[n++] = {DUAL_PRESS, x, y};
            out[n++] = {DUAL_RELEASE, x, y};
            break;
        case MOUSE_MOVE:
            out[n++] = {DUAL_MOVE, x, y};
            break;
        default:
            break;
        }
    }
    // The link may block: send without the lock.
    CWorkHost& host = GetWorkHost();
    for (int i = 0; i < n; ++i) host.SendDualPoint(out[i].type, out[i].x, out[i].y);
}

void CMouseCtrlBase::ReleaseAll()
{
    bool remote = false;
    int x = 0, y = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bPressed) {
            // The touch ends here: the next one starts every filter afresh.
            m_bStageA = false;
            m_bStageB = false;
            m_smoothStage = 0;
            m_bFilterStarted = 0;
            m_groupStage = 0;
            m_filterCount = 0;
            Release();
        }
        if (m_bPressed2) {
            remote = true;
            x = m_last2X;
            y = m_last2Y;
            m_bPressed2 = false;
            m_bRightDone2 = false;
            m_MiceDotCount2 = 0;
            m_bStill2 = false;
            m_bDragSeen2 = false;
        }
    }
    if (remote) GetWorkHost().SendDualPoint(DUAL_RELEASE, x, y);
}

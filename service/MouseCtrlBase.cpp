#include "MouseCtrlBase.h"

#include <cstdio>
#include <cstdlib>

#include "Clock.h"
#include "ConfigXML.h"
#include "WorkHost.h"

namespace {

constexpr int kRightClickPauseUs = 500;
constexpr int kTapMaxStill = 20;

// One record of the second pointer, sent once the lock is released.
struct PendingPoint {
    int type, x, y;
};

}  // namespace

CMouseCtrlBase::CMouseCtrlBase(const wxString& section)
    : m_section(section), m_limitCount(0), m_limitMove(0), m_rc1(0), m_rc2(0), m_bPressed(false),
      m_bPressed2(false), m_bStill2(false), m_bDragSeen2(false)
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

void CMouseCtrlBase::SetWeights(float rc1, float rc2)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rc1 = rc1;
    m_rc2 = rc2;
}

void CMouseCtrlBase::RightClick()
{
    LeftUp();
    GetClock().SleepUs(kRightClickPauseUs);
    RightDown();
    GetClock().SleepUs(kRightClickPauseUs);
    RightUp();
}

void CMouseCtrlBase::Release()
{
    m_longPress.Reset();
    if (m_bPressed) LeftUp();
    m_bPressed = false;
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
            if (m_bPressed) m_twoStage.Reset();
        }
        Release();
        if (filter == POINTER_FILTERED) m_deadZone.Reset();
        break;
    case MOUSE_PRESS: {
        if (!m_bPressed) {
            m_longPress.Start(x, y);
            // The two-stage filter keeps its own points.
            if (filter != POINTER_TWO_STAGE) m_weighted.Start(x, y);
            MoveTo(x, y);
            LeftDown();
            m_bPressed = true;
            break;
        }
        if (m_longPress.Sample(x, y, m_limitCount, m_limitMove)) RightClick();
        int ox = x, oy = y;
        bool moves = true;
        switch (filter) {
        case POINTER_WEIGHTED: m_weighted.Next(x, y, m_rc1, m_rc2, &ox, &oy); break;
        case POINTER_FILTERED: moves = m_deadZone.Next(x, y, &ox, &oy); break;
        case POINTER_TWO_STAGE: m_twoStage.Next(x, y, &ox, &oy); break;
        }
        if (moves) MoveTo(ox, oy);
        break;
    }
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

void CMouseCtrlBase::DoRemoteAction(int x, int y, int action)
{
    PendingPoint out[2];
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (action) {
        case MOUSE_PRESS:
            if (!m_bPressed2) {
                m_longPress2.Start(x, y);
                m_weighted2.Start(x, y);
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
                if (m_longPress2.Count(x, y, m_limitMove)) {
                    std::printf("m_MiceDotCount:%d\n", m_longPress2.StillCount());
                } else {
                    m_bStill2 = false;
                }
                if (m_longPress2.StillCount() > kTapMaxStill) m_bStill2 = false;
                // The remote pointer's long press only marks the touch.
                m_longPress2.Due(m_limitCount);
                int sx, sy;
                m_weighted2.Next(x, y, m_rc1, m_rc2, &sx, &sy);
                out[n++] = {DUAL_MOVE, sx, sy};
            }
            break;
        case MOUSE_RELEASE:
            if (m_bPressed2) {
                m_bPressed2 = false;
                m_longPress2.Reset();
                out[n++] = {DUAL_RELEASE, m_weighted2.LastX(), m_weighted2.LastY()};
                std::printf("Send Release\n");
                if (m_bStill2 &&
                    m_taps.Tap(GetClock().NowMs(), m_longPress2.PressX(), m_longPress2.PressY(), m_limitMove))
                    out[n++] = {DUAL_DOUBLE_CLICK, x, y};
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
    ReleasePointer(1);
    ReleasePointer(2);
}

void CMouseCtrlBase::ReleasePointer(int pointer, bool waitForLink)
{
    bool remote = false;
    int x = 0, y = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (pointer == 1 && m_bPressed) {
            // The touch ends here: the next one starts every filter afresh.
            m_twoStage.Reset();
            m_deadZone.Reset();
            Release();
        }
        if (pointer == 2 && m_bPressed2) {
            remote = true;
            x = m_weighted2.LastX();
            y = m_weighted2.LastY();
            m_bPressed2 = false;
            m_longPress2.Reset();
            m_bStill2 = false;
            m_bDragSeen2 = false;
        }
    }
    if (!remote) return;
    if (waitForLink)
        GetWorkHost().SendDualPointWaiting(DUAL_RELEASE, x, y);
    else
        GetWorkHost().SendDualPoint(DUAL_RELEASE, x, y);
}

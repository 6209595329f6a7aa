#include "MouseCtrlBase.h"

#include <cstdio>
#include <cstdlib>

#include "Clock.h"
#include "ConfigXML.h"
#include "WorkHost.h"

namespace {

constexpr int kRightClickPauseUs = 500;
constexpr int kTapMaxStill = 20;

}  // namespace

CMouseCtrlBase::CMouseCtrlBase(const wxString& section)
    : m_section(section), m_limitCount(0), m_limitMove(0), m_rc1(0), m_rc2(0), m_bPressed(false),
      m_bPressed2(false), m_press2Link(0), m_owedLink(0), m_owedX(0), m_owedY(0), m_bStill2(false),
      m_bDragSeen2(false)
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

// Inline on the pointer path, where nothing is owed and the record goes straight to the link.
inline unsigned CMouseCtrlBase::SendRemote(CWorkHost& host, int type, int x, int y, unsigned link, bool wait)
{
    if (m_owedLink != 0 && !PayOwedRelease(host, wait)) return 0;
    return wait ? host.SendDualPointWaiting(type, x, y, link) : host.SendDualPoint(type, x, y, link);
}

void CMouseCtrlBase::DoRemoteAction(int x, int y, int action)
{
    // Records go out under the lock, in the order of the pointer's state changes: a release on the
    // main thread and a press on the handler's never pass each other on the link. Sending never
    // waits.
    std::lock_guard<std::mutex> lock(m_mutex);
    CWorkHost& host = GetWorkHost();
    switch (action) {
    case MOUSE_PRESS:
        // A stroke whose press went out on a link that has been replaced or closed since goes on
        // as a new stroke on the link open now (the old link let go of it as it ended).
        if (m_bPressed2 && host.DualLink() != m_press2Link) EndRemoteStroke();
        if (!m_bPressed2) {
            m_longPress2.Start(x, y);
            m_weighted2.Start(x, y);
            m_bStill2 = false;
            m_bDragSeen2 = false;
            // The pointer counts as pressed once its press went out on the open link: a link still
            // connecting drops it, and so does a peer that has not read the last stroke's release
            // yet (a press while its pointer is down would join the two strokes with a line). The
            // next sample tries again.
            const unsigned link = host.DualLink();
            if (link == 0) break;
            SendRemote(host, DUAL_MOVE, x, y, link);
            const unsigned pressedOn = SendRemote(host, DUAL_PRESS, x, y, link);
            if (pressedOn == 0) break;
            m_bPressed2 = true;
            m_press2Link = pressedOn;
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
            SendRemote(host, DUAL_MOVE, sx, sy, m_press2Link);
        }
        break;
    case MOUSE_RELEASE:
        if (m_bPressed2) {
            const bool tap = m_bStill2;
            const unsigned link = m_press2Link;
            EndRemoteStroke();
            // Only on the link that carried the press.
            SendRemoteRelease(host, m_weighted2.LastX(), m_weighted2.LastY(), link);
            std::printf("Send Release\n");
            if (tap && m_taps.Tap(GetClock().NowMs(), m_longPress2.PressX(), m_longPress2.PressY(), m_limitMove))
                SendRemote(host, DUAL_DOUBLE_CLICK, x, y, link);
        }
        break;
    default:
        break;
    }
}

void CMouseCtrlBase::SendRemoteRelease(CWorkHost& host, int x, int y, unsigned link, bool wait)
{
    // The peer's pointer stays down until this link gets the release. A link replaced or closed
    // meanwhile lets go of it as it ends: nothing is owed to it.
    if (SendRemote(host, DUAL_RELEASE, x, y, link, wait) == 0 && link != 0 && host.DualLink() == link) {
        m_owedLink = link;
        m_owedX = x;
        m_owedY = y;
    }
}

bool CMouseCtrlBase::PayOwedRelease(CWorkHost& host, bool wait)
{
    if (m_owedLink == 0) return true;
    if (host.DualLink() == m_owedLink) {
        const unsigned sentOn = wait ? host.SendDualPointWaiting(DUAL_RELEASE, m_owedX, m_owedY, m_owedLink)
                                     : host.SendDualPoint(DUAL_RELEASE, m_owedX, m_owedY, m_owedLink);
        if (sentOn == 0) return false;
    }
    m_owedLink = 0;
    return true;
}

void CMouseCtrlBase::EndRemoteStroke()
{
    m_bPressed2 = false;
    m_press2Link = 0;
    m_longPress2.Reset();
    m_bStill2 = false;
    m_bDragSeen2 = false;
}

bool CMouseCtrlBase::IsPressed(int pointer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pointer == 1) return m_bPressed;
    return pointer == 2 && m_bPressed2 && m_press2Link == GetWorkHost().DualLink();
}

void CMouseCtrlBase::ReleaseAll()
{
    ReleasePointer(1);
    ReleasePointer(2);
}

void CMouseCtrlBase::ReleasePointer(int pointer, bool waitForLink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pointer == 1 && m_bPressed) {
        // The touch ends here: the next one starts every filter afresh.
        m_twoStage.Reset();
        m_deadZone.Reset();
        Release();
    }
    if (pointer != 2) return;
    CWorkHost& host = GetWorkHost();
    if (m_bPressed2) {
        const unsigned link = m_press2Link;
        EndRemoteStroke();
        SendRemoteRelease(host, m_weighted2.LastX(), m_weighted2.LastY(), link, waitForLink);
    } else {
        // A stroke that ended on a peer that missed its release.
        PayOwedRelease(host, waitForLink);
    }
}

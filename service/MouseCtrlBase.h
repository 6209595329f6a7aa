// Pointer control: turns converted screen points and action codes into presses, drags, releases,
// clicks and right clicks of the desktop pointer, and drives the second (remote) pointer of dual
// mode through the second-pen link.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <mutex>

#include "PointerFilters.h"
#include "QVBoardDualSock.h"

class CWorkHost;

enum MouseAction {
    MOUSE_RELEASE = 0,
    MOUSE_PRESS = 1,
    MOUSE_RIGHT_CLICK = 2,
    MOUSE_CLICK = 3,
    MOUSE_MOVE = 4,
    MOUSE_REPRESS = 5,
};

class CMouseCtrlBase {
public:
    // The pointer control of this system (XTest output); the caller owns it.
    static CMouseCtrlBase* Create(const wxString& section);

    explicit CMouseCtrlBase(const wxString& section);
    virtual ~CMouseCtrlBase();
    CMouseCtrlBase(const CMouseCtrlBase&) = delete;
    CMouseCtrlBase& operator=(const CMouseCtrlBase&) = delete;

    // LIMIT_COUNT, LIMIT_MOVE, RC1 and RC2 of the section's Constants (0 when missing).
    void LoadSettings();

    // The desktop pointer: plain weighted smoothing, dead zone and three-point filter, fixed
    // two-stage filter. x, y in screen pixels.
    void DoAction(int x, int y, int action);
    void DoActionFiltered(int x, int y, int action);
    void DoActionSmoothed(int x, int y, int action);
    // The second pointer, sent over the second-pen link (MOUSE_PRESS and MOUSE_RELEASE; other
    // actions do nothing). It counts as pressed once its press went out on the open link, and only
    // that link gets the stroke's moves and release; a stroke whose link was replaced or closed
    // goes on with a press on the link open then. A release the link dropped (a peer that stopped
    // reading) is owed to it: it goes out before the pointer's next record on that link, and while
    // it cannot, neither does that record.
    void DoRemoteAction(int x, int y, int action);
    // Lets go of every button this control holds: the desktop pointer's left button, and the
    // second pointer's press (its release record, or one still owed to the open link). For a touch
    // that will get no pen-up: the handler stops, the board is gone or silent. Nothing when
    // nothing is held.
    void ReleaseAll();
    // The same for one pointer (1 the desktop pointer, 2 the remote one), whose touch goes on
    // elsewhere or ends with dual mode. waitForLink: the release record waits while another thread
    // uses the second-pen link instead of being dropped (a release on the main thread just before
    // it replaces or closes the link).
    void ReleasePointer(int pointer, bool waitForLink = false);

    // Whether the pointer (1 the desktop pointer, 2 the remote one) is pressed: the remote one once
    // its press went out on the link that is open.
    bool IsPressed(int pointer);

    int LimitCount() const { return m_limitCount; }
    int LimitMove() const { return m_limitMove; }
    float Rc1() const { return m_rc1; }
    float Rc2() const { return m_rc2; }

    // The drag weights RC1 and RC2 from now on (a family that adapts them to each touch).
    void SetWeights(float rc1, float rc2);

protected:
    // Output of the desktop pointer; called with m_mutex held.
    virtual void LeftDown() = 0;
    virtual void RightDown() = 0;
    virtual void LeftUp() = 0;
    virtual void RightUp() = 0;
    virtual void LeftDown2() = 0;
    virtual void MoveTo(int x, int y) = 0;

    // Settings without the configuration file (subclasses used in tests and benchmarks).
    void SetSettings(int limitCount, int limitMove, float rc1, float rc2);

private:
    // What a drag sample of the desktop pointer goes through.
    enum PointerFilter { POINTER_WEIGHTED, POINTER_FILTERED, POINTER_TWO_STAGE };
    // The desktop pointer operations: press, drag, release, right click, click, move and re-press
    // are handled alike; the filter decides the drag and what a release resets.
    void Act(PointerFilter filter, int x, int y, int action);
    void RightClick();
    void Release();
    // The second pointer's stroke is over (no record).
    void EndRemoteStroke();
    // One record of the second pointer on `link`, preceded by a release still owed to the open link:
    // the id of the link it went out on, 0 when it or the owed release was dropped. wait: both wait
    // for the link while another thread uses it instead of being dropped.
    unsigned SendRemote(CWorkHost& host, int type, int x, int y, unsigned link, bool wait = false);
    // The stroke's release the same way; dropped while `link` is the open one, it is owed to it
    // from then on.
    void SendRemoteRelease(CWorkHost& host, int x, int y, unsigned link, bool wait = false);
    // Sends the release owed to the open link; false when it was dropped again. A debt to a link
    // that is no longer the open one is forgotten: that link let go of its peer's press as it ended.
    bool PayOwedRelease(CWorkHost& host, bool wait);

    wxString m_section;

    // Settings.
    int m_limitCount;
    int m_limitMove;
    float m_rc1;
    float m_rc2;

    // First pointer: its touch, long press and the three drag filters.
    bool m_bPressed;
    CLongPress m_longPress;
    CWeightedSmoothing m_weighted;
    CDeadZoneFilter m_deadZone;
    CTwoStageFilter m_twoStage;

    // Second pointer.
    bool m_bPressed2;   // the press went out on the link m_press2Link
    unsigned m_press2Link;
    unsigned m_owedLink;  // the link that missed the last stroke's release (0 none), and its point
    int m_owedX, m_owedY;
    bool m_bStill2;     // the touch counts as a tap so far
    bool m_bDragSeen2;  // the touch has had a drag sample
    CLongPress m_longPress2;
    CWeightedSmoothing m_weighted2;
    CTapDetector m_taps;

protected:
    // Taken by every public operation; also keeps calls on the output connection apart.
    std::mutex m_mutex;
};

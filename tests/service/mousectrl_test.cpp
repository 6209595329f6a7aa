// Pointer control rules over a recording output: press, drag, release, long press, the three
// smoothing variants and the second pointer's taps.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "recording.h"
#include "qvtest.h"

namespace {

using qvtest::FakeClock;
using qvtest::RecordingHost;
using qvtest::RecordingMouse;
using Log = std::vector<std::string>;

int CountOf(const Log& log, const std::string& s)
{
    int n = 0;
    for (const std::string& e : log) n += e == s;
    return n;
}

class MouseTest : public ::testing::Test {
protected:
    FakeClock clock;
    RecordingHost host;
    RecordingMouse mouse;
};

using Op = void (CMouseCtrlBase::*)(int, int, int);
struct Variant {
    const char* name;
    Op op;
};
const Variant kDesktopVariants[] = {
    {"DoAction", &CMouseCtrlBase::DoAction},
    {"DoActionFiltered", &CMouseCtrlBase::DoActionFiltered},
    {"DoActionSmoothed", &CMouseCtrlBase::DoActionSmoothed},
};

TEST_F(MouseTest, LongPressGivesOneRightClickPerTouch)
{
    for (const Variant& v : kDesktopVariants) {
        for (int limitCount : {5, 0}) {
            SCOPED_TRACE(std::string(v.name) + " LIMIT_COUNT " + std::to_string(limitCount));
            RecordingMouse m;
            m.SetSettings(limitCount, 10, 0.5f, 0.5f);
            (m.*v.op)(100, 100, MOUSE_PRESS);
            Log press = m.Take();
            EXPECT_EQ(press, (Log{"move 100,100", "ldown"}));
            std::vector<Log> perSample;
            for (int i = 0; i < 10; ++i) {
                (m.*v.op)(103, 98, MOUSE_PRESS);  // still: within 10 of the press point
                perSample.push_back(m.Take());
            }
            (m.*v.op)(103, 98, MOUSE_RELEASE);
            Log release = m.Take();
            int clicks = 0;
            for (size_t i = 0; i < perSample.size(); ++i) {
                clicks += CountOf(perSample[i], "rdown");
                EXPECT_EQ(CountOf(perSample[i], "ldown"), 0);
            }
            if (limitCount == 5) {
                EXPECT_EQ(clicks, 1);
                // The sixth still sample (the touch's seventh) fires, before its own move.
                const Log& fired = perSample[5];
                ASSERT_GE(fired.size(), 3u);
                EXPECT_EQ(Log(fired.begin(), fired.begin() + 3), (Log{"lup", "rdown", "rup"}));
            } else {
                EXPECT_EQ(clicks, 0);
            }
            EXPECT_EQ(CountOf(release, "lup"), 1);
        }
    }
}

TEST_F(MouseTest, RightClickWaitsHalfAMillisecondBetweenButtons)
{
    mouse.SetSettings(0, 0, 1, 0);
    const int64_t before = clock.NowUs();
    mouse.DoAction(5, 5, MOUSE_RIGHT_CLICK);
    EXPECT_EQ(mouse.Take(), (Log{"lup", "rdown", "rup"}));
    EXPECT_EQ(clock.NowUs() - before, 1000);
}

TEST_F(MouseTest, LeavingTheStillAreaKeepsTheCount)
{
    mouse.SetSettings(3, 10, 1, 0);
    mouse.DoAction(100, 100, MOUSE_PRESS);
    mouse.DoAction(101, 101, MOUSE_PRESS);  // still 1
    mouse.DoAction(102, 102, MOUSE_PRESS);  // still 2
    mouse.DoAction(300, 300, MOUSE_PRESS);  // away: count unchanged
    mouse.DoAction(101, 101, MOUSE_PRESS);  // still 3
    EXPECT_EQ(CountOf(mouse.Take(), "rdown"), 0);
    mouse.DoAction(101, 101, MOUSE_PRESS);  // still 4 > 3
    EXPECT_EQ(CountOf(mouse.Take(), "rdown"), 1);
}

TEST_F(MouseTest, WeightedSmoothing)
{
    struct Case {
        float rc1, rc2;
        Log want;
    } cases[] = {
        {0.6f, 0.4f, {"move 101,100"}},
        {0.0f, 0.0f, {"move 102,101"}},          // settings missing: passed through
        {NAN, 0.4f, {"move 102,101"}},           // unusable weight: passed through
        {1e30f, 1e30f, {"move 102,101"}},        // result beyond int: the raw sample
    };
    for (const Case& c : cases) {
        RecordingMouse m;
        m.SetSettings(0, 0, c.rc1, c.rc2);
        m.DoAction(100, 100, MOUSE_PRESS);
        m.Take();
        m.DoAction(102, 101, MOUSE_PRESS);
        EXPECT_EQ(m.Take(), c.want) << c.rc1 << " " << c.rc2;
    }
    // The smoothed point is the next sample's "previous".
    mouse.SetSettings(0, 0, 0.5f, 0.5f);
    mouse.DoAction(0, 0, MOUSE_PRESS);
    mouse.DoAction(100, 100, MOUSE_PRESS);
    mouse.DoAction(100, 100, MOUSE_PRESS);
    EXPECT_EQ(mouse.Take(), (Log{"move 0,0", "ldown", "move 50,50", "move 75,75"}));

    // Weights set by a handler replace the configured ones for the following drags, of both
    // pointers; the long-press settings stay.
    mouse.SetWeights(0.1f, 0.9f);
    mouse.DoAction(100, 100, MOUSE_PRESS);
    mouse.DoRemoteAction(0, 0, MOUSE_PRESS);
    mouse.DoRemoteAction(100, 100, MOUSE_PRESS);
    EXPECT_EQ(mouse.Take(), Log{"move 77,77"});
    EXPECT_EQ(host.Calls().back(), "dual 1 10,10");
}

TEST_F(MouseTest, ClickMoveAndRepress)
{
    mouse.SetSettings(0, 0, 1, 0);
    mouse.DoAction(7, 8, MOUSE_CLICK);
    mouse.DoAction(7, 8, MOUSE_MOVE);
    mouse.DoAction(7, 8, MOUSE_REPRESS);  // not pressed: nothing
    mouse.DoAction(7, 8, 9);              // unknown action: nothing
    EXPECT_EQ(mouse.Take(), (Log{"ldown", "lup", "move 7,8"}));
    mouse.DoAction(7, 8, MOUSE_PRESS);
    mouse.Take();
    mouse.DoAction(7, 8, MOUSE_REPRESS);
    EXPECT_EQ(mouse.Take(), (Log{"lup", "ldown"}));
    mouse.DoActionSmoothed(7, 8, MOUSE_REPRESS);
    EXPECT_EQ(mouse.Take(), Log{});
    mouse.DoAction(7, 8, MOUSE_RELEASE);
    mouse.DoAction(7, 8, MOUSE_RELEASE);  // a second release sends nothing
    EXPECT_EQ(mouse.Take(), Log{"lup"});
}

TEST_F(MouseTest, SmoothedTwoStageFilter)
{
    mouse.SetSettings(0, 0, 0, 0);
    mouse.DoActionSmoothed(100, 100, MOUSE_PRESS);
    mouse.DoActionSmoothed(200, 200, MOUSE_PRESS);  // starts stage A, unchanged
    mouse.DoActionSmoothed(300, 300, MOUSE_PRESS);  // A = 220, starts stage B
    mouse.DoActionSmoothed(300, 300, MOUSE_PRESS);  // A = 236, B = 228
    EXPECT_EQ(mouse.Take(), (Log{"move 100,100", "ldown", "move 200,200", "move 220,220", "move 228,228"}));
    mouse.DoActionSmoothed(300, 300, MOUSE_RELEASE);
    // A new touch starts both stages afresh.
    mouse.DoActionSmoothed(10, 10, MOUSE_PRESS);
    mouse.DoActionSmoothed(20, 20, MOUSE_PRESS);
    mouse.DoActionSmoothed(30, 30, MOUSE_PRESS);
    EXPECT_EQ(mouse.Take(), (Log{"lup", "move 10,10", "ldown", "move 20,20", "move 22,22"}));
}

TEST_F(MouseTest, SmoothedFilterStateBelongsToOneControl)
{
    RecordingMouse other;
    mouse.DoActionSmoothed(0, 0, MOUSE_PRESS);
    mouse.DoActionSmoothed(1000, 1000, MOUSE_PRESS);
    mouse.DoActionSmoothed(1000, 1000, MOUSE_PRESS);
    // The first board is unplugged mid-stroke; the next board's stroke is not pulled toward it.
    other.DoActionSmoothed(10, 10, MOUSE_PRESS);
    other.DoActionSmoothed(20, 20, MOUSE_PRESS);
    other.DoActionSmoothed(30, 30, MOUSE_PRESS);
    EXPECT_EQ(other.Take(), (Log{"move 10,10", "ldown", "move 20,20", "move 22,22"}));
}

TEST_F(MouseTest, FilteredThreePointFilter)
{
    mouse.SetSettings(0, 0, 0, 0);
    mouse.DoActionFiltered(100, 100, MOUSE_PRESS);
    mouse.DoActionFiltered(200, 200, MOUSE_PRESS);  // first drag sample: unfiltered
    mouse.DoActionFiltered(300, 300, MOUSE_PRESS);  // filter stage 0
    mouse.DoActionFiltered(400, 400, MOUSE_PRESS);  // 0.5 new + 0.5 previous input
    mouse.DoActionFiltered(500, 500, MOUSE_PRESS);  // 0.5 new + 0.25 + 0.25
    mouse.DoActionFiltered(500, 500, MOUSE_PRESS);
    EXPECT_EQ(mouse.Take(), (Log{"move 100,100", "ldown", "move 200,200", "move 300,300", "move 350,350",
                                 "move 425,425", "move 456,456"}));
    mouse.DoActionFiltered(0, 0, MOUSE_RELEASE);
    mouse.DoActionFiltered(10, 10, MOUSE_PRESS);
    mouse.DoActionFiltered(900, 900, MOUSE_PRESS);  // after a release the first drag is unfiltered again
    EXPECT_EQ(mouse.Take(), (Log{"lup", "move 10,10", "ldown", "move 900,900"}));
}

TEST_F(MouseTest, FilteredDeadZoneMovesEveryFourthSample)
{
    mouse.SetSettings(0, 0, 0, 0);
    mouse.DoActionFiltered(100, 100, MOUSE_PRESS);
    mouse.Take();
    std::vector<int> moved;
    for (int i = 1; i <= 30; ++i) {
        // Wobbling inside +-19 of where the pen came to rest.
        const int d = (i % 2) ? 3 : -2;
        mouse.DoActionFiltered(105 + d, 105 - d, MOUSE_PRESS);
        if (!mouse.Take().empty()) moved.push_back(i);
    }
    // Samples 1 to 10 move (the window that finds the dead zone), then one in four.
    EXPECT_EQ(moved, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 18, 22, 26, 30}));

    // Leaving the zone: the next window decision lets every sample move again.
    for (int i = 31; i <= 60; ++i) mouse.DoActionFiltered(105 + i * 30, 105, MOUSE_PRESS);
    Log far = mouse.Take();
    EXPECT_GE(far.size(), 20u);
}

class RemoteTest : public MouseTest {
protected:
    void SetUp() override { mouse.SetSettings(0, 5, 0.5f, 0.5f); }
    // A touch of three samples at (x, y); released after releaseAfterMs.
    void Tap(int x, int y)
    {
        mouse.DoRemoteAction(x, y, MOUSE_PRESS);
        mouse.DoRemoteAction(x, y, MOUSE_PRESS);
        mouse.DoRemoteAction(x + 1, y, MOUSE_PRESS);
        mouse.DoRemoteAction(x + 1, y, MOUSE_RELEASE);
    }
};

TEST_F(RemoteTest, TouchSendsMovePressMovesAndReleaseAtTheSmoothedPoint)
{
    mouse.DoRemoteAction(100, 100, MOUSE_PRESS);
    mouse.DoRemoteAction(120, 110, MOUSE_PRESS);
    mouse.DoRemoteAction(7, 7, MOUSE_RELEASE);
    mouse.DoRemoteAction(7, 7, MOUSE_RELEASE);  // not pressed: nothing
    EXPECT_EQ(host.Calls(), (Log{"dual 1 100,100", "dual 0 100,100", "dual 1 110,105", "dual 2 110,105"}));
    host.Clear();
    // The remote pointer knows only presses and releases: anything else amid a stroke neither
    // sends a record nor lets go of the peer's press.
    mouse.DoRemoteAction(100, 100, MOUSE_PRESS);
    for (int action : {int(MOUSE_CLICK), int(MOUSE_MOVE), int(MOUSE_RIGHT_CLICK), int(MOUSE_REPRESS)})
        mouse.DoRemoteAction(5, 6, action);
    mouse.DoRemoteAction(120, 110, MOUSE_PRESS);
    mouse.DoRemoteAction(7, 7, MOUSE_RELEASE);
    EXPECT_EQ(host.Calls(), (Log{"dual 1 100,100", "dual 0 100,100", "dual 1 110,105", "dual 2 110,105"}));
    EXPECT_TRUE(mouse.Take().empty()) << "the second pointer never touches the desktop";
}

// A peer that stopped reading (its socket's buffer full) missed a stroke's release: its pointer is
// still down, and a press now would join the two strokes with a line. The open link is owed that
// release, at the stroke's last point, before the pointer's next record; while it cannot go out,
// neither can what comes after it. A link replaced or closed since let go of its peer as it ended:
// nothing is owed to the next one.
TEST_F(RemoteTest, AReleaseAStalledPeerMissedGoesOutBeforeTheNextStroke)
{
    struct Case {
        const char* name;
        std::function<void(RecordingMouse&)> then;  // after the lift's release was dropped
        Log thenSent;
        bool stalledAtNextStroke;  // the peer still reads nothing at the next stroke's first sample
        Log nextStroke;            // what the next stroke's two samples and its lift send
    };
    const Log fresh = {"dual 1 300,300", "dual 0 300,300", "dual 1 305,300", "dual 2 305,300"};
    Log owedThenFresh = fresh;
    owedThenFresh.insert(owedThenFresh.begin(), "dual 2 110,105");
    const Log owedThenSecondSample = {"dual 2 110,105", "dual 1 310,300", "dual 0 310,300", "dual 2 310,300"};
    const Case cases[] = {
        {"the peer reads again", [](RecordingMouse&) {}, {}, false, owedThenFresh},
        {"the peer reads again from the next stroke's second sample", [](RecordingMouse&) {}, {}, true,
         owedThenSecondSample},
        {"the peer stalls again just after the owed release",
         [&](RecordingMouse&) { host.onDualSent = [&](int type) { host.stalled = type == DUAL_RELEASE; }; }, {},
         false, owedThenSecondSample},
        {"letting go of everything pays it",
         [&](RecordingMouse& m) {
             host.stalled = false;
             m.ReleaseAll();
         },
         {"dual 2 110,105"}, false, fresh},
        {"letting go for a new link pays it",
         [&](RecordingMouse& m) {
             host.stalled = false;
             m.ReleasePointer(2, true);
         },
         {"dual 2 110,105"}, false, fresh},
        {"letting go while the peer still stalls owes it still", [](RecordingMouse& m) { m.ReleaseAll(); }, {}, false,
         owedThenFresh},
        {"the link replaced", [&](RecordingMouse&) { host.OpenDualSock(5001); }, {"open dual 5001"}, false, fresh},
        {"the link closed, another opened",
         [&](RecordingMouse&) {
             host.CloseDualSock();
             host.OpenDualSock(5002);
         },
         {"close dual", "open dual 5002"}, false, fresh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMouse m;
        m.SetSettings(0, 5, 0.5f, 0.5f);
        host.stalled = false;
        host.onDualSent = nullptr;
        m.DoRemoteAction(100, 100, MOUSE_PRESS);
        m.DoRemoteAction(120, 110, MOUSE_PRESS);
        ASSERT_TRUE(m.IsPressed(2));
        host.stalled = true;
        m.DoRemoteAction(120, 110, MOUSE_RELEASE);
        host.Clear();
        c.then(m);
        EXPECT_EQ(host.Calls(), c.thenSent);
        host.Clear();

        host.stalled = c.stalledAtNextStroke;
        m.DoRemoteAction(300, 300, MOUSE_PRESS);
        EXPECT_EQ(m.IsPressed(2), CountOf(c.nextStroke, "dual 0 300,300") == 1);
        host.stalled = false;
        m.DoRemoteAction(310, 300, MOUSE_PRESS);
        m.DoRemoteAction(310, 300, MOUSE_RELEASE);
        EXPECT_EQ(host.Calls(), c.nextStroke);
        EXPECT_FALSE(m.IsPressed(2));
    }
    host.onDualSent = nullptr;
}

TEST_F(RemoteTest, DoubleClickNeedsTwoTapsWithinHalfASecond)
{
    struct Case {
        int gapMs;
        int dx;
        int limitMove;
        bool doubleClick;
    } cases[] = {
        {300, 10, 5, true},
        {600, 10, 5, false},
        {499, 19, 5, true},
        {300, 20, 5, false},  // press points 4 LIMIT_MOVE apart
        {300, 0, 0, false},   // LIMIT_MOVE 0: nothing is still, nothing is a tap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.gapMs) + " ms, " + std::to_string(c.dx) + " px");
        RecordingMouse m;
        m.SetSettings(0, c.limitMove, 0.5f, 0.5f);
        host.Clear();
        auto tap = [&](int x) {
            m.DoRemoteAction(x, 100, MOUSE_PRESS);
            m.DoRemoteAction(x, 100, MOUSE_PRESS);
            m.DoRemoteAction(x + 1, 100, MOUSE_PRESS);
            m.DoRemoteAction(x + 1, 101, MOUSE_RELEASE);
        };
        tap(100);
        clock.AdvanceMs(c.gapMs);
        tap(100 + c.dx);
        EXPECT_EQ(host.Count("dual 3 " + std::to_string(101 + c.dx) + ",101"), c.doubleClick ? 1 : 0);
        EXPECT_EQ(host.Count("dual 3 101,101"), 0);
    }
}

TEST_F(RemoteTest, DragBackToTheStartIsNotATap)
{
    mouse.DoRemoteAction(100, 100, MOUSE_PRESS);
    mouse.DoRemoteAction(100, 100, MOUSE_PRESS);
    mouse.DoRemoteAction(300, 300, MOUSE_PRESS);
    mouse.DoRemoteAction(100, 100, MOUSE_PRESS);
    mouse.DoRemoteAction(100, 100, MOUSE_PRESS);
    mouse.DoRemoteAction(100, 100, MOUSE_RELEASE);
    clock.AdvanceMs(100);
    Tap(100, 100);
    EXPECT_EQ(host.Count("dual 3 101,100"), 0) << "the drag counted as the first tap";
    clock.AdvanceMs(100);
    Tap(100, 100);
    EXPECT_EQ(host.Count("dual 3 101,100"), 1);
}

TEST_F(RemoteTest, ThreeQuickTapsGiveTwoDoubleClicksAndSingleSampleTouchesNone)
{
    for (int i = 0; i < 3; ++i) {
        Tap(100, 100);
        clock.AdvanceMs(200);
    }
    EXPECT_EQ(host.Count("dual 3 101,100"), 2);
    host.Clear();
    clock.AdvanceMs(1000);
    for (int i = 0; i < 3; ++i) {
        mouse.DoRemoteAction(50, 50, MOUSE_PRESS);
        mouse.DoRemoteAction(50, 50, MOUSE_RELEASE);
        clock.AdvanceMs(100);
    }
    EXPECT_EQ(host.Count("dual 3 50,50"), 0);
}

TEST_F(RemoteTest, LongStillTouchIsNotATap)
{
    mouse.DoRemoteAction(100, 100, MOUSE_PRESS);
    for (int i = 0; i < 25; ++i) mouse.DoRemoteAction(100, 100, MOUSE_PRESS);
    mouse.DoRemoteAction(100, 100, MOUSE_RELEASE);
    clock.AdvanceMs(100);
    Tap(100, 100);
    EXPECT_EQ(host.Count("dual 3 101,100"), 0);
}

class MouseSettingsTest : public qvtest::TempInstallTest {};

TEST_F(MouseSettingsTest, ReadFromTheSectionsConstants)
{
    RecordingMouse m(wxT("QVBoardWorkMO"));
    m.LoadSettings();
    EXPECT_EQ(m.LimitCount(), 60);
    EXPECT_EQ(m.LimitMove(), 20);
    EXPECT_FLOAT_EQ(m.Rc1(), 0.6f);
    EXPECT_FLOAT_EQ(m.Rc2(), 0.4f);

    install.SetConfig("<QVConfig><QVBoardWorkMO><Constants LIMIT_COUNT=\"7\" RC1=\"0.123456789012345678901\" "
                      "RC2=\"abc\" /></QVBoardWorkMO><QVBoardWorkHE /></QVConfig>");
    m.LoadSettings();
    EXPECT_EQ(m.LimitCount(), 7);
    EXPECT_EQ(m.LimitMove(), 0);
    EXPECT_EQ(m.Rc1(), 0.0f) << "a text longer than the buffer counts as missing";
    EXPECT_EQ(m.Rc2(), 0.0f);

    RecordingMouse none(wxT("QVBoardWorkHE"));
    none.SetSettings(1, 1, 1, 1);
    none.LoadSettings();
    EXPECT_EQ(none.LimitCount(), 0);
    EXPECT_EQ(none.LimitMove(), 0);
    EXPECT_EQ(none.Rc1(), 0.0f);
    EXPECT_EQ(none.Rc2(), 0.0f);
}

}  // namespace

// Letting go of everything: a held left button is lifted once, the next touch starts afresh, and
// the second pointer's press gets its release record at its last point.
TEST_F(MouseTest, ReleaseAllLetsGoOfBothPointersOnce)
{
    for (const Variant& v : kDesktopVariants) {
        SCOPED_TRACE(v.name);
        RecordingMouse m;
        m.SetSettings(0, 10, 0.5f, 0.5f);
        m.ReleaseAll();
        EXPECT_TRUE(m.Take().empty()) << "nothing held, nothing sent";
        (m.*v.op)(100, 100, MOUSE_PRESS);
        (m.*v.op)(110, 100, MOUSE_PRESS);
        (m.*v.op)(120, 100, MOUSE_PRESS);
        m.Take();
        m.ReleaseAll();
        EXPECT_EQ(m.Take(), Log{"lup"});
        m.ReleaseAll();
        (m.*v.op)(120, 100, MOUSE_RELEASE);
        EXPECT_TRUE(m.Take().empty()) << "released once";
        (m.*v.op)(300, 200, MOUSE_PRESS);
        EXPECT_EQ(m.Take(), (Log{"move 300,200", "ldown"})) << "the next touch is a new press";
    }
    host.Clear();
    mouse.SetSettings(0, 10, 0.5f, 0.5f);
    mouse.DoRemoteAction(100, 100, MOUSE_PRESS);
    mouse.DoRemoteAction(120, 100, MOUSE_PRESS);
    mouse.ReleaseAll();
    mouse.ReleaseAll();
    mouse.DoRemoteAction(120, 100, MOUSE_RELEASE);
    EXPECT_EQ(host.Calls(), (Log{"dual 1 100,100", "dual 0 100,100", "dual 1 110,100", "dual 2 110,100"}));
    EXPECT_TRUE(mouse.Take().empty()) << "the desktop pointer is not touched";
}

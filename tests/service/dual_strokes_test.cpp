// A stroke that the whiteboard application's dual or split command gives to the other pointer, and
// the second pointer when dual mode ends, for every family with a dual mode: the same steps with
// each family's reports. The stroke is the second pen's (pen boards) or a touch right of the split
// line (boards that divide the screen); in single mode it holds the desktop pointer, in dual mode
// the remote one.
#include <cstring>
#include <string>

#include "GaBoard.h"
#include "MoBoard.h"
#include "QVBoardWorkGAPD.h"
#include "QVBoardWorkMOD.h"
#include "QVBoardWorkNY.h"
#include "QVBoardWorkVUX.h"
#include "QVBoardWorkWOB.h"
#include "TwoTouchBoard.h"
#include "handler_fixture.h"

namespace {

using namespace handlertest;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// With the fixture's calibration a board (or camera) point of 3000, 2000 is screen 983, 384:
// right of the middle of the 1024-pixel screen.
struct Gapd {
    using Handler = CQVBoardWorkGAPD;
    static constexpr int kType = 1;
    static constexpr int kDualCommand = CMD_START_DUAL;
    static Bytes Down(int i) { return qvboards::GapdReport(0x81, 3000 - 8 * i, 2000, qvboards::GA_SECOND_PEN); }
    static Bytes Up() { return qvboards::GapdReport(0x83, 3000, 2000, qvboards::GA_SECOND_PEN); }
    // What the board reports while nothing touches it: nothing.
    static Bytes Idle() { return {}; }
};
struct Mod {
    using Handler = CQVBoardWorkMOD;
    static constexpr int kType = 4;
    // A split command is a dual one for this board.
    static constexpr int kDualCommand = CMD_START_DUAL_SPLIT;
    static Bytes Down(int i) { return qvboards::MoReport('Q', 3000 - 8 * i, 2000, qvboards::MOD_SECOND_PEN); }
    static Bytes Up() { return qvboards::MoReport('a', 3000, 2000, qvboards::MOD_SECOND_PEN); }
    static Bytes Idle() { return {}; }
};
template <int Type, uint8_t Id>
struct TwoTouch {
    using Handler = std::conditional_t<Type == 16, CQVBoardWorkWOB, CQVBoardWorkVUX>;
    static constexpr int kType = Type;
    static constexpr int kDualCommand = CMD_START_DUAL_SPLIT;
    static Bytes Down(int i) { return qvboards::TwoTouchReport(Id, qvboards::TouchAt(3000 - 8 * i, 2000)); }
    static Bytes Up() { return qvboards::TwoTouchReport(Id, qvboards::Lifted(3000, 2000)); }
    static Bytes Idle() { return qvboards::TwoTouchReport(Id, qvboards::Lifted(0, 0)); }
};
using Wob = TwoTouch<16, qvboards::WOB_REPORT_ID>;
using Vux = TwoTouch<10, qvboards::VUX_REPORT_ID>;
struct Ny {
    using Handler = CQVBoardWorkNY;
    static constexpr int kType = 13;
    static constexpr int kDualCommand = CMD_START_DUAL_SPLIT;
    static Bytes Record(int x, int state)
    {
        const CameraPointRecord r{x, 2000, state, 0, 0, 0};
        Bytes b(sizeof r);
        std::memcpy(b.data(), &r, sizeof r);
        return b;
    }
    static Bytes Down(int i) { return Record(3000 - 8 * i, CAMERA_POINT_DOWN); }
    static Bytes Up() { return Record(0, CAMERA_POINT_NONE); }
    static Bytes Idle() { return Record(0, CAMERA_POINT_NONE); }
};

template <class F>
class DualStrokes : public HandlerTest<typename F::Handler, F::kType> {
protected:
    void Feed(const Bytes& r)
    {
        if (!r.empty()) this->work->Feed(r);
    }
    // Host calls without their points and ports ("dual 1", "open dual").
    Log HostCalls()
    {
        Log l;
        for (const std::string& c : this->Host()) {
            if (c.rfind("dual ", 0) == 0)
                l.push_back(c.substr(0, 6));
            else if (c.rfind("open dual", 0) == 0)
                l.push_back("open dual");
            else
                l.push_back(c);
        }
        return l;
    }
};
using Families = ::testing::Types<Gapd, Mod, Wob, Vux, Ny>;
TYPED_TEST_SUITE(DualStrokes, Families);

// The desktop pointer the stroke pressed lets go at the command, before any further report; the
// stroke's next sample presses the remote pointer and nothing else touches the desktop pointer.
TYPED_TEST(DualStrokes, AStrokeGivenToTheRemotePointerLetsGoOfTheDesktopPointerAtTheCommand)
{
    auto& w = this->Make();
    for (int i = 0; i < 3; ++i) this->Feed(TypeParam::Down(i));
    const Log pressed = this->Mouse();
    ASSERT_FALSE(pressed.empty());
    EXPECT_EQ(pressed[1], "ldown") << "single mode: the stroke holds the desktop pointer";
    this->Host();
    ASSERT_TRUE(w.DoCommand(TypeParam::kDualCommand, 5000));
    EXPECT_EQ(this->Mouse(), Log{"lup"}) << "at the command";
    EXPECT_EQ(this->HostCalls(), Log{"open dual"});

    this->Feed(TypeParam::Down(3));
    EXPECT_EQ(this->Mouse(), Log{});
    EXPECT_EQ(this->HostCalls(), (Log{"dual 1", "dual 0"})) << "the remote pointer's press";
    this->Feed(TypeParam::Up());
    EXPECT_EQ(this->Mouse(), Log{});
    EXPECT_EQ(this->HostCalls(), Log{"dual 2"});

    // A report handled in single mode after the command pressed the desktop pointer again: the
    // first report in dual mode lets go of it before anything else.
    ASSERT_TRUE(w.DoCommand(CMD_SHUTDOWN_DUAL, 0));
    for (int i = 0; i < 2; ++i) this->Feed(TypeParam::Down(i));
    this->Mouse();
    ASSERT_TRUE(w.DoCommand(TypeParam::kDualCommand, 5001));
    EXPECT_EQ(this->Mouse(), Log{"lup"});
    w.mouse->DoAction(983, 384, MOUSE_PRESS);
    this->Mouse();
    this->Host();
    this->Feed(TypeParam::Down(2));
    EXPECT_EQ(this->Mouse(), Log{"lup"});
    EXPECT_EQ(this->HostCalls(), (Log{"dual 1", "dual 0"}));
}

// Dual mode ends while the stroke holds the remote pointer: its release record goes out before the
// link closes, and when dual mode starts again nothing of the old stroke is left: no release on
// the new link, and the stroke after it starts with its press.
TYPED_TEST(DualStrokes, DualModeEndingMidStrokeReleasesTheRemotePointerWhileItsLinkIsOpen)
{
    auto& w = this->Make();
    ASSERT_TRUE(w.DoCommand(TypeParam::kDualCommand, 5000));
    for (int i = 0; i < 3; ++i) this->Feed(TypeParam::Down(i));
    EXPECT_EQ(this->HostCalls(), (Log{"open dual", "dual 1", "dual 0", "dual 1", "dual 1"}));
    ASSERT_TRUE(w.DoCommand(CMD_SHUTDOWN_DUAL, 0));
    EXPECT_EQ(this->HostCalls(), (Log{"dual 2", "close dual"}));
    this->Feed(TypeParam::Up());
    this->Mouse();

    ASSERT_TRUE(w.DoCommand(TypeParam::kDualCommand, 5001));
    this->Feed(TypeParam::Idle());
    EXPECT_EQ(this->HostCalls(), Log{"open dual"}) << "nothing of the old stroke";
    for (int i = 0; i < 2; ++i) this->Feed(TypeParam::Down(i));
    this->Feed(TypeParam::Up());
    EXPECT_EQ(this->HostCalls(), (Log{"dual 1", "dual 0", "dual 1", "dual 2"}));
    EXPECT_EQ(this->Mouse(), Log{}) << "the desktop pointer is not the stroke's";
}

// A dual or split command while dual mode is on opens a new link in place of the old one (the
// application's own repeat, or a switch between dual and split): the stroke on the remote pointer
// ends on the old link and, as it goes on, begins with a press on the new one.
TYPED_TEST(DualStrokes, ALinkReplacedMidStrokeEndsTheStrokeOnTheOldLinkAndGoesOnWithAPressOnTheNew)
{
    auto& w = this->Make();
    ASSERT_TRUE(w.DoCommand(TypeParam::kDualCommand, 5000));
    for (int i = 0; i < 3; ++i) this->Feed(TypeParam::Down(i));
    this->HostCalls();
    for (int cmd : {int(TypeParam::kDualCommand), int(CMD_START_DUAL)}) {
        SCOPED_TRACE(cmd);
        ASSERT_TRUE(w.DoCommand(cmd, 5001));
        EXPECT_EQ(this->HostCalls(), (Log{"dual 2", "open dual"}));
        this->Feed(TypeParam::Down(3));
        this->Feed(TypeParam::Down(4));
        EXPECT_EQ(this->HostCalls(), (Log{"dual 1", "dual 0", "dual 1"}));
    }
    this->Feed(TypeParam::Up());
    EXPECT_EQ(this->HostCalls(), Log{"dual 2"});
    EXPECT_EQ(this->Mouse(), Log{}) << "the desktop pointer is not the stroke's";
}

// The pen lifts and touches again while a link is being replaced: between the command's release
// on the old link and the new link's opening (the handler's thread goes on meanwhile). The new
// touch pressed on the old link, so none of its records belong on the new one: its lift sends
// nothing there, and as it goes on it begins with a press of its own.
TYPED_TEST(DualStrokes, AStrokePressedOnTheOldLinkAsItIsReplacedPressesAgainOnTheNew)
{
    struct Case {
        const char* name;
        int samples;  // after the new link opened, before the lift
        Log newLink;
    } cases[] = {
        {"the pen lifts", 0, {}},
        {"the pen goes on", 2, {"dual 1", "dual 0", "dual 1", "dual 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& w = this->Make();
        ASSERT_TRUE(w.DoCommand(TypeParam::kDualCommand, 5000));
        for (int i = 0; i < 3; ++i) this->Feed(TypeParam::Down(i));
        this->HostCalls();
        this->host.beforeOpenDual = [this] {
            this->Feed(TypeParam::Up());
            this->Feed(TypeParam::Down(3));
        };
        ASSERT_TRUE(w.DoCommand(TypeParam::kDualCommand, 5001));
        this->host.beforeOpenDual = nullptr;
        EXPECT_EQ(this->HostCalls(), (Log{"dual 2", "dual 1", "dual 0", "open dual"}))
            << "the command's release, the new touch's press on the old link, the new link";
        for (int i = 0; i < c.samples; ++i) this->Feed(TypeParam::Down(4 + i));
        this->Feed(TypeParam::Up());
        EXPECT_EQ(this->HostCalls(), c.newLink);
        EXPECT_EQ(this->Mouse(), Log{}) << "the desktop pointer is not the stroke's";
    }
}

// The whiteboard application's link connects a moment after its command and drops what is sent
// before: a stroke that is down when dual mode starts, or when a link takes the place of the
// open one, presses the remote pointer once the link has connected, then drags and releases it
// there.
TYPED_TEST(DualStrokes, ALinkStillConnectingGetsTheStrokesPressOnceItConnects)
{
    auto& w = this->Make();
    this->host.lateLinks = true;
    ASSERT_TRUE(w.DoCommand(TypeParam::kDualCommand, 5000));
    this->Feed(TypeParam::Down(0));
    this->Feed(TypeParam::Down(1));
    EXPECT_EQ(this->HostCalls(), Log{"open dual"}) << "the link is not connected yet";
    this->host.ConnectDualLink();
    this->Feed(TypeParam::Down(2));
    this->Feed(TypeParam::Down(3));
    EXPECT_EQ(this->HostCalls(), (Log{"dual 1", "dual 0", "dual 1"}));

    ASSERT_TRUE(w.DoCommand(TypeParam::kDualCommand, 5001));
    EXPECT_EQ(this->HostCalls(), (Log{"dual 2", "open dual"}));
    this->Feed(TypeParam::Down(4));
    EXPECT_EQ(this->HostCalls(), Log{});
    this->host.ConnectDualLink();
    this->Feed(TypeParam::Down(5));
    EXPECT_EQ(this->HostCalls(), (Log{"dual 1", "dual 0"}));

    // A link replaced with nothing let go on it first (a press that reached the old link just after
    // the command's release there): the stroke's next sample presses on the new link.
    this->host.lateLinks = false;
    this->host.OpenDualSock(5002);
    this->Feed(TypeParam::Down(6));
    this->Feed(TypeParam::Up());
    EXPECT_EQ(this->HostCalls(), (Log{"open dual", "dual 1", "dual 0", "dual 2"}));
    EXPECT_EQ(this->Mouse(), Log{}) << "the desktop pointer is not the stroke's";
}

// A capture begun mid-stroke takes the pen's reports, and may take its lift: whether the capture's
// first report is a sample or the lift, no pointer is pressed once the pen has lifted and the
// capture has ended (without a further report: a board with nothing on it may send none).
TYPED_TEST(DualStrokes, ACaptureBegunMidStrokeLeavesNoPointerPressed)
{
    for (const bool dual : {false, true}) {
        for (const bool sampleFirst : {false, true}) {
            SCOPED_TRACE(std::string(dual ? "dual" : "single") + (sampleFirst ? ", a sample first" : ", the lift first"));
            auto& w = this->Make();
            if (dual) {
                ASSERT_TRUE(w.DoCommand(TypeParam::kDualCommand, 5000));
            }
            Log desktop, remote;
            auto look = [&] {
                for (const std::string& m : this->Mouse())
                    if (m == "ldown" || m == "lup") desktop.push_back(m);
                for (const std::string& h : this->HostCalls())
                    if (h == "dual 0" || h == "dual 2") remote.push_back(h);
            };
            for (int i = 0; i < 3; ++i) this->Feed(TypeParam::Down(i));
            look();
            ASSERT_EQ(dual ? remote : desktop, Log{dual ? "dual 0" : "ldown"}) << "the stroke is pressed";
            ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 9));
            if (sampleFirst) this->Feed(TypeParam::Down(3));
            this->Feed(TypeParam::Up());
            ASSERT_TRUE(w.DoCommand(CMD_END_CAPTURE, 0));
            look();
            if (dual) {
                EXPECT_EQ(remote, (Log{"dual 0", "dual 2"}));
                EXPECT_EQ(desktop, Log{});
            } else {
                EXPECT_EQ(desktop, (Log{"ldown", "lup"}));
                EXPECT_EQ(remote, Log{});
            }
        }
    }
}

// The second pen's stroke on a soft key of its column when dual mode ends: its key fires again
// at the pen's first stroke on the key once dual mode is back.
using GapdStrokes = DualStrokes<Gapd>;
TEST_F(GapdStrokes, DualModeEndingClearsTheSecondPointersKey)
{
    this->StoreSideKeys({{20, {3000, 2000}}});
    auto& w = this->Make();
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL, 5000));
    for (int i = 0; i < 2; ++i) w.Feed(Gapd::Down(0));
    EXPECT_EQ(w.KeyDone2(), 1);
    this->WindowEnds();
    ASSERT_TRUE(w.DoCommand(CMD_SHUTDOWN_DUAL, 0));
    EXPECT_EQ(w.KeyDone2(), 0);
    ASSERT_TRUE(w.DoCommand(CMD_START_DUAL, 5001));
    this->Host();
    w.Feed(Gapd::Down(0));
    this->WindowEnds();
    EXPECT_EQ(this->Host(), (Log{"event 3", "udp #QV@Sturpen"})) << "the key fires";
    EXPECT_TRUE(this->Mouse().empty());
}

}  // namespace

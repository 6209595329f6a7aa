// The camera board's handler over a queue of point records: one pointer, dual and split modes,
// the pen buttons, the camera's work rectangle and the calibration capture.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConfigXML.h"
#include "QVBoardWorkNY.h"
#include "handler_fixture.h"

namespace {

using namespace handlertest;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// A record as the camera device hands it out.
Bytes Record(int x1, int y1, int s1, int x2 = 0, int y2 = 0, int s2 = 0)
{
    const CameraPointRecord r{x1, y1, s1, x2, y2, s2};
    Bytes b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}
Bytes Down(int x, int y) { return Record(x, y, 1); }
Bytes Released(int x, int y) { return Record(x, y, 2); }
// Records of the diagonal: none, one pen at (x, x), two pens at (x1, x1) and (x2, x2).
const Bytes kNone = Record(0, 0, 0);
Bytes One(int x) { return Record(x, x, 1); }
Bytes Two(int x1, int x2) { return Record(x1, x1, 1, x2, x2, 1); }

// One step of a table: a command with its argument, or (cmd -1) a record.
struct Step {
    int cmd;
    int arg;
    Bytes record;
};
Step Rec(const Bytes& r) { return Step{-1, 0, r}; }

// The handler with its tracked points reachable, to dispatch chosen points.
class NyProbe : public CQVBoardWorkNY {
public:
    using CQVBoardWorkNY::CQVBoardWorkNY;
    void SetPoints(const std::vector<TrackPoint>& points) { m_points = points; }
    void Split() { DispatchSplit(); }
};

// A tracked point at a smoothed position.
TrackPoint At(double x, double y, int id, int state = 1)
{
    TrackPoint p(x, y, state, 0, 0);
    p.isNew = true;
    p.SetId(id);
    return p;
}

class NyBoard : public HandlerTest<NyProbe, 13> {
protected:
    // The step's record fed, or its command given.
    void Play(const Step& step)
    {
        if (step.cmd < 0)
            work->Feed(step.record);
        else
            ASSERT_TRUE(work->DoCommand(step.cmd, step.arg));
    }
    void SetUp() override
    {
        HandlerTest::SetUp();
        // Camera 400, 1200, 2000 on both axes: (810, 810) is screen (281, 211), (1610, 1610) is
        // (753, 564).
        StoreNinePointCalibration(Section(), 400, 800);
    }
};

TEST(CameraRecord, ButtonCodes)
{
    struct Case {
        int s1, s2;
        int button;
    } cases[] = {
        {8, 9, CAMERA_POINT_FRONT}, {9, 8, CAMERA_POINT_FRONT}, {0, 8, CAMERA_POINT_FRONT},
        {9, 9, CAMERA_POINT_BACK},  {1, 9, CAMERA_POINT_BACK},  {1, 2, CAMERA_POINT_NONE},
        {0, 0, CAMERA_POINT_NONE},
    };
    for (const Case& c : cases) {
        const Bytes b = Record(1, 2, c.s1, 3, 4, c.s2);
        const CameraPointRecord r = DecodeCameraRecord(b.data());
        EXPECT_EQ(r.x1, 1);
        EXPECT_EQ(r.y2, 4);
        EXPECT_EQ(CameraRecordButton(r), c.button) << c.s1 << "," << c.s2;
    }
}

TEST_F(NyBoard, OnePenPressesDragsAndReleases)
{
    auto& w = Make();
    w.Feed(Down(810, 810));
    EXPECT_EQ(Mouse(), (Log{"move 281,211", "ldown"}));
    // Screen (305, 229), smoothed by the tracker with the previous point: 0.7 new, 0.3 old.
    w.Feed(Down(850, 850));
    EXPECT_FALSE(Mouse().empty());
    EXPECT_EQ(w.ScreenX(), 297);
    EXPECT_EQ(w.ScreenY(), 223);
    w.Feed(Released(850, 850));
    EXPECT_EQ(Mouse().back(), "lup");
    w.Feed(Record(0, 0, 0));
    EXPECT_EQ(Mouse(), (Log{})) << "no pen, nothing held: nothing to do";
}

// A point whose map leaves the screen is no point for the tracker: the track ends and the
// pointer is let go.
TEST_F(NyBoard, APointOffTheScreenEndsTheTouch)
{
    auto& w = Make();
    w.Feed(Down(810, 810));
    Mouse();
    w.Feed(Down(10, 10));
    EXPECT_EQ(Mouse(), (Log{"lup"}));
}

TEST_F(NyBoard, SplitLineAtMidFiveHundred)
{
    struct Case {
        double x;
        Log mouse;
        Log host;
    } cases[] = {
        {496.9, {"move 496,300", "ldown"}, {}},
        {503.1, {}, {"dual 1 503,300", "dual 0 503,300"}},
        {497.0, {}, {}},
        {503.0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        auto& w = Make();
        EXPECT_TRUE(w.DoCommand(CMD_START_DUAL_SPLIT, 5000));
        EXPECT_TRUE(w.DoCommand(CMD_WORK_RECT, 500));
        Host();
        w.SetPoints({At(c.x, 300, 7)});
        w.Split();
        EXPECT_EQ(Mouse(), c.mouse);
        EXPECT_EQ(Host(), c.host);
    }
}

// Split without a line from the application: the middle of the screen.
TEST_F(NyBoard, SplitLineDefaultsToHalfTheScreen)
{
    auto& w = Make();
    w.DoCommand(CMD_START_DUAL_SPLIT, 5000);
    w.SetPoints({At(507, 300, 1), At(517, 300, 2)});
    w.Split();
    EXPECT_EQ(Mouse(), (Log{"move 507,300", "ldown"}));
    EXPECT_EQ(Host(), (Log{"open dual 5000", "dual 1 517,300", "dual 0 517,300"}));
}

// A pen bound to the desktop pointer in dual mode ends while the mode is single: once dual again,
// a new pen takes the desktop pointer instead of the stale binding leaving it dead.
TEST_F(NyBoard, DualSingleDualANewPenBindsTheDesktopPointer)
{
    auto& w = Make();
    w.DoCommand(CMD_START_DUAL, 5000);
    w.Feed(Down(810, 810));
    EXPECT_EQ(Mouse(), (Log{"move 281,211", "ldown"}));
    w.DoCommand(CMD_SHUTDOWN_DUAL, 0);
    w.Feed(Released(810, 810));
    EXPECT_EQ(Mouse(), (Log{"lup"}));
    w.DoCommand(CMD_START_DUAL, 5000);
    Host();
    w.Feed(Down(1610, 1610));
    EXPECT_EQ(Mouse(), (Log{"move 753,564", "ldown"}));
    EXPECT_EQ(Host(), (Log{})) << "nothing for the remote pointer";
}

// The whiteboard application says "StartDual" again while both pens are down, and the camera
// lists the pens the other way round from then on: each pen keeps its pointer; the remote stroke
// ends on the old link and goes on with a press on the new one.
TEST_F(NyBoard, DualModeStartedAgainKeepsEachPenOnItsPointer)
{
    auto& w = Make();
    w.DoCommand(CMD_START_DUAL, 5000);
    w.Feed(Record(810, 810, 1, 1610, 1610, 1));
    EXPECT_EQ(Mouse(), (Log{"move 281,211", "ldown"}));
    EXPECT_EQ(Host(), (Log{"open dual 5000", "dual 1 753,564", "dual 0 753,564"}));
    w.DoCommand(CMD_START_DUAL, 5001);
    EXPECT_EQ(Host(), (Log{"dual 2 753,564", "open dual 5001"}));
    w.Feed(Record(1610, 1610, 1, 810, 810, 1));
    EXPECT_EQ(Mouse(), Log{"move 281,211"});
    EXPECT_EQ(Host(), (Log{"dual 1 753,564", "dual 0 753,564"}));
}

// Whatever the pens did and whenever the mode changed, once every pen has lifted no pointer is
// pressed, and the next stroke of each pointer presses it again. Camera 1200 is the middle of the
// screen (512), 1150 and 1250 lie left and right of the band 3 pixels either side of it (482,
// 541); 810 and 1610 are far left and far right (281, 753).
TEST_F(NyBoard, EveryPenLiftedLetsGoOfEveryPointer)
{
    const Step dual{CMD_START_DUAL, 5000, {}}, split{CMD_START_DUAL_SPLIT, 5000, {}};
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Log desktop;  // presses and releases of X button 1
        Log remote;   // of the remote pointer
    } cases[] = {
        {"dual: the desktop pointer's pen lifts first",
         {dual, Rec(Two(810, 1610)), Rec(One(1610)), Rec(One(1612)), Rec(kNone)},
         {"ldown", "lup"},
         {"press", "release"}},
        {"dual: one pen steps beyond the tracker's gate",
         {dual, Rec(One(810)), Rec(One(1610)), Rec(One(1612)), Rec(kNone)},
         {"ldown", "lup", "ldown", "lup"},
         {}},
        {"split: a pen glides from the left into the band and lifts there; a new left stroke",
         {split, Rec(One(1150)), Rec(One(1200)), Rec(One(1200)), Rec(kNone), Rec(One(810)), Rec(kNone)},
         {"ldown", "lup", "ldown", "lup"},
         {}},
        {"split: a pen glides from the right into the band and lifts there; a new right stroke",
         {split, Rec(One(1250)), Rec(One(1200)), Rec(One(1200)), Rec(kNone), Rec(One(1610)), Rec(kNone)},
         {},
         {"press", "release", "press", "release"}},
        {"split: the line moves onto a held pen",
         {split, Rec(One(1150)), Rec(One(1150)), {CMD_WORK_RECT, 482, {}}, Rec(One(1150)), Rec(kNone)},
         {"ldown", "lup"},
         {}},
        {"split begins while a stroke lies in the band; it lifts there",
         {Rec(One(1200)), Rec(One(1200)), split, Rec(One(1200)), Rec(kNone)},
         {"ldown", "lup"},
         {}},
        {"split begins while a stroke lies in the band; it crosses the line",
         {Rec(One(1200)), Rec(One(1200)), split, Rec(One(1250)), Rec(One(1260)), Rec(kNone)},
         {"ldown", "lup"},
         {"press", "release"}},
        {"dual becomes split while the remote pointer's pen lies in the band; it lifts there",
         {dual, Rec(Two(810, 1200)), Rec(Two(810, 1200)), split, Rec(Two(810, 1200)), Rec(One(810)), Rec(kNone)},
         {"ldown", "lup"},
         {"press", "release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        Log desktop, remote;
        for (const Step& step : c.steps) {
            ASSERT_NO_FATAL_FAILURE(Play(step));
            for (const std::string& m : Mouse())
                if (m == "ldown" || m == "lup") desktop.push_back(m);
            for (const std::string& h : Host()) {
                if (h.rfind("dual 0 ", 0) == 0) remote.push_back("press");
                if (h.rfind("dual 2 ", 0) == 0) remote.push_back("release");
            }
        }
        EXPECT_EQ(desktop, c.desktop);
        EXPECT_EQ(remote, c.remote);
    }
}

// A pressed stroke follows the pen that pressed it, whatever order the camera lists the spots in,
// and lets go where that pen goes; only then does the other spot press, with a press of its own.
// Camera 810 and 1610 are screen x 281 and 753: a move while the button is down from one to the
// other is the stroke jumping to the other pen.
TEST_F(NyBoard, APressedStrokeFollowsItsOwnPen)
{
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Log desktop;  // presses and releases of X button 1
    } cases[] = {
        {"single mode: a second spot appears, listed first, then the order changes",
         {Rec(One(810)), Rec(One(812)), Rec(Two(1610, 814)), Rec(Two(816, 1610)), Rec(Two(1610, 818)),
          Rec(One(1610)), Rec(One(1612)), Rec(kNone)},
         {"ldown", "lup", "ldown", "lup"}},
        {"dual mode ends with both pens down; the remote pen is listed first from then on",
         {{CMD_START_DUAL, 5000, {}}, Rec(Two(810, 1610)), {CMD_SHUTDOWN_DUAL, 0, {}}, Rec(Two(1610, 812)),
          Rec(Two(1612, 814)), Rec(One(1612)), Rec(kNone)},
         {"ldown", "lup", "ldown", "lup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        Log desktop;
        bool pressed = false;
        int lastX = -1;
        for (const Step& step : c.steps) {
            ASSERT_NO_FATAL_FAILURE(Play(step));
            for (const std::string& m : Mouse()) {
                if (m == "ldown" || m == "lup") {
                    desktop.push_back(m);
                    pressed = m == "ldown";
                } else if (m.rfind("move ", 0) == 0) {
                    const int x = std::stoi(m.substr(5));
                    EXPECT_FALSE(pressed && std::abs(x - lastX) > 100) << "a drag from " << lastX << " to " << x;
                    lastX = x;
                }
            }
        }
        EXPECT_EQ(desktop, c.desktop);
    }
}

// The tracker sees every record that carries pens, also one that a soft key or a capture takes:
// a pen that is gone meanwhile ends its stroke there, and a stroke after it starts afresh, never
// going on from a point before it. Camera (810, 810) is screen (281, 211), 840 and 830 are x 299
// and 293; the key lies at camera (1800, 1800), screen (865, 648).
TEST_F(NyBoard, TracksEndWithARecordAKeyOrACaptureTakes)
{
    StoreSideKeys({{0, {865, 648}}, {26, {-100000, -100000}}, {27, {-100000, -99550}}});
    const Bytes withKey = Record(810, 810, 1, 1800, 1800, 1), keyOnly = Record(1800, 1800, 1);
    struct Case {
        const char* what;
        std::vector<Step> steps;  // after the first pen's press at (810, 810)
        Log mouse;
    } cases[] = {
        {"pen 1 lifts while pen 2 rests on a key, then touches again near where it lifted",
         {Rec(withKey), Rec(keyOnly), Rec(Down(840, 810))},
         {"lup", "move 299,211", "ldown"}},
        {"a capture takes the pen, which touches again after it",
         {{CMD_ORIENT, 9, {}}, Rec(Down(810, 810)), {CMD_END_CAPTURE, 0, {}}, Rec(Down(830, 810))},
         {"lup", "move 293,211", "ldown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        work->Feed(Down(810, 810));
        EXPECT_EQ(Mouse(), (Log{"move 281,211", "ldown"}));
        for (const Step& step : c.steps) ASSERT_NO_FATAL_FAILURE(Play(step));
        EXPECT_EQ(Mouse(), c.mouse);
    }
}

TEST_F(NyBoard, PenButtons)
{
    struct Case {
        const char* what;
        int isDefault, front, back;
        int s1, s2;
        Log host;
    } cases[] = {
        // The default words go out at the press, the others when the double-press window ends.
        {"state 8 with 9 is the front button", 1, 0, 0, 8, 9, {"udp elfc", "event 3"}},
        {"the back button", 1, 0, 0, 9, 0, {"udp elbc", "event 3"}},
        {"own words loaded at start: front", 0, 6, 4, 8, 8, {"event 3", "udp earh"}},
        {"own words loaded at start: back", 0, 6, 4, 9, 9, {"event 3", "udp moue"}},
        {"an index beyond the table at start: no words", 0, 11, 4, 8, 8, {"event 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetConfigInt("GAPANSET", "Is_Default", c.isDefault);
        SetConfigInt("GAPANSET", "FRONT", c.front);
        SetConfigInt("GAPANSET", "BACK", c.back);
        auto& w = Make();
        w.Feed(Record(0, 0, c.s1, 0, 0, c.s2));
        w.Feed(Record(0, 0, c.s1, 0, 0, c.s2));  // the same press: nothing more
        WindowEnds();
        EXPECT_EQ(Host(), c.host);
        EXPECT_EQ(w.KeyDone(), 1);
    }
}

TEST_F(NyBoard, FrontButtonClicksAtTheLastPoint)
{
    auto& w = Make();
    w.Feed(Down(810, 810));
    w.Feed(Released(810, 810));
    Mouse();
    w.Feed(Record(0, 0, 8, 0, 0, 8));
    EXPECT_EQ(Mouse(), (Log{"ldown", "lup"}));
    EXPECT_EQ(w.ScreenX(), 281);
    EXPECT_EQ(w.ScreenY(), 211);
}

// The camera watches the calibrated area with its margin, the whole frame during a capture.
TEST_F(NyBoard, WorkRectangleFollowsTheMode)
{
    auto& w = Make();
    EXPECT_TRUE(w.DoCommand(CMD_ORIENT, 9));
    EXPECT_TRUE(w.DoCommand(CMD_END_CAPTURE, 1));
    EXPECT_EQ(w.GetMode(), MODE_ORIENT) << "another argument ends nothing";
    EXPECT_TRUE(w.DoCommand(CMD_END_CAPTURE, 0));
    EXPECT_TRUE(w.DoCommand(CMD_SIDEKEY_PLACE, 14));
    EXPECT_TRUE(w.DoCommand(CMD_END_CAPTURE, 0));
    // Camera 400..2000 on both axes: margins of 160 in x and 173.9 in y.
    const std::vector<int> area = {216, 24, 23, 217}, frame = {320, 0, 0, 240};
    EXPECT_EQ(*workRects, (std::vector<std::vector<int>>{frame, area, frame, area}));
    EXPECT_EQ(w.GetMode(), MODE_NORMAL);
}

TEST_F(NyBoard, DualCommands)
{
    auto& w = Make();
    struct Step {
        int cmd, arg;
        bool dual, split;
        int mid;
        Log host;
    } steps[] = {
        {CMD_START_DUAL, 5001, true, false, -1, {"open dual 5001"}},
        {CMD_WORK_RECT, 300, true, false, 300, {}},
        {CMD_START_DUAL_SPLIT, 5002, true, true, 300, {"open dual 5002"}},
        {CMD_SHUTDOWN_DUAL, 0, false, false, -1, {"close dual"}},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(w.DoCommand(s.cmd, s.arg));
        EXPECT_EQ(w.IsDual(), s.dual);
        EXPECT_EQ(w.IsSplit(), s.split);
        EXPECT_EQ(w.Mid(), s.mid);
        EXPECT_EQ(Host(), s.host);
    }
    EXPECT_FALSE(w.DoCommand(CMD_DRIVERSET, 0));
}

// Calibration from records: camera points are the samples; the last target moves the pointer,
// reloads the maps, watches the new area, and drops the rest of the touch on the target, so that
// it presses nothing.
TEST_F(NyBoard, CalibrationCaptureFromRecords)
{
    SetConfigInt("Constants", "ORIENT_RECV_DATA_SIZE", 3);
    auto& w = Make();
    ASSERT_TRUE(w.DoCommand(CMD_ORIENT, 9));
    // Targets of 1024 x 768 seen at camera 500, 1600, 2700 and 300, 1200, 2100.
    const int xs[3] = {500, 1600, 2700}, ys[3] = {300, 1200, 2100};
    for (int k = 0; k < 9; ++k) {
        const int x = xs[k / 3], y = ys[k % 3];
        const int samples = k == 8 ? 11 : 12;  // 8 skipped, 3 kept, one completes
        for (int s = 0; s < samples; ++s) w.Feed(Down(x, y));
        if (k < 8) w.Feed(Released(x, y));
    }
    // The last sample; the rest of its touch waits in the queue.
    queue->push_back(Down(2700, 2100));
    queue->push_back(Down(2700, 2100));
    queue->push_back(Released(2700, 2100));
    queue->push_back(Down(810, 810));
    testing::internal::CaptureStdout();
    w.Feed(Down(2700, 2100));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(host.Count("notice fin"), 9);
    EXPECT_EQ(w.GetMode(), MODE_NORMAL);
    EXPECT_EQ(queue->size(), 1u) << "drained up to the record without a down point";
    const Log moved = Mouse();
    ASSERT_EQ(moved.size(), 1u) << "moved to the last target, nothing pressed";
    EXPECT_EQ(moved[0].compare(0, 5, "move "), 0);
    EXPECT_EQ(workRects->back(), (std::vector<int>{292, 28, 10, 230}));

    // The new calibration is in use: camera (1000, 700) lies between the first targets.
    w.Feed(Down(1000, 700));
    EXPECT_EQ(Mouse(), (Log{"move 254,187", "ldown"}));
    CConfigXML cfg;
    ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
    int dotNum = 0;
    cfg.QueryInt("QVBoardWorkNY", "coordinate", "dotNum", &dotNum, 0);
    cfg.Close();
    EXPECT_EQ(dotNum, 9);
}

}  // namespace

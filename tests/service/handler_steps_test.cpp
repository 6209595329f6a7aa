// The steps the families share, run with each family's row of the board-type table: the end of
// a capture, the operation that drives the first pointer, the pen buttons.
#include <memory>

#include "handler_fixture.h"

namespace {

using namespace handlertest;

const auto* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// A handler of any family made of the shared steps alone: byte 2 of a report is its data type,
// bytes 3-4 and 5-6 its point (big-endian); every report passes the check.
class StepsWork : public CQVBoardWorkBase {
public:
    explicit StepsWork(const BoardFamily& row) : CQVBoardWorkBase(row) {}
    bool CheckData() override { return true; }
    bool ParseData() override
    {
        m_devX = (m_pData[3] << 8) | m_pData[4];
        m_devY = (m_pData[5] << 8) | m_pData[6];
        return true;
    }
    int GetDataType() override { return m_pData[2] < DATA_OTHER ? m_pData[2] : int(DATA_OTHER); }
    void OnPenDown() override
    {
        if (m_mode == MODE_NORMAL) {
            SideKeyOrPress();
        } else if (m_mode == MODE_ORIENT || m_mode == MODE_SIDEKEY) {
            CaptureSample(DevXInt(), DevYInt());
        }
    }
    void OnPenUp() override { ReleaseTouch(); }
    void OnFrontKey() override { FrontButton(); }
    void OnBackKey() override { BackButton(); }
};

Bytes Report(int length, uint8_t type, int x, int y, uint8_t head = 0xEE)
{
    Bytes r(length, 0);
    r[0] = head;
    r[2] = type;
    r[3] = uint8_t(x >> 8);
    r[4] = uint8_t(x);
    r[5] = uint8_t(y >> 8);
    r[6] = uint8_t(y);
    return r;
}

// Calibration points on their own targets: board points are screen pixels.
void StoreIdentityCalibration(const char* section)
{
    CConfigXML cfg;
    ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
    DoublePair dots[9];
    const double xs[3] = {40, 512, 983}, ys[3] = {30, 384, 737};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dots[i * 3 + j] = {xs[i], ys[j]};
    ASSERT_TRUE(cfg.SetInt(section, "coordinate", "dotNum", 9));
    ASSERT_TRUE(cfg.SetDoublePairList(section, "coordinate", "dot", 9, dots));
    ASSERT_TRUE(cfg.Save());
    cfg.Close();
}

class StepsTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override
    {
        unsetenv("DISPLAY");
        SetScreenSizeOverride(1024, 768);
        g_bAppConnected = false;
        g_bInBoardFrm = false;
    }
    void TearDown() override
    {
        work.reset();
        SetScreenSizeOverride(0, 0);
        g_bAppConnected = false;
        g_bInBoardFrm = false;
    }
    Probe<StepsWork>& Make(int boardType)
    {
        work.reset();
        const BoardFamily& row = *BoardFamilyOf(boardType);
        StoreIdentityCalibration(row.TypeName());
        SetConfigInt(row.TypeName(), "Constants", "ORIENT_RECV_DATA_SIZE", 3);
        work.reset(new Probe<StepsWork>(row));
        dev = new QueueDevice(boardType, false);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(work->Init(dev));
        testing::internal::GetCapturedStdout();
        host.Clear();
        return *work;
    }
    Log Host()
    {
        Log l = host.Calls();
        host.Clear();
        return l;
    }

    qvtest::RecordingHost host;
    HookClock clock;
    std::unique_ptr<Probe<StepsWork>> work;
    QueueDevice* dev = nullptr;
};

// The end of a capture in each family: what is printed, how long it pauses, what rest of the
// touch it reads and drops, and what follows new key positions.
TEST_F(StepsTest, CaptureEndFollowsTheFamily)
{
    struct Case {
        int type;
        bool printsDone;
        int pausedMs;
        bool drains;
        int sizeLines;  // "......SIDEKEY_POINT_SIZE=" lines after a side-key placement
    } cases[] = {
        {0, true, 1000, true, 0},   {2, true, 1000, true, 0},   {4, false, 1000, true, 0},
        {7, false, 1000, true, 0},  {10, true, 3000, false, 2}, {12, true, 1000, true, 0},
        {13, false, 0, false, 1},   {16, true, 3000, false, 0},
    };
    for (const Case& c : cases) {
        for (int cmd : {CMD_ORIENT, CMD_SIDEKEY_PLACE}) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " command " << cmd);
            Probe<StepsWork>& w = Make(c.type);
            const BoardFamily& row = w.Family();
            ASSERT_TRUE(w.DoCommand(cmd, 1));
            const int samples = row.capture.skip + 3;  // skipped and kept; the next one completes
            for (int i = 0; i < samples; ++i) w.Feed(Report(row.reportLength, DATA_PEN_DOWN, 300, 200));
            // The rest of the touch: three reports with the family's pen-down codes, then another.
            for (int i = 0; i < 3; ++i) {
                Bytes rest = Report(row.reportLength, DATA_PEN_DOWN, 300, 200);
                if (row.capture.drainOffset >= 0)
                    rest[row.capture.drainOffset] = row.capture.drainCodes[i % row.capture.drainCodeCount];
                dev->queue->push_back(rest);
            }
            dev->queue->push_back(Report(row.reportLength, DATA_PEN_UP, 300, 200));
            w.mouse->Take();
            clock.slept = 0;
            *dev->reads = 0;
            testing::internal::CaptureStdout();
            w.Feed(Report(row.reportLength, DATA_PEN_DOWN, 300, 200));
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(out.find("....return true\n") != std::string::npos, c.printsDone) << out;
            EXPECT_EQ(clock.slept, c.pausedMs);
            EXPECT_EQ(*dev->reads, c.drains ? 4 : 0);
            EXPECT_EQ(w.mouse->Take(), Log{"move 300,200"}) << "the pointer goes to the last sample";
            EXPECT_EQ(w.GetMode(), MODE_NORMAL);
            size_t lines = 0;
            for (size_t at = out.find("......SIDEKEY_POINT_SIZE="); at != std::string::npos;
                 at = out.find("......SIDEKEY_POINT_SIZE=", at + 1))
                ++lines;
            EXPECT_EQ(lines, cmd == CMD_SIDEKEY_PLACE ? size_t(c.sizeLines) : 0u) << out;
        }
    }
}

// The operation that drives the first pointer: a drag of four samples moves the pointer as the
// family's filter has it (plain weights 1 and 0 here), and the release ends it.
TEST_F(StepsTest, FirstPointerOperationFollowsTheFamily)
{
    struct Case {
        int type;
        Log drag;
    } cases[] = {
        {0, {"move 100,100", "ldown", "move 200,100", "move 300,100", "move 400,100", "lup"}},
        {4, {"move 100,100", "ldown", "move 200,100", "move 220,100", "move 238,100", "lup"}},
        {7, {"move 100,100", "ldown", "move 200,100", "move 300,100", "move 350,100", "lup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Probe<StepsWork>& w = Make(c.type);
        const int len = w.Family().reportLength;
        testing::internal::CaptureStdout();
        for (int x : {100, 200, 300, 400}) w.Feed(Report(len, DATA_PEN_DOWN, x, 100));
        w.Feed(Report(len, DATA_PEN_UP, 400, 100));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(w.mouse->Take(), c.drag);
    }
}

// The pen buttons of the three kinds of pen: GA/GAPD (first pen only, the side-key window),
// HE (the pointer moves first; the front button's own word at every press), the camera pen (the
// click where the pointer last was).
TEST_F(StepsTest, PenButtonsFollowTheFamily)
{
    struct Case {
        int type;
        Log frontHost, frontMouse;
        bool frontConverts;
        Log secondFrontHost;  // a second press within the window, after a pen-up
        Log backHost, backMouse;
    } cases[] = {
        {1,
         {"udp elfc", "event 3", "udp bard"}, {"ldown", "lup"}, true,
         {"udp elfd", "udp bard"},
         {"udp bard", "udp elbc", "event 3"}, {}},
        {12,
         {"udp elfc", "udp bard"}, {"move 512,384", "ldown", "lup"}, true,
         {"udp elfc", "udp bard"},
         {"udp bard", "udp elbc", "event 3"}, {"move 512,384"}},
        {13,
         {"udp elfc", "event 3", "udp bard"}, {"ldown", "lup"}, false,
         {"udp elfd", "udp bard"},
         {"udp bard", "udp elbc", "event 3"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Probe<StepsWork>& w = Make(c.type);
        const int len = w.Family().reportLength;
        g_bAppConnected = true;
        for (int i = 0; i < 3; ++i) w.Feed(Report(len, DATA_FRONT_KEY, 512, 384));
        EXPECT_EQ(Host(), c.frontHost) << "once per press";
        EXPECT_EQ(w.mouse->Take(), c.frontMouse);
        EXPECT_EQ(w.ScreenX(), c.frontConverts ? 512 : 0);
        w.Feed(Report(len, DATA_PEN_UP, 512, 384));
        w.mouse->Take();
        clock.AdvanceMs(100);
        w.Feed(Report(len, DATA_FRONT_KEY, 512, 384));
        EXPECT_EQ(Host(), c.secondFrontHost);
        w.Feed(Report(len, DATA_PEN_UP, 512, 384));
        clock.AdvanceMs(QV_SIDEKEY_WINDOW_MS);
        w.DoTimerAction(TIMER_SIDEKEY);
        Host();
        w.mouse->Take();

        for (int i = 0; i < 3; ++i) w.Feed(Report(len, DATA_BACK_KEY, 512, 384));
        EXPECT_EQ(Host(), c.backHost);
        EXPECT_EQ(w.mouse->Take(), c.backMouse);
        w.Feed(Report(len, DATA_PEN_UP, 512, 384));

        // A GA/GAPD button of the second pen's header does nothing; the others have no header.
        w.mouse->Take();
        Host();
        w.Feed(Report(len, DATA_FRONT_KEY, 512, 384, 0xAA));
        EXPECT_EQ(Host().empty(), c.type == 1);
    }
}

// A handler given a context of its own talks to that host and reads and writes those flags, not
// the process's.
TEST_F(StepsTest, AContextOfItsOwn)
{
    Probe<StepsWork>& w = Make(1);
    qvtest::RecordingHost own;  // installs itself as the process's host: put the test's back
    SetWorkHost(&host);
    std::atomic<bool> connected{true}, inFrame{true};
    w.SetContext(WorkContext{&own, &connected, &inFrame});
    g_bInBoardFrm = true;
    w.Feed(Report(8, DATA_FRONT_KEY, 512, 384));
    EXPECT_EQ(own.Calls(), Log{"udp bard"});
    EXPECT_FALSE(inFrame) << "cleared by the press";
    EXPECT_TRUE(g_bInBoardFrm);
    EXPECT_EQ(w.mouse->Take(), (Log{"ldown", "lup"}));
}

}  // namespace

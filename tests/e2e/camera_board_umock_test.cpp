// The camera light-pen board worked by the service's test link: the emulated camera (umockdev,
// 90 frames a second) shows pen spots, the service's detection, tracker, projective converter and
// XTest output move the pointer of a private X server, a silent whiteboard application gets the
// link's words over UDP, and a tool calibrates the board over IPC.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "../tools/common/wxipc_wire.h"
#include "CamerSetConfig.h"
#include "CameraEmulator.h"
#include "ConfigXML.h"
#include "FakeWhiteboard.h"
#include "SyntheticFrames.h"
#include "qvtest.h"
#include "service_e2e.h"
#include "timescale.h"

using namespace std::chrono;

namespace {

const char* const kSection = "QVBoardWorkNY";
const int kIpcPort = 4869;

using Frames = std::vector<qvcam::Bytes>;

qvcam::Bytes Dark() { return qvcam::ToYuyv(qvcam::Scene()); }
// A pen spot centred at camera pixel (x, y).
qvcam::Bytes Pen(int x, int y) { return qvcam::ToYuyv(qvcam::Spot(x - 1, y - 1)); }

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

Frames Repeat(const qvcam::Bytes& frame, int n) { return Frames(static_cast<size_t>(n), frame); }
Frames operator+(Frames a, const Frames& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Frames Blinks(const std::vector<int>& runs, int x, int y)
{
    Frames f;
    for (const qvcam::Scene& s : qvcam::BlinkRuns(runs, qvcam::Spot(x - 1, y - 1))) f.push_back(qvcam::ToYuyv(s));
    return f;
}

// The configuration: a 3 x 3 calibration seen at camera x 1000/1600/2200 and y 800/1200/1600, no
// long-press right click, 10 samples a target, and a short exposure calibration.
bool Configure(const std::string& config)
{
    CConfigXML cfg;
    if (!cfg.Open(config.c_str())) return false;
    DoublePair dots[9];
    const double xs[3] = {1000, 1600, 2200}, ys[3] = {800, 1200, 1600};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dots[i * 3 + j] = {xs[i], ys[j]};
    const bool ok = cfg.SetInt(kSection, "coordinate", "dotNum", 9) &&
                    cfg.SetDoublePairList(kSection, "coordinate", "dot", 9, dots) &&
                    cfg.SetInt(kSection, "Constants", "LIMIT_COUNT", 0) &&
                    cfg.SetInt(kSection, "Constants", "ORIENT_RECV_DATA_SIZE", 10) && cfg.Save();
    cfg.Close();
    if (!ok) return false;
    qvtest::WriteFile(config, qvcam::WithCamerSet(qvtest::ReadFile(config), "ExpCount", "25"));
    return true;
}

// The service's test link with the camera board's section prepared; TearDown expects it still
// running and a clean end.
class CameraBoard : public servicee2e::ServiceTest<::testing::Test> {
protected:
    // Waits until X button 1 is up; the time it was first seen up, or the clock's zero when it
    // stayed down.
    steady_clock::time_point WaitButtonUp(milliseconds timeout)
    {
        const auto end = steady_clock::now() + qvtest::Scaled(timeout);
        while (steady_clock::now() < end) {
            const auto seen = steady_clock::now();
            if (!watch->ButtonDown(1)) return seen;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return steady_clock::time_point();
    }
};

long Ms(steady_clock::duration d) { return static_cast<long>(duration_cast<milliseconds>(d).count()); }

TEST_F(CameraBoard, PenSpotsDriveThePointerAndCalibrateTheBoard)
{
    StartService(QV_TEST_SERVICE_E2E, Configure);
    if (!Ready()) return;

    qvboards::Camera camera(*tb);
    camera.SetScript({Dark()}, 11, true);
    ASSERT_TRUE(camera.Plug());
    // Announced half a second after the plug (the notifier's pause); a loaded machine gets three.
    const int connect = peer->WaitFor("#QV@Connect@StyleNY", milliseconds(3000));
    ASSERT_GE(connect, 0) << service.Output();
    std::printf("plugged to Connect: %ld ms\n",
                static_cast<long>(duration_cast<milliseconds>(peer->Received()[static_cast<size_t>(connect)].time -
                                                              camera.PlugTime())
                                      .count()));
    std::vector<std::string> opened;
    for (const auto& r : camera.Requests()) {
        opened.push_back(qvboards::V4l2RequestName(r.request));
        if (r.request == VIDIOC_STREAMON) break;
    }
    EXPECT_EQ(opened, qvboards::V4l2OpenSequence());

    // The detection's calibration: picture settings, then the exposure down to the working one.
    using Controls = std::vector<std::pair<uint32_t, int32_t>>;
    ASSERT_TRUE(qvtest::WaitUntil([&] { return camera.Controls().size() >= 5 && camera.FramesServed() > 40; },
                                  milliseconds(10000)))
        << service.Output();
    const Controls controls = camera.Controls();
    EXPECT_EQ(Controls(controls.begin(), controls.begin() + 5),
              (Controls{{V4L2_CID_BRIGHTNESS, 60},
                        {V4L2_CID_CONTRAST, 85},
                        {V4L2_CID_GAIN, 100},
                        {V4L2_CID_EXPOSURE_ABSOLUTE, 156},
                        {V4L2_CID_EXPOSURE_ABSOLUTE, 78}}));

    // A pen inside the calibrated area presses at its converted point; taken away, it lets go.
    camera.SetScript({Pen(131, 101)}, 11, true);
    EXPECT_TRUE(watch->WaitAt(283, 215, 1, milliseconds(3000))) << service.Output();
    camera.SetScript({Dark()}, 11, true);
    EXPECT_TRUE(watch->WaitAt(283, 215, 0, milliseconds(3000)));
    watch->Drain();
    const int pressesBefore = watch->Presses(1);

    // Outside the camera's work rectangle nothing is seen.
    int served = camera.FramesServed();
    camera.SetScript(Repeat(Pen(101, 51), 30) + Frames{Dark()}, 11, true);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return camera.FramesServed() > served + 40; }, milliseconds(5000)));
    watch->Drain();
    EXPECT_EQ(watch->Presses(1), pressesBefore);
    EXPECT_TRUE(watch->WaitAt(283, 215, 0, milliseconds(100)));
    // Dark frames well past what the detection may still hold queued: the capture below watches
    // the whole picture, where a late frame of that pen would be a target's touch.
    served = camera.FramesServed();
    camera.SetScript({Dark()}, 11, true);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return camera.FramesServed() > served + 60; }, milliseconds(5000)));

    // Calibration by the orientation tool: nine targets seen at camera x 50/160/270 and y
    // 30/120/210, column by column.
    const int updates = Count(service.Output(), "CConversionATF::Update()");
    {
        wire::WireClient tool(nullptr);
        ASSERT_TRUE(tool.Connect(kIpcPort, "Orient"));
        ASSERT_EQ(tool.StartAdvise("9"), wire::ADVISE_START);
        Frames touches;
        for (int x : {50, 160, 270})
            for (int y : {30, 120, 210}) touches = touches + Repeat(Pen(x, y), 25) + Repeat(Dark(), 8);
        served = camera.FramesServed();
        camera.SetScript(touches + Frames{Dark()}, 11, true);
        for (int k = 0; k < 9; ++k) {
            wire::Parser::Msg notice;
            ASSERT_TRUE(tool.ReadNotice(notice, 10000)) << k << service.Output();
            EXPECT_EQ(notice.data.substr(0, 3), "fin") << k;
        }
        // The rest of the last touch, and its end.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return camera.FramesServed() > served + 9 * 33 + 5; },
                                      milliseconds(10000)));
        watch->Drain();
        EXPECT_EQ(watch->Presses(1), pressesBefore) << "a capture presses nothing";
        tool.StopAdvise("9");
    }
    {
        CConfigXML cfg;
        ASSERT_TRUE(cfg.Open(config.c_str()));
        DoublePair dots[9] = {};
        EXPECT_TRUE(cfg.QueryDoublePairList(kSection, "coordinate", "dot", 9, dots));
        cfg.Close();
        const double xs[3] = {500, 1600, 2700}, ys[3] = {300, 1200, 2100};
        for (int k = 0; k < 9; ++k) {
            EXPECT_DOUBLE_EQ(dots[k].x, xs[k / 3]) << k;
            EXPECT_DOUBLE_EQ(dots[k].y, ys[k % 3]) << k;
        }
    }
    // The new calibration, and the larger area it watches, once the handler has applied it: a pen
    // held during the pause after the last target is drained with the capture's last touch.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Count(service.Output(), "CConversionATF::Update()") >= updates + 1; },
                                  milliseconds(10000)))
        << service.Output();
    served = camera.FramesServed();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return camera.FramesServed() > served + 10; }, milliseconds(5000)));
    camera.SetScript({Pen(101, 51)}, 11, true);
    EXPECT_TRUE(watch->WaitAt(258, 112, 1, milliseconds(3000))) << service.Output();
    // The pen stays a few frames more whenever the press showed: a lit run of one or two frames
    // is not over, and would join the first run of the blink code below.
    camera.SetScript(Repeat(Pen(101, 51), 3) + Frames{Dark()}, 11, true);
    EXPECT_TRUE(watch->WaitAt(258, 112, 0, milliseconds(3000)));

    // The pen's buttons blink their codes (runs of frames lit and dark: the long dark run twice
    // the others for the front button, four times for the back one): the front one sends its
    // word once, the back one too, with a right click when the double-press window ends.
    size_t from = peer->Received().size();
    camera.SetScript(Blinks({3, 3, 3, 6, 3}, 101, 51) + Repeat(Dark(), 30), 11, true);
    EXPECT_GE(peer->WaitFor("elfc", milliseconds(3000), from), 0) << service.Output();
    served = camera.FramesServed();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return camera.FramesServed() > served + 30; }, milliseconds(5000)));
    int fronts = 0;
    for (const std::string& t : peer->Texts()) fronts += t == "elfc";
    EXPECT_EQ(fronts, 1);

    watch->Drain();
    const int rightClicks = watch->Presses(3);
    from = peer->Received().size();
    camera.SetScript(Blinks({3, 3, 3, 12, 3}, 101, 51) + Repeat(Dark(), 30), 11, true);
    const int back = peer->WaitFor("elbc", milliseconds(3000), from);
    ASSERT_GE(back, 0) << service.Output();
    const auto sent = peer->Received()[static_cast<size_t>(back)].time;
    ASSERT_TRUE(qvtest::WaitUntil(
        [&] {
            watch->Drain();
            return watch->Presses(3) > rightClicks;
        },
        milliseconds(3000)));
    const auto delay = duration_cast<milliseconds>(steady_clock::now() - sent).count();
    EXPECT_GE(delay, 400);
    EXPECT_LE(delay, qvtest::Scaled(milliseconds(1200)).count());

    // A camera viewer takes the camera: the board goes as if unplugged, and comes back when the
    // viewer leaves.
    from = peer->Received().size();
    {
        wire::WireClient viewer(nullptr);
        ASSERT_TRUE(viewer.Connect(kIpcPort, "CAMVIEWER", 10000));
        EXPECT_GE(peer->WaitFor("#QV@DisConnect@StyleNY", milliseconds(3000), from), 0) << service.Output();
        EXPECT_TRUE(qvtest::WaitUntil(
            [&] {
                return qvboards::VideoNodeFds(service.Pid()) == 0 && qvboards::VideoNodeMappings(service.Pid()) == 0;
            },
            milliseconds(5000)));
    }
    EXPECT_GE(peer->WaitFor("#QV@Connect@StyleNY", milliseconds(5000), from), 0) << service.Output();

    // Unplugged, and plugged again.
    from = peer->Received().size();
    camera.Unplug();
    EXPECT_GE(peer->WaitFor("#QV@DisConnect@StyleNY", milliseconds(3000), from), 0) << service.Output();
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] { return qvboards::VideoNodeFds(service.Pid()) == 0 && qvboards::VideoNodeMappings(service.Pid()) == 0; },
        milliseconds(5000)));
    ASSERT_TRUE(camera.Plug());
    EXPECT_GE(peer->WaitFor("#QV@Connect@StyleNY", milliseconds(3000), from), 0) << service.Output();
}

// A camera that stops delivering frames while a pen is in view. A short gap changes nothing: the
// pen stays down until it goes. After a second without a frame the camera closes itself: the pen's
// button is let go, the application is told the board is gone, and the camera is opened again;
// once frames come again the board is announced again and a pen drives the pointer. Whether the
// dequeues only find no frame or fail outright makes no difference.
TEST_F(CameraBoard, ACameraWithoutFramesLetsGoOfThePenAndIsOpenedAgain)
{
    StartService(QV_TEST_SERVICE_E2E, Configure);
    if (!Ready()) return;

    qvboards::Camera camera(*tb);
    camera.SetScript({Dark()}, 11, true);
    ASSERT_TRUE(camera.Plug());
    ASSERT_GE(peer->WaitFor("#QV@Connect@StyleNY", milliseconds(3000)), 0) << service.Output();
    // The detection's calibration (a pen in view meanwhile would be learnt as background).
    const auto calibrated = [&] {
        const int served = camera.FramesServed();
        return qvtest::WaitUntil([&] { return camera.FramesServed() > served + 40; }, milliseconds(5000));
    };
    ASSERT_TRUE(calibrated());

    struct Case {
        const char* name;
        int err;    // what a dequeue answers meanwhile
        int ms;     // for how long
        bool lost;  // the camera closes itself
    } cases[] = {
        {"no frame for 0.7 s", EAGAIN, 700, false},
        {"no frame for 1.5 s", EAGAIN, 1500, true},
        {"failed dequeues for 1.5 s", EIO, 1500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = peer->Received().size();
        const size_t printed = service.Output().size();
        const size_t opens = camera.Count(VIDIOC_STREAMON);
        // The pen, then the gap.
        camera.SetScript(Repeat(Dark(), 10) + Repeat(Pen(131, 101), 20), 11, true);
        camera.AppendFault(c.err, c.ms);
        camera.AppendFrames({Dark()});
        ASSERT_TRUE(watch->WaitAt(283, 215, 1, milliseconds(5000))) << service.Output();
        const auto up = WaitButtonUp(milliseconds(5000));
        ASSERT_NE(up, steady_clock::time_point()) << "button 1 stayed down\n" << service.Output();
        ASSERT_TRUE(qvtest::WaitUntil([&] { return camera.LastFault().firstFrameAfter != steady_clock::time_point(); },
                                      milliseconds(5000)));
        const qvboards::Camera::FaultTimes fault = camera.LastFault();
        const std::string output = service.Output().substr(printed);

        if (!c.lost) {
            // Let go only once frames came again (the pen's spot no longer in them), and the
            // frames go on well past a second after the last one before the gap.
            EXPECT_GT(up, fault.firstFrameAfter);
            ASSERT_TRUE(calibrated());
            EXPECT_EQ(peer->WaitFor("#QV@DisConnect@StyleNY", milliseconds(0), from), -1);
            EXPECT_EQ(output.find("the camera is closed"), std::string::npos) << output;
            EXPECT_EQ(camera.Count(VIDIOC_STREAMON), opens);
            continue;
        }
        // Let go when the camera closed itself, a second after its last frame, and announced gone.
        const int gone = peer->WaitFor("#QV@DisConnect@StyleNY", milliseconds(3000), from);
        ASSERT_GE(gone, 0) << service.Output();
        const auto goneTime = peer->Received()[static_cast<size_t>(gone)].time;
        EXPECT_NE(output.find("the camera is closed"), std::string::npos) << output;
        EXPECT_LT(up, fault.firstFrameAfter) << "let go before frames came again";
        EXPECT_GE(Ms(up - fault.lastFrame), 900);
        EXPECT_LE(Ms(up - fault.lastFrame), qvtest::Scaled(milliseconds(2500)).count());
        EXPECT_LE(Ms(goneTime - fault.lastFrame), qvtest::Scaled(milliseconds(2500)).count());
        // Opened again, and announced once frames come.
        const int back = peer->WaitFor("#QV@Connect@StyleNY", milliseconds(6000), static_cast<size_t>(gone));
        ASSERT_GE(back, 0) << service.Output();
        const auto backTime = peer->Received()[static_cast<size_t>(back)].time;
        EXPECT_GT(camera.Count(VIDIOC_STREAMON), opens);
        EXPECT_GE(backTime, fault.firstFrameAfter);
        std::printf("%s: last frame to button 1 up %ld ms, to DisConnect %ld ms; end of the gap to Connect %ld ms "
                    "(first frame served to Connect %ld ms)\n",
                    c.name, Ms(up - fault.lastFrame), Ms(goneTime - fault.lastFrame),
                    Ms(backTime - fault.begun - milliseconds(c.ms)), Ms(backTime - fault.firstFrameAfter));
        // Once the detection has calibrated the reopened camera, a pen drives the pointer.
        ASSERT_TRUE(calibrated());
        camera.SetScript({Pen(160, 120)}, 11, true);
        EXPECT_TRUE(watch->WaitAt(512, 384, 1, milliseconds(3000))) << service.Output();
        camera.SetScript({Dark()}, 11, true);
        EXPECT_TRUE(watch->WaitAt(512, 384, 0, milliseconds(3000)));
    }
}

}  // namespace

// The camera device with the real V4L2 capture over a fake driver and its real detection thread:
// records from frames, the work rectangle, reads of short buffers, a read's wait for a record, and
// closing while the thread waits for a frame.
#include <gtest/gtest.h>

#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "CamerSetConfig.h"
#include "Clock.h"
#include "DeviceCam.h"
#include "FakeV4l2.h"
#include "SyntheticFrames.h"
#include "cameraV4L2.h"
#include "qvtest.h"

using namespace std::chrono;
using qvcam::Bytes;
using qvcam::FakeV4l2;
using qvcam::Scene;

namespace {

char g_path[] = "/dev/video0";

DeviceInfo CameraInfo(bool withPath = true)
{
    DeviceInfo info = {};
    info.vendorId = 0x1314;
    info.productId = 0xF013;
    info.kind = DEVICE_KIND_CAMERA;
    info.path = withPath ? g_path : nullptr;
    info.boardType = 13;
    return info;
}

// The camera device over the fake driver.
class FakeDriverCam : public CDeviceCam {
public:
    FakeDriverCam(FakeV4l2* driver, bool withPath = true) : CDeviceCam(CameraInfo(withPath)), m_driver(driver) {}

protected:
    CCameraBase* CreateCamera() override { return new CameraV4L2(m_driver); }

private:
    FakeV4l2* m_driver;
};

// Pauses of 500 ms and more last a fiftieth.
class ShortPauseClock : public CClock {
public:
    void SleepMs(int ms) override { CClock::SleepMs(ms >= 500 ? ms / 50 : ms); }
};

struct Record {
    int x1, y1, state1, x2, y2, state2;
};

class DeviceCamTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetClock(nullptr);
        wxUninitialize();
    }

    void SetUp() override
    {
        ASSERT_TRUE(wxInitialize());
        // A short calibration: detection from the 27th frame on.
        install.SetConfig(qvcam::WithCamerSet(install.Config(), "ExpCount", "25"));
    }
    // Dark frames while the detection calibrates, then the scene.
    static std::vector<Bytes> AfterCalibration(const Scene& s)
    {
        std::vector<Bytes> frames(30, qvcam::ToYuyv(Scene()));
        frames.push_back(qvcam::ToYuyv(s));
        return frames;
    }
    // Reads until a record satisfies want; false after the time-out.
    static bool ReadUntil(CDeviceBase& dev, const std::function<bool(const Record&)>& want, Record* got,
                          milliseconds timeout = milliseconds(30000))
    {
        return qvtest::WaitUntil(
            [&] {
                uint8_t buf[24];
                // A read waits for the next record: a steady stream is taken a batch at a time.
                for (int n = 0; n < 100 && dev.Read(buf, 24) == 24; ++n) {
                    std::memcpy(got, buf, sizeof *got);
                    if (want(*got)) return true;
                }
                return false;
            },
            timeout);
    }

    qvtest::TempInstall install;  // the detection reads its settings from here
};

}  // namespace

TEST_F(DeviceCamTest, ASpotInTheCameraPictureComesOutAsATrackedPoint)
{
    FakeV4l2 driver;
    driver.SetFrames(AfterCalibration(Scene().Add(100, 50, 102, 52)));
    FakeDriverCam dev(&driver);
    ASSERT_TRUE(dev.Open());
    ASSERT_TRUE(dev.Configure());
    ASSERT_TRUE(dev.IdentifyBoard());
    EXPECT_EQ(dev.BoardType(), 13);
    EXPECT_FALSE(dev.HasHandKeys());
    EXPECT_EQ(driver.AskedWidth(), 320u);
    EXPECT_EQ(driver.AskedFps(), 90u);
    Record r;
    ASSERT_TRUE(ReadUntil(dev, [](const Record& r) { return r.state1 == 1; }, &r));
    EXPECT_EQ(r.x1, 1010);
    EXPECT_EQ(r.y1, 510);
    EXPECT_EQ(r.state2, 0);
    // The calibration set the controls: brightness, contrast, gain, then the exposures.
    const auto controls = driver.SetControls();
    ASSERT_GE(controls.size(), 5u);
    EXPECT_EQ(controls[0], (std::pair<uint32_t, int32_t>{V4L2_CID_BRIGHTNESS, 60}));
    EXPECT_EQ(controls[3], (std::pair<uint32_t, int32_t>{V4L2_CID_EXPOSURE_ABSOLUTE, 156}));
    EXPECT_EQ(controls[4], (std::pair<uint32_t, int32_t>{V4L2_CID_EXPOSURE_ABSOLUTE, 78}));

    dev.Close();
    EXPECT_FALSE(driver.Streaming());
    EXPECT_EQ(driver.OpenFds(), 0);
    EXPECT_EQ(driver.Mappings(), 0);
    uint8_t buf[24];
    EXPECT_EQ(dev.Read(buf, 24), 0);  // closed: nothing to read
}

TEST_F(DeviceCamTest, TheWorkRectangleLimitsTheSearch)
{
    FakeV4l2 driver;
    driver.SetFrames(AfterCalibration(Scene().Add(59, 59, 61, 61).Add(149, 99, 151, 101)));
    FakeDriverCam dev(&driver);
    ASSERT_TRUE(dev.Open());
    dev.SetWorkRect(200, 100, 50, 150);
    Record r;
    ASSERT_TRUE(ReadUntil(dev, [](const Record& r) { return r.state1 == 1; }, &r));
    EXPECT_EQ(r.x1, 1500);
    EXPECT_EQ(r.y1, 1000);
    EXPECT_EQ(r.state2, 0);
    // The full frame shows both.
    dev.SetWorkRect(320, 0, 0, 240);
    ASSERT_TRUE(ReadUntil(dev, [](const Record& r) { return r.state1 == 1 && r.state2 == 1; }, &r));
    // Track A keeps the spot it had; B takes the other.
    EXPECT_EQ(r.x1, 1500);
    EXPECT_EQ(r.x2, 600);
    EXPECT_EQ(r.y2, 600);
}

TEST_F(DeviceCamTest, ReadsNeedAWholeRecordAndWritesDoNothing)
{
    FakeV4l2 driver;
    driver.SetFrames(AfterCalibration(qvcam::Spot(100, 50)));
    FakeDriverCam dev(&driver);
    ASSERT_TRUE(dev.Open());
    ASSERT_TRUE(qvtest::WaitUntil([&] { return driver.FramesServed() > 35; }, milliseconds(30000)));
    uint8_t buf[24];
    std::memset(buf, 0xA5, sizeof buf);
    EXPECT_EQ(dev.Read(buf, 8), -1);
    EXPECT_EQ(dev.Read(buf, 23), -1);
    for (uint8_t b : buf) EXPECT_EQ(b, 0xA5);  // nothing written
    EXPECT_EQ(dev.Read(nullptr, 24), -1);
    EXPECT_EQ(dev.Read(buf, 24), 24);
    const uint8_t data[8] = {0xCE};
    EXPECT_EQ(dev.Write(data, 8), 0);
    EXPECT_EQ(dev.SendStartCommand(), 0);
    EXPECT_EQ(driver.SetControls().size(), 5u);  // the calibration's only
}

TEST_F(DeviceCamTest, WithoutAPathNothingIsOpened)
{
    FakeV4l2 driver;
    FakeDriverCam dev(&driver, false);
    ASSERT_TRUE(dev.Open());
    EXPECT_EQ(driver.OpenFds(), 0);
    uint8_t buf[24];
    EXPECT_EQ(dev.Read(buf, 24), 0);
    dev.SetWorkRect(10, 0, 0, 10);
    const auto t0 = steady_clock::now();
    dev.Close();
    dev.Close();  // again: nothing to delete twice, a pause each time
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 1000);
}

TEST_F(DeviceCamTest, ACameraThatDoesNotOpenLeavesNothingBehind)
{
    FakeV4l2 driver;
    driver.grantBuffers = 1;
    FakeDriverCam dev(&driver);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dev.Open());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Insufficient buffer memory on /dev/video0\n");
    EXPECT_EQ(driver.OpenFds(), 0);
    EXPECT_EQ(driver.Mappings(), 0);
    uint8_t buf[24];
    EXPECT_EQ(dev.Read(buf, 24), 0);
}

TEST_F(DeviceCamTest, ReopeningClosesTheCameraFirst)
{
    FakeV4l2 driver;
    driver.SetFrames({qvcam::ToYuyv(Scene())});
    ShortPauseClock clock;
    SetClock(&clock);
    FakeDriverCam dev(&driver);
    ASSERT_TRUE(dev.Open());
    ASSERT_TRUE(dev.Open());
    EXPECT_EQ(driver.OpenFds(), 1);
    EXPECT_EQ(driver.Mappings(), 4);
}

TEST_F(DeviceCamTest, AReadWaitingForARecordHoldsUpNeitherTheWorkRectangleNorTheEndOfReading)
{
    // Dark frames: no record comes, and a read would wait a second for one. The limits below are
    // well inside that second.
    const auto kPrompt = milliseconds(500);
    ShortPauseClock clock;
    SetClock(&clock);
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close" : "cancel");
        FakeV4l2 driver;
        driver.SetFrames({qvcam::ToYuyv(Scene())});
        FakeDriverCam dev(&driver);
        ASSERT_TRUE(dev.Open());
        int got = -2;
        std::atomic<steady_clock::rep> returned{0};
        std::thread reader([&] {
            uint8_t buf[24];
            got = dev.Read(buf, 24);
            returned = steady_clock::now().time_since_epoch().count();
        });
        std::this_thread::sleep_for(milliseconds(50));  // most likely waiting by now
        auto t0 = steady_clock::now();
        dev.SetWorkRect(200, 100, 50, 150);
        EXPECT_LT(steady_clock::now() - t0, kPrompt) << "the work rectangle waited for the read";
        t0 = steady_clock::now();
        if (byClose)
            dev.Close();
        else
            dev.CancelReads();
        reader.join();
        EXPECT_EQ(got, 0);
        EXPECT_LT(steady_clock::time_point(steady_clock::duration(returned.load())) - t0, kPrompt)
            << "the read went on waiting";
        // Later reads do not wait.
        t0 = steady_clock::now();
        uint8_t buf[24];
        EXPECT_EQ(dev.Read(buf, 24), 0);
        EXPECT_LT(steady_clock::now() - t0, kPrompt);
        if (byClose) {
            EXPECT_EQ(driver.OpenFds(), 0);
            EXPECT_EQ(driver.Mappings(), 0);
        }
    }
}

TEST_F(DeviceCamTest, CloseWaitsForTheThreadInsideAFrameWait)
{
    FakeV4l2 driver;
    driver.SetFrames({qvcam::ToYuyv(Scene())});
    driver.DelayNextPoll(700);  // the thread's first wait lasts 700 ms
    {
        FakeDriverCam dev(&driver);
        ASSERT_TRUE(dev.Open());
        ASSERT_TRUE(qvtest::WaitUntil([&] { return driver.Polls() > 0; }, milliseconds(2000)));
        const auto t0 = steady_clock::now();
        dev.Close();
        // The pause alone (500 ms) ends inside the wait; the camera went only after the thread.
        EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 600);
        EXPECT_EQ(driver.OpenFds(), 0);
        EXPECT_EQ(driver.Mappings(), 0);
    }

    // Many times, with the pause shortened and the wait outlasting it.
    ShortPauseClock clock;
    SetClock(&clock);
    for (int i = 0; i < 50; ++i) {
        driver.DelayNextPoll(15);
        FakeDriverCam dev(&driver);
        ASSERT_TRUE(dev.Open());
        std::this_thread::sleep_for(milliseconds(i % 5));
        dev.Close();
        ASSERT_EQ(driver.OpenFds(), 0);
        ASSERT_EQ(driver.Mappings(), 0);
    }
}

TEST_F(DeviceCamTest, ACameraThatClosedItselfIsReadAsLostUntilItsFramesComeAgain)
{
    FakeV4l2 driver;
    // The pen in view, then no frame at all.
    driver.SetFrames(AfterCalibration(qvcam::Spot(100, 50)), false);
    FakeDriverCam dev(&driver);
    ASSERT_TRUE(dev.Open());
    Record r;
    ASSERT_TRUE(ReadUntil(dev, [](const Record& x) { return x.state1 == 1; }, &r));
    // A second without frames: the camera closes itself, the pen is released where it was, and
    // the next read tells the loss at once.
    const int x = r.x1;
    ASSERT_TRUE(ReadUntil(dev, [](const Record& x) { return x.state1 != 1; }, &r, milliseconds(5000)));
    EXPECT_EQ(r.state1, 2);
    EXPECT_EQ(r.x1, x);
    EXPECT_EQ(driver.OpenFds(), 0);
    uint8_t buf[24];
    auto t0 = steady_clock::now();
    EXPECT_EQ(dev.Read(buf, 24), -1);
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500));

    // Frames again: the camera is opened again, and a read waiting for its return ends with it.
    driver.SetFrames({qvcam::ToYuyv(Scene())});
    t0 = steady_clock::now();
    std::vector<int> reads;
    while (reads.size() < 10 && (reads.empty() || reads.back() != 0)) reads.push_back(dev.Read(buf, 24));
    EXPECT_EQ(reads.back(), 0);
    EXPECT_LE(reads.size(), 3u) << "a lost camera's reads wait";
    EXPECT_GE(steady_clock::now() - t0, milliseconds(400)) << "the camera is opened again after a pause";
    EXPECT_EQ(driver.Calls(VIDIOC_STREAMON), 2);
    EXPECT_EQ(driver.OpenFds(), 1);
    // Calibrated anew, it sees the pen again.
    driver.SetFrames(AfterCalibration(qvcam::Spot(100, 50)));
    EXPECT_TRUE(ReadUntil(dev, [](const Record& x) { return x.state1 == 1; }, &r, milliseconds(5000)));
}

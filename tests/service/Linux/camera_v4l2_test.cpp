// The V4L2 capture over a fake driver behind its system-call seam: the open sequence and each of
// its failures (with the texts it prints, and nothing left open or mapped), frame waits, the
// dequeue of a buffer that is not ours, controls and the YUYV conversion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "FakeV4l2.h"
#include "SyntheticFrames.h"
#include "cameraV4L2.h"

using qvcam::Bytes;
using qvcam::FakeV4l2;

namespace {

const char* kPath = "/dev/video0";

struct Printed {
    std::string out, err;
};

Printed Capture(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Printed p;
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// A YUYV frame whose first pixel pair is (y0, u, y1, v), black elsewhere.
Bytes PairFrame(uint8_t y0, uint8_t u, uint8_t y1, uint8_t v)
{
    Bytes f = qvcam::ToYuyv(qvcam::Scene());
    f[0] = y0;
    f[1] = u;
    f[2] = y1;
    f[3] = v;
    return f;
}

}  // namespace

TEST(CameraV4L2, OpenFailuresPrintTheirReasonAndLeaveNothingOpen)
{
    struct Case {
        const char* name;
        std::function<void(FakeV4l2&)> setup;
        const char* path;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {"missing path", [](FakeV4l2&) {}, "/dev/video7", "", "Cannot identify '/dev/video7' :2, No such file or directory\n"},
        {"regular file", [](FakeV4l2& d) { d.isCharDevice = false; }, kPath, "", "/dev/video0 is no device\n"},
        {"not V4L2", [](FakeV4l2& d) { d.FailIoctl(VIDIOC_QUERYCAP, EINVAL); }, kPath, "",
         "/dev/video0 is no V4L2 device\n"},
        {"capability query fails", [](FakeV4l2& d) { d.FailIoctl(VIDIOC_QUERYCAP, EIO); }, kPath,
         "VIDIOC_QUERYCAP error 5, Input/output error\n", ""},
        {"no capture", [](FakeV4l2& d) { d.capabilities = V4L2_CAP_STREAMING; }, kPath, "",
         "/dev/video0 is no video capture device\n"},
        {"no streaming", [](FakeV4l2& d) { d.capabilities = V4L2_CAP_VIDEO_CAPTURE; }, kPath, "",
         "/dev/video0 does not support streaming i/o\n"},
        {"format refused", [](FakeV4l2& d) { d.FailIoctl(VIDIOC_S_FMT, EBUSY); }, kPath,
         "VIDIOC_S_FMT error 16, Device or resource busy\n", ""},
        {"160x120 granted",
         [](FakeV4l2& d) {
             d.grantWidth = 160;
             d.grantHeight = 120;
         },
         kPath, "VIDIOC_S_FMT granted 160x120 YUYV instead of 320x240 YUYV\n", ""},
        {"MJPG granted", [](FakeV4l2& d) { d.grantFormat = V4L2_PIX_FMT_MJPEG; }, kPath,
         "VIDIOC_S_FMT granted 320x240 MJPG instead of 320x240 YUYV\n", ""},
        {"frame rate refused", [](FakeV4l2& d) { d.FailIoctl(VIDIOC_S_PARM, EINVAL); }, kPath,
         "VIDIOC_S_PARM error 22, Invalid argument\n", ""},
        {"no memory mapping", [](FakeV4l2& d) { d.FailIoctl(VIDIOC_REQBUFS, EINVAL); }, kPath, "",
         "/dev/video0 does not support memory mapping\n"},
        {"1 buffer", [](FakeV4l2& d) { d.grantBuffers = 1; }, kPath, "", "Insufficient buffer memory on /dev/video0\n"},
        {"third mmap", [](FakeV4l2& d) { d.FailMmap(3); }, kPath, "mmap error 12, Cannot allocate memory\n", ""},
        {"second QBUF", [](FakeV4l2& d) { d.FailIoctl(VIDIOC_QBUF, EIO, 2); }, kPath,
         "VIDIOC_QBUF error 5, Input/output error\n", ""},
        {"STREAMON", [](FakeV4l2& d) { d.FailIoctl(VIDIOC_STREAMON, EIO); }, kPath,
         "VIDIOC_STREAMON error 5, Input/output error\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeV4l2 driver;
        c.setup(driver);
        CameraV4L2 cam(&driver);
        bool opened = true;
        Printed p = Capture([&] { opened = cam.Open(c.path, 320, 240, 90); });
        EXPECT_FALSE(opened);
        EXPECT_FALSE(cam.IsOpen());
        EXPECT_EQ(p.out, c.out);
        EXPECT_EQ(p.err, c.err);
        EXPECT_EQ(driver.OpenFds(), 0);
        EXPECT_EQ(driver.Mappings(), 0);
        EXPECT_EQ(cam.Frame(), nullptr);
        EXPECT_FALSE(cam.WaitFrame(10000, 500));
        EXPECT_EQ(driver.Polls(), 0);
    }
}

TEST(CameraV4L2, OpenStreamsAndCloseReleasesEverything)
{
    FakeV4l2 driver;
    {
        CameraV4L2 cam(&driver);
        Printed p = Capture([&] { ASSERT_TRUE(cam.Open(kPath, 320, 240, 90)); });
        EXPECT_EQ(p.out + p.err, "");
        EXPECT_TRUE(cam.IsOpen());
        EXPECT_EQ(driver.LastOpenFlags(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(driver.AskedWidth(), 320u);
        EXPECT_EQ(driver.AskedHeight(), 240u);
        EXPECT_EQ(driver.AskedFps(), 90u);
        EXPECT_EQ(driver.OpenFds(), 1);
        EXPECT_EQ(driver.Mappings(), 4);
        EXPECT_EQ(driver.Calls(VIDIOC_QBUF), 4);
        EXPECT_EQ(driver.Calls(VIDIOC_QUERYCTRL), 7);
        EXPECT_TRUE(driver.Streaming());

        // Opening an open camera closes it first: the driver's buffers would be busy otherwise.
        ASSERT_TRUE(cam.Open(kPath, 320, 240, 90));
        EXPECT_EQ(driver.OpenFds(), 1);
        EXPECT_EQ(driver.Mappings(), 4);
        EXPECT_EQ(driver.Calls(VIDIOC_STREAMOFF), 1);

        EXPECT_TRUE(cam.Close());
        EXPECT_FALSE(cam.IsOpen());
        EXPECT_EQ(driver.Calls(VIDIOC_STREAMOFF), 2);
        EXPECT_EQ(driver.OpenFds(), 0);
        EXPECT_EQ(driver.Mappings(), 0);
        EXPECT_TRUE(cam.Close());  // nothing more to do
        EXPECT_EQ(driver.Calls(VIDIOC_STREAMOFF), 2);

        ASSERT_TRUE(cam.Open(kPath, 320, 240, 90));  // a closed camera opens again
    }
    // The destructor stops streaming too.
    EXPECT_EQ(driver.Calls(VIDIOC_STREAMOFF), 3);
    EXPECT_EQ(driver.OpenFds(), 0);
    EXPECT_EQ(driver.Mappings(), 0);
}

TEST(CameraV4L2, InterruptedIoctlsAreRepeatedUpTo100Times)
{
    {
        FakeV4l2 driver;
        driver.FailIoctl(VIDIOC_QUERYCAP, EINTR, 1, 99);
        CameraV4L2 cam(&driver);
        EXPECT_TRUE(cam.Open(kPath, 320, 240, 90));
        EXPECT_EQ(driver.Calls(VIDIOC_QUERYCAP), 100);
    }
    FakeV4l2 driver;
    driver.FailIoctl(VIDIOC_QUERYCAP, EINTR, 1, 100);
    CameraV4L2 cam(&driver);
    Printed p = Capture([&] { EXPECT_FALSE(cam.Open(kPath, 320, 240, 90)); });
    EXPECT_EQ(p.out, "VIDIOC_QUERYCAP error 4, Interrupted system call\n");
    EXPECT_EQ(driver.Calls(VIDIOC_QUERYCAP), 100);
}

TEST(CameraV4L2, ControlsKeepTheDriversRangesAndRefuseValuesOutsideThem)
{
    FakeV4l2 driver;
    driver.controls.erase(V4L2_CID_HUE);
    driver.controls[V4L2_CID_GAIN] = FakeV4l2::Control{0, 100, 32};
    driver.FailIoctl(VIDIOC_S_CTRL, EIO, 2);
    CameraV4L2 cam(&driver);
    Printed p = Capture([&] { ASSERT_TRUE(cam.Open(kPath, 320, 240, 90)); });
    EXPECT_EQ(p.out, "3 is not supported\n");
    // A failed query leaves no value of its own.
    EXPECT_EQ(cam.ControlMin(3), 0);
    EXPECT_EQ(cam.ControlMax(3), 0);
    EXPECT_EQ(cam.ControlDefault(3), 0);
    EXPECT_EQ(cam.ControlMin(5), 0);
    EXPECT_EQ(cam.ControlMax(5), 100);
    EXPECT_EQ(cam.ControlDefault(5), 32);
    EXPECT_EQ(cam.ControlMin(6), 3);
    for (int bad : {7, -1}) {
        EXPECT_EQ(cam.ControlMin(bad), -1);
        EXPECT_EQ(cam.ControlMax(bad), -1);
        EXPECT_EQ(cam.ControlDefault(bad), -1);
        EXPECT_FALSE(cam.SetControl(bad, 0));
    }

    EXPECT_FALSE(cam.SetControl(5, 101));  // one above the maximum: not even tried
    EXPECT_FALSE(cam.SetControl(6, 2));
    EXPECT_EQ(driver.Calls(VIDIOC_S_CTRL), 0);
    EXPECT_TRUE(cam.SetControl(5, 100));
    p = Capture([&] { EXPECT_FALSE(cam.SetControl(6, 78)); });  // the driver fails the second
    EXPECT_EQ(p.err, "6error setting\n");
    EXPECT_TRUE(cam.SetControl(0, 60));
    const std::vector<std::pair<uint32_t, int32_t>> set = {{V4L2_CID_GAIN, 100}, {V4L2_CID_BRIGHTNESS, 60}};
    EXPECT_EQ(driver.SetControls(), set);
    EXPECT_EQ(driver.Calls(VIDIOC_S_CTRL), 3);  // one plain call each, no retry
}

TEST(CameraV4L2, FramesAreCopiedAndTheirBuffersQueuedAgain)
{
    FakeV4l2 driver;
    const Bytes a = qvcam::ToYuyv(qvcam::Spot(10, 10, 200));
    const Bytes b = qvcam::ToYuyv(qvcam::Spot(20, 20, 100));
    driver.SetFrames({a, b}, false);
    CameraV4L2 cam(&driver);
    ASSERT_TRUE(cam.Open(kPath, 320, 240, 90));
    ASSERT_TRUE(cam.WaitFrame(10000, 500));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), cam.Frame()));
    ASSERT_TRUE(cam.WaitFrame(10000, 500));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), cam.Frame()));
    EXPECT_EQ(driver.Calls(VIDIOC_QBUF), 6);
    EXPECT_EQ(driver.Polls(), 2);
}

TEST(CameraV4L2, AWaitWithoutFramesGivesUpAfter46PollsAndTheCameraClosesAtThe91st)
{
    FakeV4l2 driver;  // no frames at all
    CameraV4L2 cam(&driver);
    ASSERT_TRUE(cam.Open(kPath, 320, 240, 90));
    EXPECT_FALSE(cam.WaitFrame(10000, 500));
    EXPECT_EQ(driver.Polls(), 46);
    EXPECT_TRUE(cam.IsOpen());
    Printed p = Capture([&] { EXPECT_FALSE(cam.WaitFrame(10000, 500)); });
    EXPECT_EQ(driver.Polls(), 91);
    EXPECT_FALSE(cam.IsOpen());
    EXPECT_EQ(p.out, "[Server]no frame from /dev/video0 for a second: the camera is closed\n");
    EXPECT_EQ(driver.OpenFds(), 0);
    EXPECT_EQ(driver.Mappings(), 0);
    EXPECT_FALSE(cam.WaitFrame(10000, 500));
    EXPECT_EQ(driver.Polls(), 91);  // closed: no wait at all
}

// A dequeue that fails in the middle of a stream, whatever the error (EAGAIN: no frame yet; EIO:
// the transfer failed; ENODEV: the camera is gone), is a miss like a wait without a frame: the
// next frame comes, no buffer is lost, and only 91 misses in a row close the camera. A camera that
// closed itself opens again as it was opened, and streams.
TEST(CameraV4L2, AFailedDequeueIsAMissAndAClosedCameraOpensAgain)
{
    const Bytes a = qvcam::ToYuyv(qvcam::Spot(10, 10, 200));
    const Bytes b = qvcam::ToYuyv(qvcam::Spot(20, 20, 100));
    for (const int err : {EAGAIN, EIO, ENODEV}) {
        SCOPED_TRACE(err);
        FakeV4l2 driver;
        driver.SetFrames({a, b}, false);
        driver.FailIoctl(VIDIOC_DQBUF, err, 2);  // the dequeue after the first frame
        CameraV4L2 cam(&driver);
        ASSERT_TRUE(cam.Open(kPath, 320, 240, 90));
        ASSERT_TRUE(cam.WaitFrame(10000, 500));
        ASSERT_TRUE(cam.WaitFrame(10000, 500));
        EXPECT_TRUE(std::equal(b.begin(), b.end(), cam.Frame()));
        EXPECT_EQ(driver.Calls(VIDIOC_DQBUF), 3);
        EXPECT_EQ(driver.Calls(VIDIOC_QBUF), 6);  // the four at the start, one per frame
        EXPECT_TRUE(cam.IsOpen());

        // Failing from now on: closed at the 91st miss in a row.
        driver.SetFrames({a});
        driver.FailIoctl(VIDIOC_DQBUF, err, 4, 91);
        EXPECT_FALSE(cam.WaitFrame(10000, 500));
        EXPECT_TRUE(cam.IsOpen());
        Printed p = Capture([&] { EXPECT_FALSE(cam.WaitFrame(10000, 500)); });
        EXPECT_EQ(driver.Calls(VIDIOC_DQBUF), 3 + 91);
        EXPECT_FALSE(cam.IsOpen());
        EXPECT_EQ(p.out, "[Server]no frame from /dev/video0 for a second: the camera is closed\n");
        EXPECT_EQ(driver.OpenFds(), 0);
        EXPECT_EQ(driver.Mappings(), 0);

        // Opened again while the device is missing: the reason is printed and the camera stays
        // closed, its path kept for the next try.
        driver.path = "/dev/video9";
        p = Capture([&] { EXPECT_FALSE(cam.Reopen()); });
        EXPECT_EQ(p.err, "Cannot identify '/dev/video0' :2, No such file or directory\n");
        EXPECT_FALSE(cam.IsOpen());
        driver.path = kPath;
        p = Capture([&] { EXPECT_TRUE(cam.Reopen()); });
        EXPECT_EQ(p.out, "[Server]the camera /dev/video0 is open again\n");
        EXPECT_TRUE(cam.IsOpen());
        EXPECT_TRUE(driver.Streaming());
        EXPECT_EQ(driver.OpenFds(), 1);
        EXPECT_EQ(driver.Mappings(), 4);
        EXPECT_EQ(driver.AskedWidth(), 320u);
        EXPECT_EQ(driver.AskedFps(), 90u);
        ASSERT_TRUE(cam.WaitFrame(10000, 500));
        EXPECT_TRUE(std::equal(a.begin(), a.end(), cam.Frame()));
        EXPECT_TRUE(cam.Reopen()) << "an open camera stays as it is";
        EXPECT_EQ(driver.OpenFds(), 1);
    }
}

TEST(CameraV4L2, AFrameResetsTheMissTime)
{
    FakeV4l2 driver;
    CameraV4L2 cam(&driver);
    ASSERT_TRUE(cam.Open(kPath, 320, 240, 90));
    EXPECT_FALSE(cam.WaitFrame(10000, 500));  // 46 misses
    driver.AddFrame(qvcam::ToYuyv(qvcam::Scene()));
    ASSERT_TRUE(cam.WaitFrame(10000, 500));
    driver.SetFrames({}, false);
    EXPECT_FALSE(cam.WaitFrame(10000, 500));  // 46 more misses, counted from the frame
    EXPECT_TRUE(cam.IsOpen());
}

TEST(CameraV4L2, ADequeuedBufferThatIsNotOursIsAMissAndNotQueuedAgain)
{
    FakeV4l2 driver;
    driver.SetFrames({qvcam::ToYuyv(qvcam::Spot(10, 10))});
    driver.dqbufIndex = 4;  // of buffers 0 to 3
    CameraV4L2 cam(&driver);
    ASSERT_TRUE(cam.Open(kPath, 320, 240, 90));
    EXPECT_FALSE(cam.WaitFrame(10000, 100));
    EXPECT_EQ(driver.Calls(VIDIOC_DQBUF), 4);  // then the driver has no buffer left to fill
    EXPECT_EQ(driver.Calls(VIDIOC_QBUF), 4);   // the first four only
    // Nothing was copied.
    const Bytes black = qvcam::ToYuyv(qvcam::Scene());
    std::vector<uint8_t> zero(black.size(), 0);
    EXPECT_TRUE(std::equal(zero.begin(), zero.end(), cam.Frame()));
}

TEST(CameraV4L2, YuyvToRgb)
{
    struct Case {
        uint8_t y0, u, y1, v;
        uint8_t rgb[6];
    };
    const Case cases[] = {
        {100, 127, 110, 128, {100, 101, 97, 110, 111, 107}},  // rounding towards minus infinity
        {100, 100, 110, 200, {208, 50, 43, 218, 60, 53}},
        {77, 128, 201, 128, {77, 77, 77, 201, 201, 201}},  // no colour: grey
        {250, 128, 10, 255, {255, 155, 250, 200, 0, 10}},  // clamped at both ends
        {0, 0, 255, 0, {0, 112, 0, 63, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.y0) << "," << int(c.u) << "," << int(c.y1) << "," << int(c.v));
        FakeV4l2 driver;
        driver.SetFrames({PairFrame(c.y0, c.u, c.y1, c.v)});
        CameraV4L2 cam(&driver);
        ASSERT_TRUE(cam.Open(kPath, 320, 240, 90));
        ASSERT_TRUE(cam.WaitFrame(10000, 500));
        std::vector<uint8_t> rgb(qvcam::kRgbBytes, 0xAA);
        cam.ToRGB(rgb.data());
        EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 6), std::vector<uint8_t>(c.rgb, c.rgb + 6));
        EXPECT_EQ(rgb[6], 0);  // the black pixels after it
        EXPECT_EQ(rgb.back(), 0);
        cam.ToGrey(rgb.data());
        EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 6),
                  (std::vector<uint8_t>{c.y0, c.y0, c.y0, c.y1, c.y1, c.y1}));
    }
}

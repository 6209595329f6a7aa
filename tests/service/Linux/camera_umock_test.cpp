// The camera over the emulated camera board (umockdev): the V4L2 capture with the C library's
// calls and real mappings of the node, and the real hot-plug notifier taking the board up as a
// camera device whose records, given to the tracker, follow a moving pen.
#include <gtest/gtest.h>

#include <unistd.h>
#include <wx/init.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CamerSetConfig.h"
#include "CameraEmulator.h"
#include "DeviceCam.h"
#include "QVBoardNotifyLinux.h"
#include "SyntheticFrames.h"
#include "TouchTracker.h"
#include "cameraV4L2.h"
#include "qvtest.h"

using namespace std::chrono;
using qvcam::Scene;

namespace {

using qvboards::V4l2OpenSequence;
using qvboards::VideoNodeFds;
using qvboards::VideoNodeMappings;

std::vector<std::string> Names(const std::vector<qvboards::Camera::Request>& requests)
{
    std::vector<std::string> names;
    for (const auto& r : requests) names.push_back(qvboards::V4l2RequestName(r.request));
    return names;
}

}  // namespace

TEST(EmulatedCamera, CaptureMapsTheNodeAndGetsTheFramesInOrder)
{
    qvboards::Testbed tb;
    if (!tb.Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
    qvboards::Camera board(tb);
    std::vector<qvcam::Bytes> frames = {qvcam::ToYuyv(qvcam::Spot(10, 10)), qvcam::ToYuyv(qvcam::Spot(20, 20)),
                                        qvcam::ToYuyv(qvcam::Spot(30, 30))};
    board.SetScript(frames, 20, true);
    ASSERT_TRUE(board.Plug());

    CameraV4L2 cam;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cam.Open(board.DevNode().c_str(), 320, 240, 90));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Names(board.Requests()), V4l2OpenSequence());
    EXPECT_EQ(VideoNodeFds(getpid()), 1);
    EXPECT_EQ(VideoNodeMappings(getpid()), 4);

    const auto streaming = steady_clock::now();
    for (const auto& f : frames) {
        ASSERT_TRUE(cam.WaitFrame(10000, 500));
        EXPECT_TRUE(std::equal(f.begin(), f.end(), cam.Frame()));
    }
    // Paced by the camera: one frame every 20 ms.
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - streaming).count(), 55);
    ASSERT_TRUE(cam.SetControl(6, 78));
    EXPECT_EQ(board.Controls(), (std::vector<std::pair<uint32_t, int32_t>>{{V4L2_CID_EXPOSURE_ABSOLUTE, 78}}));

    // Unplugged while streaming: no more frames, and after a second of misses the camera lets go.
    board.Unplug();
    testing::internal::CaptureStdout();
    const auto t0 = steady_clock::now();
    while (cam.IsOpen() && steady_clock::now() - t0 < seconds(5)) cam.WaitFrame(10000, 500);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(cam.IsOpen());
    EXPECT_NE(out.find("[Server]no frame from " + board.DevNode() + " for a second: the camera is closed\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(board.Count(VIDIOC_STREAMOFF), 1u);
    EXPECT_EQ(VideoNodeFds(getpid()), 0);
    EXPECT_EQ(VideoNodeMappings(getpid()), 0);
}

namespace {

// Keeps the camera device the notifier hands over, for the test to read from.
class CameraSink : public CNotifySink {
public:
    ~CameraSink() override { Release(); }
    bool StartWork(int boardType, CDeviceBase* device) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_device) {
            device->Close();
            delete device;
            return false;
        }
        m_type = boardType;
        m_device = device;
        return true;
    }
    bool StopWork(const DeviceInfo* removed) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_device || !m_device->IsDevice(removed)) return false;
        m_device->Close();
        delete m_device;
        m_device = nullptr;
        return true;
    }
    int Read(uint8_t* buf)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_device ? m_device->Read(buf, 24) : -1;
    }
    bool Working(int* type = nullptr, bool* isCamera = nullptr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (type) *type = m_type;
        if (isCamera) *isCamera = dynamic_cast<CDeviceCam*>(m_device) != nullptr;
        return m_device != nullptr;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_device) m_device->Close();
        delete m_device;
        m_device = nullptr;
    }

private:
    std::mutex m_mutex;
    CDeviceBase* m_device = nullptr;
    int m_type = -1;
};

}  // namespace

TEST(EmulatedCamera, ThePluggedCameraBoardYieldsTrackedPenPoints)
{
    qvboards::Testbed tb;
    if (!tb.Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
    ASSERT_TRUE(wxInitialize());
    {
        qvtest::TempInstall install;
        install.SetConfig(qvcam::WithCamerSet(install.Config(), "ExpCount", "25"));  // a short calibration
        CameraSink sink;
        CQVBoardNotifyLinux notifier(&sink);
        notifier.AddDeviceId(0x1314, 0xF013, DEVICE_KIND_CAMERA, 13, 0);
        ASSERT_TRUE(notifier.Start());

        // Dark while the detection calibrates, then a pen moving 2 pixels a frame to the right.
        std::vector<qvcam::Bytes> frames(30, qvcam::ToYuyv(Scene()));
        for (int k = 0; k < 40; ++k) frames.push_back(qvcam::ToYuyv(qvcam::Spot(100 + 2 * k, 50)));
        qvboards::Camera board(tb);
        board.SetScript(frames, 11, true);
        ASSERT_TRUE(board.Plug());
        ASSERT_TRUE(board.WaitFor(VIDIOC_STREAMON, 1, milliseconds(3000)));
        const auto opened = board.Requests().back().time - board.PlugTime();
        EXPECT_GE(duration_cast<milliseconds>(opened).count(), 450);  // the notifier's pause
        ASSERT_TRUE(qvtest::WaitUntil([&] { return sink.Working(); }, milliseconds(10000)));
        int type = 0;
        bool isCamera = false;
        sink.Working(&type, &isCamera);
        EXPECT_EQ(type, 13);
        EXPECT_TRUE(isCamera);

        // Records with the pen down, through the tracker as the camera board's handler does.
        CTouchTracker tracker;
        std::vector<int> xs, ids;
        ASSERT_TRUE(qvtest::WaitUntil(
            [&] {
                uint8_t buf[24];
                int32_t r[6];
                // A read waits for the next record: a steady stream is taken a batch at a time.
                for (int n = 0; n < 100 && xs.size() < 20 && sink.Read(buf) == 24; ++n) {
                    std::memcpy(r, buf, sizeof r);
                    if (r[2] != 1) continue;
                    std::vector<TrackPoint> pts = {TrackPoint(r[0], r[1], 1, 0, 0)};
                    tracker.Update(pts);
                    xs.push_back(r[0]);
                    ids.push_back(pts[0].id);
                }
                return xs.size() >= 20;
            },
            milliseconds(30000)));
        EXPECT_EQ(xs[0], 1010);
        for (size_t i = 1; i < xs.size(); ++i) {
            if (xs[i - 1] < 1010 + 2 * 10 * 39) {
                EXPECT_EQ(xs[i] - xs[i - 1], 20) << i;
            }
            EXPECT_EQ(ids[i], ids[0]);
        }
        // The calibration's controls reached the camera.
        const auto controls = board.Controls();
        ASSERT_GE(controls.size(), 5u);
        using Controls = std::vector<std::pair<uint32_t, int32_t>>;
        const Controls first = {{V4L2_CID_BRIGHTNESS, 60},
                                {V4L2_CID_CONTRAST, 85},
                                {V4L2_CID_GAIN, 100},
                                {V4L2_CID_EXPOSURE_ABSOLUTE, 156},
                                {V4L2_CID_EXPOSURE_ABSOLUTE, 78}};
        EXPECT_EQ(Controls(controls.begin(), controls.begin() + 5), first);

        // Unplugged: the notifier ends the work, the device stops streaming and lets go of the node.
        testing::internal::CaptureStdout();
        board.Unplug();
        const bool released = qvtest::WaitUntil([&] { return !sink.Working(); }, milliseconds(20000));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(released);
        EXPECT_EQ(board.Count(VIDIOC_STREAMOFF), 1u);
        EXPECT_EQ(VideoNodeFds(getpid()), 0);
        EXPECT_EQ(VideoNodeMappings(getpid()), 0);
        notifier.Stop();
    }
    wxUninitialize();
}

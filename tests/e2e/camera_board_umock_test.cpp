// The service's test link takes up the camera light-pen board when it is plugged in: it opens the
// camera over V4L2 and maps its buffers, and lets it go again (no camera board handler yet).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "CameraEmulator.h"
#include "SyntheticFrames.h"
#include "qvtest.h"

using namespace std::chrono;

TEST(CameraBoard, ThePluggedCameraIsOpenedAndLetGo)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the service: needs the sandbox";
    ASSERT_FALSE(qvtest::EnsureXvfb().empty());
    qvboards::Testbed tb;
    if (!tb.Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
    qvtest::Child service;
    ASSERT_TRUE(service.Start({QV_TEST_SERVICE_E2E}));
    ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();

    qvboards::Camera board(tb);
    board.SetScript({qvcam::ToYuyv(qvcam::Scene())}, 11, true);
    ASSERT_TRUE(board.Plug());
    ASSERT_TRUE(board.WaitFor(VIDIOC_STREAMON, 1, milliseconds(3000))) << service.Output();
    std::vector<std::string> opened;
    for (const auto& r : board.Requests()) {
        opened.push_back(qvboards::V4l2RequestName(r.request));
        if (r.request == VIDIOC_STREAMON) break;
    }
    EXPECT_EQ(opened, qvboards::V4l2OpenSequence());
    EXPECT_TRUE(service.WaitForOutput("[Server]board identified: type 13, pen-tray keys no, path " + board.DevNode(),
                                      milliseconds(10000)))
        << service.Output();

    // No handler works the camera board yet, so the service closes the camera again.
    EXPECT_TRUE(board.WaitFor(VIDIOC_STREAMOFF, 1, milliseconds(10000))) << service.Output();
    board.Unplug();
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] { return qvboards::VideoNodeFds(service.Pid()) == 0 && qvboards::VideoNodeMappings(service.Pid()) == 0; },
        milliseconds(10000)));
    EXPECT_EQ(board.Count(VIDIOC_STREAMOFF), 1u);

    EXPECT_TRUE(service.Running()) << service.Output();
    EXPECT_EQ(service.Stop(), 0) << "a clean end on SIGTERM:\n" << service.Output();
}

// The installed service working an emulated GA board without pen-tray keys, on a private
// 1024 x 768 X server, with a silent whiteboard application on UDP, for the tools' end-to-end
// tests. Needs the sandbox and umockdev-wrapper; each test starts from the installed
// configuration.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdio>
#include <memory>
#include <string>

#include "EmulatedSession.h"
#include "GaBoard.h"
#include "tooltest.h"

namespace tooltest {

class BoardSessionTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 1024, kHeight = 768;

    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed programs: needs the sandbox";
        qvwb::SessionOptions options;
        options.identify = {0xE5, 0xEF, 0, 0, 0, 0, 0, 0};
        std::string error;
        const bool started = session->Start(options, &error);
        // The session's private configuration lies over the installed one until the test ends.
        m_configMounted = error.find("no private configuration") == std::string::npos;
        if (!started) {
            if (error.find("umockdev") != std::string::npos) GTEST_SKIP() << error;
            FAIL() << error;
        }
        screen.reset(new Display(session->Display(), kWidth, kHeight));
    }

    void TearDown() override
    {
        // The service ends through its normal shut-down (under the leak checker: with no leak).
        if (session->Service().Running()) {
            EXPECT_EQ(session->Service().Stop(), 0) << "a clean end on SIGTERM";
        }
        if (HasFailure()) std::printf("service output:\n%s\n", session->Service().Output().c_str());
        // The next test starts from the installed configuration, not from this one's.
        session.reset();
        if (m_configMounted) umount2((kInstall + "/Config").c_str(), MNT_DETACH);
    }

    // Reports of one type at a board point.
    void Reports(uint8_t type, int x, int y, int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(session->Board().SendReport(qvboards::GaReport(type, x, y)));
    }

    std::unique_ptr<qvwb::EmulatedSession> session{new qvwb::EmulatedSession};
    std::unique_ptr<Display> screen;

private:
    bool m_configMounted = false;
};

}  // namespace tooltest

// What the service's end-to-end test fixtures share: the service in the sandbox with a private
// 1024 x 768 X server watched by a second client, a whiteboard application peer, a testbed for the
// boards, and a private copy of the installed configuration the test prepares before the service
// starts. TearDown lets go of the board and expects the service still running and a clean end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "qvtest.h"

namespace servicee2e {

template <class Base>
class ServiceTest : public Base {
protected:
    // Stores the test's settings in the private configuration; false when it failed.
    using Prepare = std::function<bool(const std::string& config)>;

    // A skip or a fatal failure leaves Ready() false; a SetUp that calls this returns then.
    void StartService(const char* program, const Prepare& prepare)
    {
        using std::chrono::milliseconds;
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the service: needs the sandbox";
        // The X server first, so that it knows nothing of the testbed.
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        config = qvwb::PrivateConfig(QV_INSTALL_DIR);
        ASSERT_FALSE(config.empty()) << "no private configuration";
        ASSERT_TRUE(prepare(config)) << "the test's settings were not stored";
        tb.reset(new qvboards::Testbed);
        if (!tb->Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
        peer.reset(new qvwb::WhiteboardPeer);
        ASSERT_TRUE(peer->Ok());
        watch.reset(new qvwb::PointerWatch);
        ASSERT_TRUE(watch->Ok());
        ASSERT_TRUE(started = service.Start({program}));
        ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();
    }
    bool Ready() { return !this->IsSkipped() && !this->HasFailure(); }
    void TearDown() override
    {
        if (board) board->Unplug();
        if (!started) return;
        EXPECT_TRUE(service.Running()) << "the service ended by itself:\n" << service.Output();
        EXPECT_EQ(service.Stop(), 0) << "a clean end on SIGTERM:\n" << service.Output();
        if (this->HasFailure()) std::printf("service output:\n%s\n", service.Output().c_str());
    }
    // One report from the board, and a moment for the service to take it.
    bool Send(const qvboards::Bytes& report)
    {
        const bool ok = board->SendReport(report);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ok;
    }

    std::string config;
    std::unique_ptr<qvboards::Testbed> tb;
    std::unique_ptr<qvwb::WhiteboardPeer> peer;
    std::unique_ptr<qvwb::PointerWatch> watch;
    std::unique_ptr<qvboards::Board> board;
    qvtest::Child service;
    bool started = false;
};

}  // namespace servicee2e

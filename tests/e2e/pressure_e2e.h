// What the pressure boards' end-to-end tests share: a 4-point calibration that makes every screen
// pixel a quarter of the board point on the 1024 x 768 server, and the tool words counted among
// the whiteboard application's datagrams.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BoardEmulator.h"
#include "ConfigXML.h"
#include "FakeWhiteboard.h"
#include "qvtest.h"

namespace pressuree2e {

// Targets (i, j) of the 2 x 2 grid lie at 0.04 and 0.96 of the screen; each calibration point is
// four times its target's pixel, so the conversion divides by four.
inline bool StoreQuarterCalibration(const std::string& configPath, const char* section)
{
    const double xs[2] = {40, 983};  // the targets' pixels, truncated
    const double ys[2] = {30, 737};
    DoublePair dots[4];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) dots[i * 2 + j] = {4 * xs[i], 4 * ys[j]};
    CConfigXML cfg;
    if (!cfg.Open(configPath.c_str())) return false;
    const bool ok = cfg.SetInt(section, "coordinate", "dotNum", 4) &&
                    cfg.SetDoublePairList(section, "coordinate", "dot", 4, dots) && cfg.Save();
    cfg.Close();
    return ok;
}

inline bool StoreDriverSet(const std::string& configPath, const char* section, const char* suffix, int value1,
                           int value2, int gesture)
{
    const std::string s(suffix);
    return qvwb::SetConfigInt(configPath, section, "DriverSet", ("VALUE1" + s).c_str(), value1) &&
           qvwb::SetConfigInt(configPath, section, "DriverSet", ("VALUE2" + s).c_str(), value2) &&
           qvwb::SetConfigInt(configPath, section, "DriverSet", ("GESTURE" + s).c_str(), gesture);
}

// The datagrams from index `from` on.
inline std::vector<std::string> TextsFrom(qvwb::WhiteboardPeer& peer, size_t from)
{
    const std::vector<std::string> all = peer.Texts();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
}

// A service in the sandbox with a private X server watched by a second client, a whiteboard
// application peer, a testbed for the board, and the section's calibration of StoreQuarterCalibration.
// The test's SetUp calls StartService, then returns when Ready() is false (a skip or a failure).
template <class Base>
class ServiceTest : public Base {
protected:
    // Prepare stores the section's settings before the service starts; false when it failed.
    void StartService(const char* program, const char* section, bool (*prepare)(const std::string& config))
    {
        using std::chrono::milliseconds;
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the service: needs the sandbox";
        // The X server first, so that it knows nothing of the testbed.
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
        config = qvwb::PrivateConfig(QV_INSTALL_DIR);
        ASSERT_FALSE(config.empty()) << "no private configuration";
        ASSERT_TRUE(StoreQuarterCalibration(config, section));
        ASSERT_TRUE(prepare(config));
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

}  // namespace pressuree2e

// Touch recognition as a user sets it: the installed service works an emulated pressure board, on
// the HID entry and again behind the serial bridge (thresholds 40 and 100, recognition on);
// QVDriverSet, driven with xdotool only, shows the live sizes while the whiteboard application
// hears nothing of them, puts back the stored defaults 30 and 90 and saves them while sizes
// stream, and the service applies them at once.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/toolfixture.h"
#include "BoardEmulator.h"
#include "ConfigXML.h"
#include "FakeWhiteboard.h"
#include "MoBoard.h"
#include "ReportStream.h"
#include "qvtest.h"
#include "storedsettings.h"

using namespace std::chrono;
using qvboards::MoSizeReport;

namespace {

const std::string kDriverSet = tooltest::kInstall + "/QVDriverSet";
const std::string kOrient = tooltest::kInstall + "/QVOrient";
const char kSection[] = "QVBoardWorkMO";
const char kTitle[] = "Touch recognition settings";
constexpr int kWidth = 1024, kHeight = 768;

using driversettest::Stored;

class DriverSetE2eTest : public ::testing::TestWithParam<qvboards::Board::Kind> {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed programs: needs the sandbox";
        // The X server first, so that it knows nothing of the testbed.
        ASSERT_FALSE(qvtest::EnsureXvfb(kWidth, kHeight).empty());
        screen.reset(new tooltest::Display(std::string(getenv("DISPLAY")), kWidth, kHeight));
        config = qvwb::PrivateConfig(QV_INSTALL_DIR);
        ASSERT_FALSE(config.empty()) << "no private configuration";
        m_configMounted = true;
        for (auto [attribute, value] : {std::pair<const char*, int>{"VALUE1_T", 40}, {"VALUE2_T", 100},
                                        {"GESTURE_T", 1}, {"OLD_VALUE1_T", 30}, {"OLD_VALUE2_T", 90}})
            ASSERT_TRUE(qvwb::SetConfigInt(config, kSection, "DriverSet", attribute, value));
        tb.reset(new qvboards::Testbed);
        if (!tb->Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
        peer.reset(new qvwb::WhiteboardPeer);
        ASSERT_TRUE(peer->Ok());
        ASSERT_TRUE(started = service.Start({QV_INSTALL_DIR "/QVBoardSVD"}));
        ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();
        board.reset(new qvboards::Board(
            *tb, GetParam() == qvboards::Board::HID ? qvboards::kMoHidBoard : qvboards::kMoBridgeBoard));
        ASSERT_TRUE(board->Plug());
        const int connect = peer->WaitFor("#QV@Connect@StyleMO", milliseconds(5000));
        ASSERT_GE(connect, 0) << service.Output();
        ASSERT_GE(peer->WaitFor("#QV@IsStart", milliseconds(1000), connect), 0);
    }

    void TearDown() override
    {
        if (board) board->Unplug();
        if (started) {
            EXPECT_EQ(service.Stop(), 0) << "a clean end on SIGTERM:\n" << service.Output();
            if (HasFailure()) std::printf("service output:\n%s\n", service.Output().c_str());
        }
        if (m_configMounted) umount2((tooltest::kInstall + "/Config").c_str(), MNT_DETACH);
    }

    Stored Settings() { return driversettest::ReadStored(config); }

    // Sends a size report and waits for the word it gives.
    bool SizeGives(int size, const std::string& word)
    {
        const size_t from = peer->Received().size();
        if (!board->SendReport(MoSizeReport(size))) return false;
        return peer->WaitFor(word, milliseconds(3000), from) >= 0;
    }

    // Starts the tool and waits until the sizes of the board reach it: a size report every 100 ms
    // until the tool prints it.
    bool StartTool(qvtest::Child& tool)
    {
        if (!tool.Start({kDriverSet}, screen->Env())) return false;
        if (screen->WaitWindow(kTitle, 30000).empty()) return false;
        return qvtest::WaitUntil(
            [&] {
                board->SendReport(MoSizeReport(7));
                return tool.WaitForOutput("data:7\n", milliseconds(100));
            },
            seconds(10));
    }

    std::unique_ptr<tooltest::Display> screen;
    std::string config;
    std::unique_ptr<qvboards::Testbed> tb;
    std::unique_ptr<qvwb::WhiteboardPeer> peer;
    std::unique_ptr<qvboards::Board> board;
    qvtest::Child service;
    bool started = false;

private:
    bool m_configMounted = false;
};

TEST_P(DriverSetE2eTest, LiveSizesGoToTheToolAndItsDefaultsApplyOnOk)
{
    EXPECT_TRUE(SizeGives(41, "moue"));
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool)) << tool.Output() << service.Output();

    // While the tool shows them, sizes go to it alone.
    const size_t from = peer->Received().size();
    for (int size : {7, 255, 120}) {
        ASSERT_TRUE(board->SendReport(MoSizeReport(size)));
        EXPECT_TRUE(tool.WaitForOutput("data:" + std::to_string(size) + "\n", seconds(3))) << size;
    }
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(peer->Received().size(), from) << peer->Texts().back();

    // Restore and OK while sizes stream at 100 a second.
    {
        qvboards::ReportStream stream(*board, 100, [](int) { return MoSizeReport(50); });
        tooltest::KeysInto(*screen, screen->WaitWindow(kTitle), "Tab Tab space Tab space");
        EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
        stream.Stop();
        EXPECT_GT(stream.Sent(), 0);
    }
    EXPECT_TRUE(tooltest::Clean(tool.Output())) << tool.Output();
    EXPECT_NE(tool.Output().find("data:50\n"), std::string::npos);
    EXPECT_EQ(Settings(), (Stored{30, 90, 1}));
    // Applied at once, and the sizes go to the application again.
    EXPECT_TRUE(SizeGives(31, "moue"));
    EXPECT_TRUE(SizeGives(91, "pend"));
    EXPECT_TRUE(SizeGives(30, "earh"));
}

TEST_P(DriverSetE2eTest, AnotherToolTakesTheLinkAndTheWordsComeBack)
{
    qvtest::Child tool;
    ASSERT_TRUE(StartTool(tool)) << tool.Output() << service.Output();
    qvtest::Child orient;
    ASSERT_TRUE(orient.Start({kOrient}, screen->Env()));
    // The service drops the older connection: the tool ends, nothing saved.
    EXPECT_EQ(tool.Wait(seconds(30)), 0) << tool.Output();
    EXPECT_NE(tool.Output().find("oNDisconnect()\n"), std::string::npos) << tool.Output();
    EXPECT_TRUE(tooltest::Clean(tool.Output())) << tool.Output();
    EXPECT_EQ(Settings(), (Stored{40, 100, 1}));
    EXPECT_TRUE(SizeGives(101, "pend"));
    EXPECT_TRUE(SizeGives(100, "moue"));
    orient.Kill(SIGTERM);
    orient.Wait(seconds(10));
}

const char* KindName(const testing::TestParamInfo<qvboards::Board::Kind>& info)
{
    return info.param == qvboards::Board::HID ? "Hid" : "Bridge";
}

INSTANTIATE_TEST_SUITE_P(Boards, DriverSetE2eTest, ::testing::Values(qvboards::Board::HID, qvboards::Board::BRIDGE),
                         KindName);

}  // namespace

// The real service's IPC listener in the sandbox: loopback only, serving the wx protocol, and a
// taken port ending start-up.
#include <string>
#include <vector>

#include "../tools/common/tooltest.h"
#include "../tools/common/wxipc_wire.h"
#include "qvtest.h"

using namespace std::chrono;

namespace {

const std::string kService = std::string(QV_INSTALL_DIR) + "/QVBoardSVD";

class IpcListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "needs the sandbox";
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
    }
};

TEST_F(IpcListenerTest, TheServiceListensOnLoopbackOnly)
{
    qvtest::Child svd;
    ASSERT_TRUE(svd.Start({kService}, {"LANG=en_US.UTF-8"}));
    ASSERT_TRUE(qvtest::WaitUntil([] { return !tooltest::Listeners(4869).empty(); }, seconds(15))) << svd.Output();
    const std::vector<std::string> listeners = tooltest::Listeners(4869);
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0], "0.0.0.0%lo:4869");

    // A tool on this machine is served; without a board its request is refused.
    wire::WireClient tool(nullptr);
    ASSERT_TRUE(tool.Connect(4869, "Orient"));
    EXPECT_EQ(tool.StartAdvise("9"), wire::FAIL);
    EXPECT_EQ(tool.StopAdvise("9"), wire::ADVISE_STOP);
    wire::WireClient stranger(nullptr);
    EXPECT_FALSE(stranger.Connect(4869, "Unknown"));
    EXPECT_TRUE(tool.WaitClosed());
    EXPECT_TRUE(svd.Running());
    svd.Kill(SIGTERM);
    svd.Wait(seconds(10));
}

TEST_F(IpcListenerTest, ATakenPortEndsStartUpWithoutAMessage)
{
    const int taken = wire::ListenLoopback(4869);
    ASSERT_GE(taken, 0);
    qvtest::Child svd;
    ASSERT_TRUE(svd.Start({kService}, {"LANG=en_US.UTF-8"}));
    EXPECT_EQ(svd.Wait(seconds(30)), 255) << svd.Output();
    close(taken);
}

}  // namespace

// The real service's IPC listener in the sandbox: loopback only, serving the wx protocol, and a
// taken port ending start-up with a line that says so.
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
    EXPECT_EQ(listeners[0], "127.0.0.1:4869");

    // A tool on this machine is served; without a board its request is refused.
    wire::WireClient tool(nullptr);
    ASSERT_TRUE(tool.Connect(4869, "Orient"));
    EXPECT_EQ(tool.StartAdvise("9"), wire::FAIL);
    EXPECT_EQ(tool.StopAdvise("9"), wire::ADVISE_STOP);
    wire::WireClient stranger(nullptr);
    EXPECT_FALSE(stranger.Connect(4869, "Unknown"));
    EXPECT_TRUE(tool.WaitClosed());
    EXPECT_TRUE(svd.Running());
    EXPECT_EQ(svd.Stop(), 0) << "a clean end on SIGTERM:\n" << svd.Output();
}

// Another program holding the port, on loopback or on every interface: start-up ends (255) and
// the last line names the port and the cause.
TEST_F(IpcListenerTest, ATakenPortEndsStartUpNamingThePortAndTheCause)
{
    for (const char* holder : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(holder);
        const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(4869);
        inet_pton(AF_INET, holder, &a.sin_addr);
        ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(taken, 8), 0);
        qvtest::Child svd;
        ASSERT_TRUE(svd.Start({kService}, {"LANG=en_US.UTF-8"}));
        EXPECT_EQ(svd.Wait(seconds(30)), 255) << svd.Output();
        EXPECT_EQ(svd.Output(), "[Server]IPC: cannot listen on TCP port 4869 of 127.0.0.1: Address already in use "
                                "(another program holds the port)\n");
        close(taken);
    }
}

}  // namespace

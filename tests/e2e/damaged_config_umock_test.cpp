// A configuration file that cannot be loaded: the installed QVBoardSVD says so once, by name and
// cause, still works a board promptly (defaults apply), never writes over the file, and ends
// cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;

namespace {

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(DamagedConfig, ToldOnceBoardWorkedPromptlyFileLeftAlone)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
    ASSERT_FALSE(qvtest::EnsureXvfb().empty());
    const std::string config = qvwb::PrivateConfig(QV_INSTALL_DIR);
    ASSERT_FALSE(config.empty());
    const struct {
        const char* name;
        bool folder;
        const char* why;
    } cases[] = {{"empty", false, "it is empty"}, {"a folder", true, "it is a folder, not a file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(config.c_str());
        rmdir(config.c_str());
        if (c.folder)
            ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
        else
            qvtest::WriteFile(config, "");
        qvboards::Testbed tb;
        if (!tb.Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
        qvwb::WhiteboardPeer peer;
        ASSERT_TRUE(peer.Ok());
        qvtest::Child service;
        ASSERT_TRUE(service.Start({QV_INSTALL_DIR "/QVBoardSVD"}));
        ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();

        Board board(tb, Board::HID);
        board.SetIdentifyReplies({{0xE5, 0xED, 0, 0, 0, 0, 0, 0}});
        ASSERT_TRUE(board.Plug());
        // Not 3 s for every value read at the handler's start (that was over 20 s).
        const int connect = peer.WaitFor("#QV@Connect@StyleGA", milliseconds(8000));
        EXPECT_GE(connect, 0) << "the board is not worked within 8 s of its plug:\n" << service.Output();
        if (connect >= 0) {
            const auto after = duration_cast<milliseconds>(peer.Received()[connect].time - board.PlugTime()).count();
            std::printf("%s: board announced %lld ms after its plug\n", c.name, static_cast<long long>(after));
        }
        board.Unplug();
        EXPECT_GE(peer.WaitFor("#QV@DisConnect@StyleGA", milliseconds(5000)), 0);
        EXPECT_EQ(service.Stop(), 0) << service.Output();

        const std::string out = service.Output();
        EXPECT_EQ(Count(out, "[Config]"), 1u) << out;
        EXPECT_NE(out.find(std::string("[Config]the configuration file " QV_INSTALL_DIR "/Config/config.xml cannot be "
                                       "loaded: ") + c.why),
                  std::string::npos)
            << out;
        struct stat st;
        ASSERT_EQ(stat(config.c_str(), &st), 0);
        if (c.folder)
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        else
            EXPECT_EQ(st.st_size, 0) << "the file was written";
    }
}

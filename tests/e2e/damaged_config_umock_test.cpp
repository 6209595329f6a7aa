// A configuration file that cannot be loaded: the installed QVBoardSVD says so once, by name and
// cause, still works a board promptly (defaults apply), never writes over the file, and ends
// cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "GaBoard.h"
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

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(DamagedConfig, ToldOnceBoardWorkedPromptlyFileLeftAlone)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
    ASSERT_FALSE(qvtest::EnsureXvfb().empty());
    const std::string config = qvwb::PrivateConfig(QV_INSTALL_DIR);
    ASSERT_FALSE(config.empty());
    const std::string good = qvtest::ReadFile(config);
    std::string nested = good, doctype = good;
    // A million unclosed elements (3 MB, under the size cap): the parser would recurse a million deep.
    nested.insert(nested.rfind("</QVConfig>"), Repeat("<a>", 1000000));
    // Entities of a document type: the parser would see no root element and a save would keep
    // nothing but the declaration.
    doctype.insert(doctype.find("<QVConfig>"), "<!DOCTYPE QVConfig [" + Repeat("<!ENTITY a \"aaaaaaaaaa\">", 10) + "]>\n");
    const struct {
        const char* name;
        bool folder;
        const std::string text;
        const char* why;
    } cases[] = {
        {"empty", false, "", "it is empty"},
        {"a folder", true, "", "it is a folder, not a file"},
        {"nested a million deep", false, nested, "it is nested deeper than any configuration file"},
        {"a document type", false, doctype, "it has a document type declaration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(config.c_str());
        rmdir(config.c_str());
        if (c.folder)
            ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
        else
            qvtest::WriteFile(config, c.text);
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
            EXPECT_TRUE(qvtest::ReadFile(config) == c.text) << "the file was written (" << st.st_size << " bytes)";
    }
}

// Another program holds the lock over the configuration's changes and does not let it go: the
// service waits for it only briefly, works the board, answers the whiteboard application and ends
// at once when asked to, also while it waits.
TEST(LockedConfig, BoardWorkedPromptlyAndShutDownNotHeldUp)
{
    if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
    ASSERT_FALSE(qvtest::EnsureXvfb().empty());
    const std::string config = qvwb::PrivateConfig(QV_INSTALL_DIR);
    ASSERT_FALSE(config.empty());
    qvtest::WriteFile(config, qvtest::ReadFile(qvtest::SourceDir() + "/Config/config.xml"));
    const int lockFd = open(QV_INSTALL_DIR "/Config/.config.xml.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(flock(lockFd, LOCK_EX | LOCK_NB), 0);

    qvboards::Testbed tb;
    if (!tb.Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
    qvwb::WhiteboardPeer peer;
    ASSERT_TRUE(peer.Ok());
    qvtest::Child service;
    ASSERT_TRUE(service.Start({QV_INSTALL_DIR "/QVBoardSVD"}));
    ASSERT_TRUE(service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000))) << service.Output();

    {
        Board board(tb, qvboards::kGaHidBoard);
        board.SetIdentifyReplies({qvboards::GaIdentifyReply(false)});
        ASSERT_TRUE(board.Plug());
        // The handler's start records the device and the board type: a moment's wait for the
        // lock each, not ten seconds each.
        const int connect = peer.WaitFor("#QV@Connect@StyleGA", milliseconds(6000));
        ASSERT_GE(connect, 0) << "the board is not announced within 6 s of its plug:\n" << service.Output();
        const auto after = duration_cast<milliseconds>(peer.Received()[connect].time - board.PlugTime()).count();
        std::printf("lock held: board announced %lld ms after its plug\n", static_cast<long long>(after));
        EXPECT_LE(after, 4000 * qvtest::TimeScale());
        // The main thread answers the application at once.
        const size_t before = peer.Received().size();
        ASSERT_TRUE(peer.Send("#QV@Start"));
        EXPECT_GE(peer.WaitFor("#QV@Connect@StyleGA", milliseconds(1000), before), 0);
        board.Unplug();
        EXPECT_GE(peer.WaitFor("#QV@DisConnect@StyleGA", milliseconds(5000)), 0) << service.Output();
    }

    // Plugged again, and asked to end while the handler's start waits for the lock.
    Board board(tb, qvboards::kGaHidBoard);
    board.SetIdentifyReplies({qvboards::GaIdentifyReply(false)});
    ASSERT_TRUE(board.Plug());
    const char* const identified = "[Server]board identified: type 0";
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Count(service.Output(), identified) == 2; }, milliseconds(3000)))
        << service.Output();
    std::this_thread::sleep_for(milliseconds(100));
    const size_t heard = peer.Received().size();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(service.Stop(milliseconds(5000)), 0) << "a clean end on SIGTERM:\n" << service.Output();
    const auto ended = duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked).count();
    // The start it interrupts waits for no lock (a wait takes a second): the shut-down tells the
    // whiteboard application at once that the board goes. (The process's own end after its
    // shut-down takes longer under the sanitizers.)
    const int gone = peer.WaitFor("#QV@DisConnect@StyleGA", milliseconds(1000), heard);
    ASSERT_GE(gone, 0) << service.Output();
    const auto told = duration_cast<milliseconds>(peer.Received()[gone].time - asked).count();
    std::printf("lock held: the board's end told %lld ms and the service ended %lld ms after SIGTERM\n",
                static_cast<long long>(told), static_cast<long long>(ended));
    EXPECT_LE(told, 500 * qvtest::TimeScale());
    const std::string out = service.Output();
    EXPECT_NE(out.find("[Config]the configuration file " QV_INSTALL_DIR "/Config/config.xml stays locked"),
              std::string::npos)
        << out;
    close(lockFd);
}

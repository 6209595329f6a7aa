// Soft side keys as a user sets them up: the installed service works an emulated GA board without
// pen-tray keys, QVSideKey is driven with xdotool only, and the board is touched on the 28 keys
// printed on it while the pairing window shows which one comes next. The positions are stored,
// and the service uses them at once; an abandoned pairing stores nothing; a board with pen-tray
// keys is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/boardsession.h"
#include "../common/toolfixture.h"
#include "ConfigXML.h"
#include "SideKeyWin.h"
#include "qvtest.h"

using namespace std::chrono;
using tooltest::Count;
using tooltest::HoldEscape;
using tooltest::Rgb;

namespace {

const std::string kSideKey = tooltest::kInstall + "/QVSideKey";
const std::string kConfig = tooltest::kInstall + "/Config/config.xml";
const char kSection[] = "QVBoardWorkGAPD";
const char kTitle[] = "Soft shortcut key setup";
const Rgb kWaiting{128, 128, 128}, kCurrent{230, 110, 0}, kDone{20, 150, 60};

// Where key k is printed on the board: the left column at x 512, the right one at 3584, rows
// from y 256 in steps of 256.
std::pair<int, int> KeyPoint(int k)
{
    return {k < 14 ? 512 : 3584, 256 + 256 * (k % 14)};
}

std::string Attribute(const char* key, const char* attribute)
{
    char value[64] = {};
    CConfigXML config;
    config.Open(kConfig.c_str());
    config.GetString(kSection, key, attribute, value, sizeof value);
    config.Close();
    return value;
}

class SideKeyE2eTest : public tooltest::BoardSessionTest {
protected:
    void SetUp() override
    {
        BoardSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Twenty samples per key, and squares of 120 board units around the stored centres.
        ASSERT_TRUE(qvwb::SetConfigInt(kConfig, kSection, "Constants", "ORIENT_RECV_DATA_SIZE", 20));
        ASSERT_TRUE(qvwb::SetConfigInt(kConfig, kSection, "Constants", "SIDEKEY_POINT_SIZE", 60));
    }

    // A touch: pen-down reports at a board point, then a pen-up.
    void Touch(std::pair<int, int> at, int reports)
    {
        ASSERT_NO_FATAL_FAILURE(Reports(0x51, at.first, at.second, reports));
        ASSERT_NO_FATAL_FAILURE(Reports(0x61, at.first, at.second, 1));
    }

    // The datagrams that arrived from index from on.
    std::vector<std::string> WordsFrom(size_t from)
    {
        std::vector<std::string> texts = session->Peer().Texts();
        return std::vector<std::string>(texts.begin() + std::min(from, texts.size()), texts.end());
    }

    void Keys(const std::string& keys) { tooltest::KeysInto(*screen, screen->WaitWindow(kTitle), keys); }

    // The tool's pairing window: a window of it that covers the screen.
    std::string PairingWindow(qvtest::Child& tool)
    {
        std::string found;
        qvtest::WaitUntil(
            [&] {
                for (const std::string& id : screen->WindowsOf(tool.Pid())) {
                    const auto g = screen->WindowGeometry(id);
                    if (g.x <= 0 && g.y <= 0 && g.width >= kWidth && g.height >= kHeight && g.width <= kWidth + 2 &&
                        g.height <= kHeight + 2) {
                        found = id;
                        return true;
                    }
                }
                return false;
            },
            seconds(20));
        return found;
    }

    // Keys before current shown done, current highlighted, the rest waiting.
    bool KeysShow(int current)
    {
        tooltest::Screenshot shot(*screen);
        double points[kSideKeySlots][2];
        SideKeyIconPositions(kWidth, kHeight, points);
        for (int k = 0; k < kSideKeySlots; ++k) {
            const wxPoint corner = SideKeyIconCorner(points[k]);
            const Rgb want = k < current ? kDone : (k == current ? kCurrent : kWaiting);
            if (!(shot.At(corner.x + 17, corner.y + 17) == want)) return false;
        }
        return true;
    }

    // QVSideKey started and its pairing begun with the keyboard; tick the switch first when asked.
    void StartPairing(qvtest::Child& tool, bool tick)
    {
        ASSERT_TRUE(tool.Start({kSideKey}, screen->Env()));
        ASSERT_FALSE(screen->WaitWindow(kTitle, 30000).empty()) << tool.Output();
        if (tick) Keys("space");
        Keys("Tab Tab Tab space");
        ASSERT_FALSE(PairingWindow(tool).empty()) << tool.Output();
        ASSERT_TRUE(qvtest::WaitUntil([&] { return KeysShow(0); }, seconds(10)));
    }
};

TEST_F(SideKeyE2eTest, TwentyEightTouchedKeysAreStoredAndWorkAtOnce)
{
    qvtest::Child tool;
    ASSERT_NO_FATAL_FAILURE(StartPairing(tool, true));
    EXPECT_EQ(Attribute("Flag", "Enable_Soft_Sidekey"), "1");

    for (int k = 0; k < 28; ++k) {
        ASSERT_NO_FATAL_FAILURE(Touch(KeyPoint(k), 32));
        if (k == 27) break;
        // Each touch marks one key done and highlights the next.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return Count(tool.Output(), "Onadvise\n") == k + 1; }, seconds(10)))
            << k << "\n" << tool.Output();
        EXPECT_TRUE(qvtest::WaitUntil([&] { return KeysShow(k + 1); }, seconds(5))) << k;
    }
    // The last key ends the tool, and no window of it is left.
    const int pid = tool.Pid();
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    EXPECT_TRUE(screen->WindowsOf(pid).empty());
    EXPECT_TRUE(screen->WindowNames().empty()) << ::testing::PrintToString(screen->WindowNames());
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !Attribute("HOTKEY", "key27").empty(); }, seconds(10)));
    EXPECT_EQ(Attribute("HOTKEY", "key0"), "(512.000000,256.000000)");
    EXPECT_EQ(Attribute("HOTKEY", "key17"), "(3584.000000,1024.000000)");
    EXPECT_EQ(Attribute("HOTKEY", "key27"), "(3584.000000,3584.000000)");

    // Without a restart: the service pauses a second after the last key, then key 17 ("next")
    // goes out when its 500 ms window ends.
    std::this_thread::sleep_for(milliseconds(1500));
    size_t from = session->Peer().Received().size();
    const auto touched = qvwb::Clock::now();
    ASSERT_NO_FATAL_FAILURE(Touch(KeyPoint(17), 3));
    const int next = session->Peer().WaitFor("next", milliseconds(3000), from);
    ASSERT_GE(next, 0) << ::testing::PrintToString(WordsFrom(from));
    const auto after = duration_cast<milliseconds>(session->Peer().Received()[next].time - touched).count();
    EXPECT_GE(after, 450);
    EXPECT_LE(after, 1000);
    EXPECT_EQ(WordsFrom(from), std::vector<std::string>{"next"});

    // Key 5 ("bpen") twice within the window: only the double word.
    from = session->Peer().Received().size();
    ASSERT_NO_FATAL_FAILURE(Touch(KeyPoint(5), 3));
    std::this_thread::sleep_for(milliseconds(200));
    ASSERT_NO_FATAL_FAILURE(Touch(KeyPoint(5), 3));
    ASSERT_GE(session->Peer().WaitFor("bped", milliseconds(3000), from), 0);
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_EQ(WordsFrom(from), std::vector<std::string>{"bped"});

    // Away from every key: no word.
    from = session->Peer().Received().size();
    ASSERT_NO_FATAL_FAILURE(Touch({2048, 2048}, 3));
    std::this_thread::sleep_for(milliseconds(900));
    EXPECT_TRUE(WordsFrom(from).empty()) << ::testing::PrintToString(WordsFrom(from));
}

TEST_F(SideKeyE2eTest, AnAbandonedPairingStoresNothing)
{
    ASSERT_TRUE(qvwb::SetConfigInt(kConfig, kSection, "Flag", "Enable_Soft_Sidekey", 1));
    const std::string before = qvtest::ReadFile(kConfig);
    qvtest::Child tool;
    ASSERT_NO_FATAL_FAILURE(StartPairing(tool, false));
    for (int k = 0; k < 5; ++k) {
        ASSERT_NO_FATAL_FAILURE(Touch(KeyPoint(k), 32));
        ASSERT_TRUE(qvtest::WaitUntil([&] { return Count(tool.Output(), "Onadvise\n") == k + 1; }, seconds(10)))
            << k << "\n" << tool.Output();
    }
    ASSERT_TRUE(qvtest::WaitUntil([&] { return KeysShow(5); }, seconds(5)));
    screen->X("mousemove 512 384");
    HoldEscape(*screen);
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    // The capture ended with the tool: a touch works the pointer again, and the file is as it was.
    std::this_thread::sleep_for(milliseconds(300));
    session->Watch().Drain();
    const int presses = session->Watch().Presses(1);
    ASSERT_NO_FATAL_FAILURE(Touch(KeyPoint(5), 32));
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] {
            session->Watch().Drain();
            return session->Watch().Presses(1) > presses;
        },
        seconds(5)));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(qvtest::ReadFile(kConfig), before);
}

TEST_F(SideKeyE2eTest, ABoardWithPenTrayKeysHasNoSoftKeysToSetUp)
{
    session->Board().Unplug();
    ASSERT_TRUE(session->Peer().WaitFor("#QV@DisConnect@StyleGA", milliseconds(5000)) >= 0);
    session->Board().SetIdentifyReplies({{0xE5, 0xED, 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(session->Board().Plug());
    ASSERT_TRUE(qvtest::WaitUntil([] { return Attribute("Flag", "Is_Had_Hand") == "1"; }, seconds(10)));
    qvtest::Child tool;
    ASSERT_TRUE(tool.Start({kSideKey}, screen->Env()));
    const std::string box = screen->WaitWindow("Warning");
    ASSERT_FALSE(box.empty()) << tool.Output();
    EXPECT_EQ(screen->WindowNames(), std::vector<std::string>{"Warning"});
    tooltest::KeysInto(*screen, box, "Return");
    EXPECT_EQ(tool.Wait(seconds(10)), 255) << tool.Output();
    EXPECT_NE(tool.Output().find("workType:QVBoardWorkGAPD\n"), std::string::npos) << tool.Output();
}

}  // namespace

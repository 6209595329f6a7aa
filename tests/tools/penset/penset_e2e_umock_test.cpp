// Pen buttons as a user sets them: the installed service works an emulated GA board, its pen's
// front button first sends the default word; QVGAPenSet, driven with xdotool only, gives the
// buttons "next page" and "eraser", and the service applies them at once, without a replug.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../common/boardsession.h"
#include "../common/toolfixture.h"
#include "ConfigXML.h"
#include "qvtest.h"

using namespace std::chrono;

namespace {

const std::string kPenSet = tooltest::kInstall + "/QVGAPenSet";
const std::string kConfig = tooltest::kInstall + "/Config/config.xml";
const char kSection[] = "QVBoardWorkGAPD";
const char kTitle[] = "Electronic pen button settings";

int Stored(const char* attribute)
{
    int value = -1;
    CConfigXML config;
    config.Open(kConfig.c_str());
    config.QueryInt(kSection, "GAPANSET", attribute, &value, -2);
    config.Close();
    return value;
}

class PenSetE2eTest : public tooltest::BoardSessionTest {
protected:
    // A press of a pen button: three reports of its code, then a pen-up.
    void Press(uint8_t code)
    {
        ASSERT_NO_FATAL_FAILURE(Reports(code, 2048, 2048, 3));
        ASSERT_NO_FATAL_FAILURE(Reports(0x61, 2048, 2048, 1));
    }

    // The words sent after a press, with how long after the press the first one arrived; waits
    // for the first and then for the 500 ms window and a margin to pass.
    std::vector<std::string> WordsOfPress(uint8_t code, long* firstAfterMs)
    {
        const size_t from = session->Peer().Received().size();
        const auto pressed = qvwb::Clock::now();
        Press(code);
        qvtest::WaitUntil([&] { return session->Peer().Received().size() > from; }, seconds(3));
        std::this_thread::sleep_for(milliseconds(900));
        std::vector<std::string> words;
        const std::vector<qvwb::Datagram> received = session->Peer().Received();
        for (size_t i = from; i < received.size(); ++i) words.push_back(received[i].text);
        *firstAfterMs = received.size() > from ? long(duration_cast<milliseconds>(received[from].time - pressed).count())
                                              : -1;
        return words;
    }
};

TEST_F(PenSetE2eTest, ButtonsChosenInTheToolActAtOnce)
{
    ASSERT_EQ(Stored("Is_Default"), 1);
    long after = 0;
    // The default front button: its word at the press, nothing when the window ends (the
    // application is not connected, so no "bard" either).
    EXPECT_EQ(WordsOfPress(0x85, &after), std::vector<std::string>{"elfc"});
    EXPECT_LT(after, 300);

    qvtest::Child tool;
    ASSERT_TRUE(tool.Start({kPenSet}, screen->Env()));
    const std::string dialog = screen->WaitWindow(kTitle, 30000);
    ASSERT_FALSE(dialog.empty()) << tool.Output();
    const auto g = screen->WindowGeometry(dialog);
    EXPECT_EQ(g.width, 401);
    EXPECT_EQ(g.height, 420);
    // Custom mode, "next page" in front, "eraser" at the back, OK, and Yes.
    tooltest::KeysInto(*screen, dialog, "Tab Tab Down Tab Home Down Down Down Tab End Tab Return");
    const std::string question = screen->WaitWindow("Message box");
    ASSERT_FALSE(question.empty()) << tool.Output();
    tooltest::KeysInto(*screen, question, "Return");
    EXPECT_EQ(tool.Wait(seconds(10)), 0) << tool.Output();
    EXPECT_EQ(tool.Output().find("CRITICAL"), std::string::npos) << tool.Output();
    EXPECT_EQ(Stored("Is_Default"), 0);
    EXPECT_EQ(Stored("FRONT"), 3);
    EXPECT_EQ(Stored("BACK"), 6);
    ASSERT_TRUE(session->Service().WaitForOutput("front:next back:earh\n", seconds(5)));

    // Without a replug: the front button sends "next" when its window ends, the back one
    // "earh"; the default words no more.
    EXPECT_EQ(WordsOfPress(0x85, &after), std::vector<std::string>{"next"});
    EXPECT_GE(after, 450);
    EXPECT_LE(after, 1000);
    EXPECT_EQ(WordsOfPress(0x87, &after), std::vector<std::string>{"earh"});
    EXPECT_GE(after, 450);
    EXPECT_LE(after, 1000);
}

}  // namespace

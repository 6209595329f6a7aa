// A modal-box hook for the tools' in-process tests: every message box is recorded; the box with a
// chosen caption gets a chosen answer, and a step can run while a box is open, as if it happened
// while the user looked at it (the step may pump events: the box's own loop would run them).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "wxtest.h"

namespace tooltest {

class ScriptedBoxHook : public wxtest::BoxHook {
public:
    // Boxes with this caption are answered with answer; others with OK.
    std::string answerCaption;
    int answer = wxID_OK;
    // Runs once, while the next box with this caption is open.
    std::string duringCaption;
    std::function<void()> during;

    void Reset()
    {
        boxes.clear();
        answerCaption.clear();
        answer = wxID_OK;
        duringCaption.clear();
        during = nullptr;
    }

    int Enter(wxDialog* dialog) override
    {
        const int ok = wxtest::BoxHook::Enter(dialog);
        if (boxes.empty()) return ok;
        const std::string caption = boxes.back().caption;
        if (during && caption == duringCaption) {
            auto step = during;
            during = nullptr;
            step();
        }
        return caption == answerCaption ? answer : ok;
    }
};

// The box a tool shows when its settings could not be written: like QVOrient's ("Message", OK,
// centred), naming the configuration file, and the cause when the folder was read-only.
inline void ExpectSaveFailedBox(const wxtest::Box& box, const std::string& configPath,
                                const std::string& readOnlyFolder)
{
    EXPECT_EQ(box.caption, "Message");
    EXPECT_EQ(box.style & (wxOK | wxCENTRE), wxOK | wxCENTRE);
    EXPECT_NE(box.message.find(" " + configPath + " "), std::string::npos) << box.message;
    if (!readOnlyFolder.empty()) {
        EXPECT_NE(box.message.find("the folder " + readOnlyFolder +
                                   " does not take a new file (Read-only file system)"),
                  std::string::npos)
            << box.message;
    }
}

}  // namespace tooltest

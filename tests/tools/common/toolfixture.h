// What the side-key and pen-button tools' tests share: configuration files of one board type, the
// real tool against a fake service, and the installed service working an emulated GA board.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tooltest.h"
#include "wxipc_wire.h"

namespace tooltest {

// A configuration file whose current board type is type, the service on port 4869; the type's
// section (none for an empty type) holds the given key elements, one a line.
inline std::string ConfigXml(const std::string& type, const std::vector<std::string>& elements)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<QVConfig>\n"
                      "    <Global>\n        <port num=\"4869\" />\n        <Device path=\"\" />\n"
                      "        <CurrentRun TYPE=\"" +
                      type + "\" />\n    </Global>\n";
    if (!type.empty()) {
        xml += "    <" + type + ">\n";
        for (const std::string& element : elements) xml += "        " + element + "\n";
        xml += "    </" + type + ">\n";
    }
    return xml + "</QVConfig>\n";
}

inline int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The output of a program shows no toolkit warning and no memory or undefined-behaviour error.
inline bool Clean(const std::string& output)
{
    return output.find("CRITICAL") == std::string::npos && output.find("Sanitizer") == std::string::npos &&
           output.find("runtime error") == std::string::npos;
}

// Waits until a window shows no change for a while: its program has drawn what it had to (a
// window that becomes active redraws itself as active).
inline bool WaitStill(const Display& display, const std::string& window,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    std::string before;
    return qvtest::WaitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string now =
                Shell("DISPLAY=" + display.Name() + " import -window " + window + " -depth 8 ppm:- 2>/dev/null");
            const bool same = !now.empty() && now == before;
            before = std::move(now);
            return same;
        },
        timeout);
}

// Keys typed into a window. The pointer first leaves the window, then enters it, and the keys go
// once the window has taken that in: without a window manager the keyboard follows the pointer,
// and a dialog only takes the focus when the pointer enters it; the toolkit then puts the focus
// back on the control that had it, so a key that came earlier would be undone.
inline void KeysInto(const Display& display, const std::string& window, const std::string& keys)
{
    display.X("mousemove 0 0");
    display.X("mousemove --window " + window + " 10 10");
    WaitStill(display, window);
    display.X("key " + keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Escape held down for 200 ms (the side-key tool polls the key's state).
inline void HoldEscape(const Display& display)
{
    display.X("keydown Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    display.X("keyup Escape");
}

// A tool's installed program against a fake service on 4869, with configuration fixtures in a
// private copy of the install tree's configuration folder.
class FakeServiceToolTest : public ::testing::Test {
protected:
    FakeServiceToolTest(std::string program, std::string title) : m_program(std::move(program)), m_title(std::move(title))
    {
    }

    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "needs the sandbox";
        config.reset(new PrivateConfig());
        ASSERT_TRUE(config->Ok());
        ASSERT_TRUE(service.Start(4869));
    }

    // The tool started with this configuration; its main window is up when this returns true.
    bool StartTool(qvtest::Child& tool, const Display& display, const std::string& xml)
    {
        qvtest::WriteFile(config->File(), xml);
        if (!tool.Start({m_program}, display.Env())) return false;
        // A sanitizer build on a loaded machine takes a while to show it.
        return !display.WaitWindow(m_title, 30000).empty();
    }

    // Keys typed into a window (the main one by default), the pointer inside it.
    void Keys(const Display& display, const std::string& keys, const std::string& window = "")
    {
        KeysInto(display, display.WaitWindow(window.empty() ? m_title : window), keys);
    }

    // The user may not write the configuration folder (read-only for this sandbox): save drives
    // the started tool to save its settings. A box tells it; once the box is closed the tool still
    // shows its dialog, the service has heard nothing but the connection and requests, the file is
    // as it was and the tool's output says why. The service's leaving then ends the tool.
    void ExpectSaveRefused(qvtest::Child& tool, const Display& display, const std::function<void()>& save,
                           const std::vector<std::string>& log)
    {
        const std::string before = qvtest::ReadFile(config->File());
        ReadOnlyMount readOnly(kInstall + "/Config");
        ASSERT_TRUE(readOnly.Ok()) << readOnly.Error();
        save();
        const std::string box = display.WaitWindow("Message");
        ASSERT_FALSE(box.empty()) << tool.Output();
        KeysInto(display, box, "Return");
        ASSERT_TRUE(display.WaitNoWindow("Message"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(tool.Running());
        EXPECT_FALSE(display.WaitWindow(m_title, 1000).empty());
        EXPECT_EQ(service.Log(), log);
        EXPECT_EQ(qvtest::ReadFile(config->File()), before);
        EXPECT_NE(tool.Output().find("was not saved"), std::string::npos) << tool.Output();
        service.Drop();
        EXPECT_EQ(tool.Wait(std::chrono::seconds(10)), 0) << tool.Output();
        EXPECT_TRUE(Clean(tool.Output())) << tool.Output();
    }

    std::unique_ptr<PrivateConfig> config;
    wire::FakeService service;

private:
    std::string m_program, m_title;
};

}  // namespace tooltest

// Side-key processing: the 500 ms window over every key class on a fake clock, with the main
// thread's side-key timer played by the test; the soft keys' hit test over a real configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "ConfigXML.h"
#include "QVBoardGlobals.h"
#include "SidekeyProcess.h"
#include "WorkHost.h"
#include "qvtest.h"

namespace {

class FakeClock : public CClock {
public:
    int64_t NowMs() override { return now; }
    int64_t NowUs() override { return now * 1000; }
    void SleepMs(int ms) override { now += ms; }
    void SleepUs(int us) override { now += us / 1000; }
    std::atomic<int64_t> now{0};
};

struct Event {
    int64_t t;
    std::string what;
    bool operator==(const Event& o) const { return t == o.t && what == o.what; }
};

std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "{" << e.t << ", \"" << e.what << "\"}";
}

// What the processor asks of the application, stamped with the fake time. A side-key timer
// armed by APP_ARM_ACTION2 is recorded as its expiry time; arming again restarts it.
class RecordingHost : public CWorkHost {
public:
    explicit RecordingHost(FakeClock& clock) : m_clock(clock) {}
    void NotifyLocalSock(bool) override {}
    void PostAppEvent(int code) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (code == APP_ARM_ACTION2) {
            ++arms;
            timerAt = m_clock.now + 500;
            return;
        }
        const char* what = code == APP_RUN_BOARD_SOFTWARE ? "launch board"
                           : code == APP_RUN_ORIENT      ? "launch orient"
                                                         : "other event";
        events.push_back({m_clock.now, what});
    }
    void SendToLocalSock(const char* text, int len) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({m_clock.now, std::string(text, static_cast<size_t>(len))});
    }
    void SetLocalSockStyle(int) override {}
    void SendToClient(const char*) override {}
    bool OpenDualSock(int) override { return false; }
    void CloseDualSock() override {}
    unsigned DualLink() override { return 0; }
    unsigned SendDualPoint(int, int, int, unsigned) override { return 0; }

    void Click()
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({m_clock.now, "click"});
    }

    std::mutex mutex;
    std::vector<Event> events;
    std::optional<int64_t> timerAt;
    int arms = 0;

private:
    FakeClock& m_clock;
};

class SidekeyWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetClock(&clock);
        SetWorkHost(&host);
        Reset("elfc", "elbc");
    }

    // A new processor with these button words, an idle timer, an empty record, time 0.
    void Reset(const char* front, const char* back)
    {
        keys.reset(new CSidekeyProcess(false, wxT("QVBoardWorkGAPD"), false));
        keys->SetRightClick([this] { host.Click(); });
        keys->SetButtonWords(wxString::FromUTF8(front), wxString::FromUTF8(back));
        std::lock_guard<std::mutex> lock(host.mutex);
        host.events.clear();
        host.timerAt.reset();
        host.arms = 0;
        g_bInBoardFrm = false;
        clock.now = 0;
    }
    void TearDown() override
    {
        SetWorkHost(nullptr);
        SetClock(nullptr);
        g_bInBoardFrm = false;
    }

    // Time runs to t; the side-key timer fires on the way, as the main thread's would.
    void AdvanceTo(int64_t t)
    {
        while (host.timerAt && *host.timerAt <= t) {
            clock.now = *host.timerAt;
            host.timerAt.reset();
            keys->ExecutePending();
        }
        clock.now = t;
    }

    // Steps "t op": "key NAME" (a pen-tray key or pen button), "soft INDEX POINTER",
    // "inframe 0|1". Then time runs on until every window has ended.
    void Run(const std::vector<std::string>& steps)
    {
        for (const std::string& step : steps) {
            std::istringstream in(step);
            int64_t t;
            std::string op;
            in >> t >> op;
            AdvanceTo(t);
            if (op == "key") {
                std::string name;
                in >> name;
                keys->OnKey(wxString::FromUTF8(name.c_str()));
            } else if (op == "soft") {
                int index, pointer;
                in >> index >> pointer;
                keys->OnKeyIndex(index, pointer);
            } else if (op == "inframe") {
                int on;
                in >> on;
                g_bInBoardFrm = on != 0;
            } else {
                FAIL() << "bad step " << step;
            }
        }
        AdvanceTo(100000);
    }

    FakeClock clock;
    RecordingHost host{clock};
    std::unique_ptr<CSidekeyProcess> keys;
};

struct WindowCase {
    const char* title;
    const char* front;  // button words
    const char* back;
    std::vector<std::string> steps;
    std::vector<Event> events;
};

}  // namespace

TEST_F(SidekeyWindow, EveryKeyClass)
{
    std::vector<WindowCase> cases = {
        {"anew once", "elfc", "elbc", {"0 key anew"}, {{500, "anew"}}},
        {"anew twice", "elfc", "elbc", {"0 key anew", "300 key anew"}, {{300, "anew"}, {800, "anew"}}},
        {"anew then save", "elfc", "elbc", {"0 key anew", "200 key save"}, {{200, "anew"}, {700, "save"}}},
        {"press at the window's last ms", "elfc", "elbc", {"0 key anew", "499 key anew"},
         {{499, "anew"}, {999, "anew"}}},
        {"press as the window ends", "elfc", "elbc", {"0 key anew", "500 key anew"},
         {{500, "anew"}, {1000, "anew"}}},
        {"bpen twice by pen 1", "elfc", "elbc", {"0 soft 5 1", "300 soft 5 1"}, {{300, "bped"}}},
        {"bpen twice by pen 2", "elfc", "elbc", {"0 soft 19 2", "300 soft 19 2"}, {{300, "#QV@Stubped"}}},
        {"bpen once by pen 2", "elfc", "elbc", {"0 soft 19 2"}, {{500, "#QV@Stubpen"}}},
        {"mous by pen 2", "elfc", "elbc", {"0 soft 18 2"}, {{500, "#QV@Stumous"}}},
        {"eare by pen 2", "elfc", "elbc", {"0 soft 23 2"}, {{500, "#QV@Stueare"}}},
        {"anew by pen 2", "elfc", "elbc", {"0 soft 14 2"}, {{500, "anew"}}},
        {"cust by pen 2", "elfc", "elbc", {"0 soft 24 2"}, {{500, "cust"}}},
        {"pen-2 key interrupted by pen 1", "elfc", "elbc", {"0 soft 20 2", "100 soft 0 1"},
         {{100, "#QV@Sturpen"}, {600, "anew"}}},
        {"pen-colour key, other key, same pen-colour key", "elfc", "elbc",
         {"0 key rpen", "100 key save", "200 key rpen"}, {{100, "rpen"}, {200, "save"}, {700, "rpen"}}},
        {"orient once", "elfc", "elbc", {"0 key orient"}, {{500, "launch orient"}}},
        {"orient twice", "elfc", "elbc", {"0 key orient", "300 key orient"},
         {{300, "launch orient"}, {800, "launch orient"}}},
        {"board once", "elfc", "elbc", {"0 key board"}, {{500, "launch board"}}},
        {"board twice", "elfc", "elbc", {"0 key board", "100 key board"},
         {{100, "launch board"}, {600, "launch board"}}},
        {"default front once", "elfc", "elbc", {"0 key front"}, {{0, "elfc"}}},
        {"default front twice", "elfc", "elbc", {"0 key front", "300 key front"}, {{0, "elfc"}, {300, "elfd"}}},
        {"default front three times", "elfc", "elbc", {"0 key front", "300 key front", "400 key front"},
         {{0, "elfc"}, {300, "elfd"}, {400, "elfc"}}},
        {"custom front once", "pend", "elbc", {"0 key front"}, {{500, "pend"}}},
        {"custom front twice", "pend", "elbc", {"0 key front", "300 key front"}, {{300, "pend"}, {800, "pend"}}},
        {"default back once", "elfc", "elbc", {"0 key back"}, {{0, "elbc"}, {500, "click"}}},
        {"default back, board window in front by then", "elfc", "elbc", {"0 key back", "100 inframe 1"},
         {{0, "elbc"}}},
        {"default back twice", "elfc", "elbc", {"0 key back", "300 key back"},
         {{0, "elbc"}, {300, "elbd"}, {300, "launch board"}}},
        {"default back interrupted", "elfc", "elbc", {"0 key back", "100 key anew"},
         {{0, "elbc"}, {100, "click"}, {600, "anew"}}},
        {"custom back once", "elfc", "pend", {"0 key back"}, {{500, "click"}, {500, "pend"}}},
        {"custom back twice", "elfc", "pend", {"0 key back", "300 key back"},
         {{300, "pend"}, {300, "pend"}, {300, "launch board"}}},
        {"empty front once", "", "", {"0 key front"}, {}},
        {"empty front twice", "", "", {"0 key front", "300 key front"}, {}},
        {"empty back once", "", "", {"0 key back"}, {{500, "click"}}},
        {"empty back twice", "", "", {"0 key back", "300 key back"}, {{300, "launch board"}}},
    };
    for (const char* plain : {"save", "prev", "next", "mous", "eare", "cust", "cusp"}) {
        cases.push_back({plain, "elfc", "elbc", {std::string("0 key ") + plain}, {{500, plain}}});
    }
    const char* const pens[][2] = {{"bpen", "bped"}, {"rpen", "rped"}, {"lpen", "lped"}, {"gpen", "gped"}};
    for (int i = 0; i < 4; ++i) {
        cases.push_back({pens[i][0], "elfc", "elbc", {std::string("0 soft ") + std::to_string(5 + i) + " 1",
                                                      std::string("450 key ") + pens[i][0]},
                         {{450, pens[i][1]}}});
    }

    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.title);
        Reset(c.front, c.back);
        Run(c.steps);
        EXPECT_EQ(host.events, c.events);
        EXPECT_TRUE(keys->GetPending().empty());
    }
}

TEST_F(SidekeyWindow, EveryWindowArmsTheTimer)
{
    Run({"0 key anew", "200 key save", "300 key save", "1000 key front", "1100 key front"});
    // anew, save, save again, front; the double front closes its window without a new one.
    EXPECT_EQ(host.arms, 4);
}

TEST_F(SidekeyWindow, ExpiryRunsOnlyAnOpenWindowThatIsOver)
{
    keys->OnKey(wxT("anew"));
    clock.now = 499;  // a timer from an earlier window, firing early for this one
    keys->ExecutePending();
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(keys->GetPending(), wxT("anew"));

    clock.now = 500;
    keys->ExecutePending();
    EXPECT_EQ(host.events, (std::vector<Event>{{500, "anew"}}));
    clock.now = 700;  // a second expiry of the same window: nothing more
    keys->ExecutePending();
    EXPECT_EQ(host.events.size(), 1u);

    // A double press closed the window: the timer that still fires finds nothing to run.
    Reset("elfc", "elbc");
    keys->OnKey(wxT("gpen"));
    clock.now = 100;
    keys->OnKey(wxT("gpen"));
    clock.now = 600;
    keys->ExecutePending();
    EXPECT_EQ(host.events, (std::vector<Event>{{100, "gped"}}));
}

TEST_F(SidekeyWindow, LateExpiryAfterTheNextPress)
{
    // The main thread is busy: the window of the first press is over before its timer runs.
    keys->OnKey(wxT("anew"));
    clock.now = 600;
    keys->OnKey(wxT("anew"));  // not a double press: the first one runs now, the second is pending
    EXPECT_EQ(host.events, (std::vector<Event>{{600, "anew"}}));
    clock.now = 650;
    keys->ExecutePending();  // the late expiry of the first window
    EXPECT_EQ(host.events.size(), 1u);
    clock.now = 1100;
    keys->ExecutePending();
    EXPECT_EQ(host.events, (std::vector<Event>{{600, "anew"}, {1100, "anew"}}));

    // Two presses of a pen-colour key 600 ms apart are two presses, not a double press.
    Reset("elfc", "elbc");
    keys->OnKey(wxT("bpen"));
    clock.now = 600;
    keys->OnKey(wxT("bpen"));
    clock.now = 1100;
    keys->ExecutePending();
    EXPECT_EQ(host.events, (std::vector<Event>{{600, "bpen"}, {1100, "bpen"}}));
}

TEST_F(SidekeyWindow, SendActionWords)
{
    struct SendCase {
        int pen;
        const char* word;
        bool raw;
        const char* sent;  // null: nothing
    };
    const SendCase cases[] = {
        {2, "bpen", false, "#QV@Stubpen"}, {2, "gped", false, "#QV@Stugped"}, {2, "bpen", true, "bpen"},
        {1, "bpen", false, "bpen"},        {2, "anew", false, "anew"},        {2, "pend", false, "pend"},
        {0, "toolong", false, "tool"},     {2, "", false, nullptr},          {2, "", true, nullptr},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.word);
        host.events.clear();
        if (c.pen) keys->OnKeyIndex(27, c.pen);  // sets the pen mode ("board", nothing sent)
        host.events.clear();
        keys->SendAction(wxString::FromUTF8(c.word), c.raw);
        if (c.sent) {
            EXPECT_EQ(host.events, (std::vector<Event>{{0, c.sent}}));
        } else {
            EXPECT_TRUE(host.events.empty());
        }
    }
}

TEST_F(SidekeyWindow, TwoThreadsLoseNoPress)
{
    // The work thread presses "anew" (each press sends "anew" exactly once: at a double press or
    // when its window ends) while the main thread's timer keeps expiring.
    std::atomic<bool> stop{false};
    std::thread mainThread([&] {
        while (!stop) keys->ExecutePending();
    });
    std::mt19937 rng(7);
    const int presses = 20000;
    for (int i = 0; i < presses; ++i) {
        clock.now += static_cast<int64_t>(rng() % 700);
        keys->OnKey(wxT("anew"));
    }
    stop = true;
    mainThread.join();
    clock.now += 1000;
    keys->ExecutePending();
    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(host.events.size(), static_cast<size_t>(presses));
    for (const Event& e : host.events) ASSERT_EQ(e.what, "anew");
}

namespace {

const char* kKeysXml = R"XML(<?xml version="1.0" ?>
<QVConfig>
  <Global><port num="4869" /><Device path="" /><CurrentRun TYPE="" /></Global>
  <QVBoardWorkGAPD>
    <Flag Is_Had_Hand="0" Enable_Soft_Sidekey="%d" />
    <HOTKEY %s />
    <Constants SIDEKEY_POINT_SIZE="50" />
  </QVBoardWorkGAPD>
  <QVBoardWorkMO>
    <Flag Enable_Soft_Sidekey="1" />
    <HOTKEY key0="(100,100)" />
  </QVBoardWorkMO>
  <QVBoardWorkVUX>
    <Flag Enable_Soft_Sidekey="1" />
    <HOTKEY %s />
    <Constants SIDEKEY_POINT_SIZE="7" />
  </QVBoardWorkVUX>
</QVConfig>
)XML";

// key0..keyN-1 at (x0, y0 + i * dy), written "(x,y)".
std::string KeyAttrs(int first, int count, double x, double y0, double dy)
{
    std::string out;
    char buf[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "key%d=\"(%.1f,%.1f)\" ", first + i, x, y0 + i * dy);
        out += buf;
    }
    return out;
}

std::string KeysConfig(int enable, const std::string& gaKeys, const std::string& vuxKeys)
{
    char buf[8192];
    std::snprintf(buf, sizeof buf, kKeysXml, enable, gaKeys.c_str(), vuxKeys.c_str());
    return buf;
}

}  // namespace

class SidekeyHit : public qvtest::TempInstallTest {
protected:
    void SetUp() override { SetWorkHost(&host); }
    void TearDown() override { SetWorkHost(nullptr); }
    FakeClock clock;
    RecordingHost host{clock};
};

TEST_F(SidekeyHit, HitTestTable)
{
    // Left column at x 100, right column at x 3900, keys 200 apart in y from 500; key 3 moved to
    // overlap key 2.
    std::string ga = KeyAttrs(0, 3, 100, 500, 200) + "key3=\"(130.0,940.0)\" " + KeyAttrs(4, 10, 100, 1300, 200) +
                     KeyAttrs(14, 14, 3900, 500, 200);
    install.SetConfig(KeysConfig(1, ga, ""));
    CSidekeyProcess keys(false, wxT("QVBoardWorkGAPD"), false);
    EXPECT_EQ(keys.HitTest(100, 500), -1);  // nothing loaded yet
    keys.LoadConfig();
    ASSERT_TRUE(keys.IsEnabled());
    ASSERT_EQ(keys.GetPointSize(), 50);

    struct HitCase {
        int x, y, index;
    };
    const HitCase cases[] = {
        {100, 500, 0},   {149, 549, 0},   {51, 451, 0},    {150, 500, -1},  {100, 550, -1},
        {50, 500, -1},   {100, 700, 1},   {3900, 500, 14}, {3900, 3100, 27}, {120, 920, 2},  // in 2 and 3
        {170, 960, 3},   {2000, 2000, -1}, {0, 0, -1},
    };
    for (const HitCase& c : cases) EXPECT_EQ(keys.HitTest(c.x, c.y), c.index) << c.x << "," << c.y;

    // Soft key 20 pressed by pointer 1: "rpen" as pen 1.
    SetClock(&clock);
    keys.OnKeyIndex(20, 1);
    EXPECT_EQ(keys.GetPending(), wxT("rpen"));
    clock.now = 500;
    keys.ExecutePending();
    SetClock(nullptr);
    EXPECT_EQ(host.events, (std::vector<Event>{{500, "rpen"}}));
}

TEST_F(SidekeyHit, SwitchAndPenTrayKeys)
{
    const std::string ga = KeyAttrs(0, 28, 100, 500, 100);
    install.SetConfig(KeysConfig(0, ga, ""));
    CSidekeyProcess soft(false, wxT("QVBoardWorkGAPD"), false);
    soft.LoadConfig();
    EXPECT_EQ(soft.HitTest(100, 500), -1);  // switched off

    install.SetConfig(KeysConfig(1, ga, ""));
    soft.ReloadEnable();
    EXPECT_EQ(soft.HitTest(100, 500), 0);

    // A board with pen-tray keys never has soft keys.
    CSidekeyProcess tray(true, wxT("QVBoardWorkGAPD"), false);
    tray.LoadConfig();
    EXPECT_FALSE(tray.IsEnabled());
    EXPECT_EQ(tray.HitTest(100, 500), -1);
    tray.ReloadEnable();
    EXPECT_EQ(tray.HitTest(100, 500), -1);

    install.SetConfig(KeysConfig(0, ga, ""));
    soft.ReloadEnable();
    EXPECT_EQ(soft.HitTest(100, 500), -1);
}

TEST_F(SidekeyHit, MissingValues)
{
    // Keys 14..27 missing: they stay at the origin, where a touch catches the first of them.
    install.SetConfig(KeysConfig(1, KeyAttrs(0, 14, 100, 500, 200), ""));
    CSidekeyProcess keys(false, wxT("QVBoardWorkGAPD"), false);
    keys.LoadConfig();
    EXPECT_EQ(keys.HitTest(10, 10), 14);

    // No size in the section: every key is out of reach.
    CSidekeyProcess noSize(false, wxT("QVBoardWorkMO"), false);
    noSize.LoadConfig();
    EXPECT_TRUE(noSize.IsEnabled());
    EXPECT_EQ(noSize.GetPointSize(), 0);
    EXPECT_EQ(noSize.HitTest(100, 100), -1);

    // A section that does not exist: nothing enabled.
    CSidekeyProcess none(false, wxT("QVBoardWorkNone"), false);
    none.LoadConfig();
    EXPECT_FALSE(none.IsEnabled());
}

TEST_F(SidekeyHit, TwoTouchBoardSizeFromKeyGaps)
{
    // Five listed gaps of 90 each: 450 / 9 = 50, replacing the configured 7.
    const std::string vux = KeyAttrs(0, 14, 100, 0, 90) + KeyAttrs(14, 14, 3900, 0, 90);
    install.SetConfig(KeysConfig(1, "", vux));
    CSidekeyProcess keys(false, wxT("QVBoardWorkVUX"), true);
    testing::internal::CaptureStdout();
    keys.LoadConfig();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(keys.GetPointSize(), 50);
    EXPECT_NE(out.find("......SIDEKEY_POINT_SIZE=50\n"), std::string::npos) << out;

    // Gaps of 89.9: 449.5 / 9 truncates to 49.
    install.SetConfig(KeysConfig(1, "", KeyAttrs(0, 14, 100, 0, 89.9) + KeyAttrs(14, 14, 3900, 0, 89.9)));
    keys.LoadConfig();
    EXPECT_EQ(keys.GetPointSize(), 49);
}

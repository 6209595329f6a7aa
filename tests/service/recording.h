// Test doubles shared by the service tests: a host that records what the handlers send, a clock
// that the test moves, and a pointer control that records its output.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Clock.h"
#include "MouseCtrlBase.h"
#include "WorkHost.h"

namespace qvtest {

class RecordingHost : public CWorkHost {
public:
    RecordingHost() { SetWorkHost(this); }
    ~RecordingHost() override { SetWorkHost(nullptr); }

    void NotifyLocalSock(bool on) override { Add(on ? "Connect" : "DisConnect"); }
    void PostAppEvent(int code) override { Add("event " + std::to_string(code)); }
    void SendToLocalSock(const char* text, int len) override { Add("udp " + std::string(text, len)); }
    void SetLocalSockStyle(int style) override { Add("style " + std::to_string(style)); }
    void SendToClient(const char* text) override { Add(std::string("notice ") + text); }
    // The second-pen link: one is open (id 1) from the start, so that a test of the remote
    // pointer need not open one. A link opened connects at once, or with lateLinks only when the
    // test says (ConnectDualLink); until then its records are dropped.
    bool OpenDualSock(int port) override
    {
        if (beforeOpenDual) beforeOpenDual();
        Add("open dual " + std::to_string(port));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_link = ++m_links;
        m_linkConnected = !lateLinks;
        return true;
    }
    void CloseDualSock() override
    {
        Add("close dual");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_link = 0;
    }
    unsigned DualLink() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_link;
    }
    unsigned SendDualPoint(int type, int x, int y, unsigned link) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_link == 0 || !m_linkConnected || stalled || (link != 0 && link != m_link)) return 0;
            link = m_link;
        }
        Add("dual " + std::to_string(type) + " " + std::to_string(x) + "," + std::to_string(y));
        if (onDualSent) onDualSent(type);
        return link;
    }
    // The link opened last connects now.
    void ConnectDualLink()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_linkConnected = true;
    }
    bool DualLinkConnecting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_link != 0 && !m_linkConnected;
    }
    std::atomic<bool> lateLinks{false};
    // The peer has stopped reading: the open link drops every record (as a socket whose buffer is
    // full) until it is cleared.
    std::atomic<bool> stalled{false};
    // Run by the sending thread after a record went out (outside the host's lock), and by the
    // opening thread before a link opens (before the open link changes).
    std::function<void(int type)> onDualSent;
    std::function<void()> beforeOpenDual;
    void ArmRelease(int pointer, unsigned generation) override
    {
        Add("arm " + std::to_string(pointer) + " #" + std::to_string(generation));
    }
    void CancelRelease(int pointer, unsigned generation) override
    {
        Add("cancel " + std::to_string(pointer) + " #" + std::to_string(generation));
    }
    // Not recorded: what boardPresent holds.
    bool BoardPresent(const CDeviceBase*) override { return boardPresent; }

    std::atomic<bool> boardPresent{true};

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    int Count(const std::string& call)
    {
        int n = 0;
        for (const std::string& c : Calls()) n += c == call;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(s);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    unsigned m_link = 1;
    unsigned m_links = 1;
    bool m_linkConnected = true;
};

// Time stands still unless the test moves it; sleeps only advance it.
class FakeClock : public CClock {
public:
    FakeClock() { SetClock(this); }
    ~FakeClock() override { SetClock(nullptr); }
    int64_t NowMs() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_us / 1000;
    }
    int64_t NowUs() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_us;
    }
    void SleepMs(int ms) override { Advance(int64_t(ms) * 1000); }
    void SleepUs(int us) override { Advance(us); }
    void Advance(int64_t us)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_us += us;
    }
    void AdvanceMs(int64_t ms) { Advance(ms * 1000); }

private:
    std::mutex m_mutex;
    int64_t m_us = 1000000;
};

// Pointer output as text: "move x,y", "ldown", "lup", "rdown", "rup", "ldown2".
class RecordingMouse : public CMouseCtrlBase {
public:
    explicit RecordingMouse(const wxString& section = wxT("QVBoardWorkGAPD")) : CMouseCtrlBase(section) {}
    using CMouseCtrlBase::SetSettings;

    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::vector<std::string> out;
        out.swap(m_log);
        return out;
    }

protected:
    void LeftDown() override { Add("ldown"); }
    void RightDown() override { Add("rdown"); }
    void LeftUp() override { Add("lup"); }
    void RightUp() override { Add("rup"); }
    void LeftDown2() override { Add("ldown2"); }
    void MoveTo(int x, int y) override { Add("move " + std::to_string(x) + "," + std::to_string(y)); }

private:
    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_log.push_back(s);
    }
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

}  // namespace qvtest

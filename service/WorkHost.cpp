/*
 * Holds the process-wide defaults behind the host and clock hooks: the whiteboard application's
 * two flags, the dual port, a host that does nothing and a clock on std::chrono::steady_clock.
 * GetWorkHost and GetClock load the installed pointer with acquire ordering and fall back to the
 * default when it is null, so callers always get an object. SetWorkHost and SetClock store with
 * release ordering, so a thread that loads the pointer also sees the object it points to as it was
 * built. WorkContext's flag accessors fall back to the globals in the same way.
 */
#include "Clock.h"
#include "QVBoardGlobals.h"
#include "WorkHost.h"

#include <atomic>
#include <chrono>
#include <thread>

std::atomic<bool> g_bAppConnected{false};
std::atomic<bool> g_bInBoardFrm{false};
std::atomic<int> g_dualPort{0};

namespace {

// Every override answers as if nothing were connected: OpenDualSock fails, and DualLink and
// SendDualPoint return 0, which means no link and a dropped record.
class CNullHost : public CWorkHost {
public:
    void NotifyLocalSock(bool) override {}
    void PostAppEvent(int) override {}
    void SendToLocalSock(const char*, int) override {}
    void SetLocalSockStyle(int) override {}
    void SendToClient(const char*) override {}
    bool OpenDualSock(int) override { return false; }
    void CloseDualSock() override {}
    unsigned DualLink() override { return 0; }
    unsigned SendDualPoint(int, int, int, unsigned) override { return 0; }
};

CNullHost g_nullHost;
std::atomic<CWorkHost*> g_host{nullptr};

CClock g_realClock;
std::atomic<CClock*> g_clock{nullptr};

}  // namespace

CWorkHost& GetWorkHost()
{
    CWorkHost* h = g_host.load(std::memory_order_acquire);
    return h ? *h : g_nullHost;
}

void SetWorkHost(CWorkHost* host)
{
    g_host.store(host, std::memory_order_release);
}

std::atomic<bool>& WorkContext::AppConnected() const
{
    return appConnected ? *appConnected : g_bAppConnected;
}

std::atomic<bool>& WorkContext::InBoardFrm() const
{
    return inBoardFrm ? *inBoardFrm : g_bInBoardFrm;
}

int64_t CClock::NowMs()
{
    using namespace std::chrono;
    // The steady clock never jumps when the wall clock is changed, so only the difference between
    // two readings means anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t CClock::NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void CClock::SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CClock::SleepUs(int us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

CClock& GetClock()
{
    CClock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_realClock;
}

void SetClock(CClock* clock)
{
    g_clock.store(clock, std::memory_order_release);
}

// The installed QVBoardSVD's tool port under bad input: frames with lengths beyond any tool's and
// malformed frames. Each case runs against a fresh service in the sandbox; the service must close
// the offending connection at once, stay small and keep serving the next tool. (A tool flooding
// its requests: service_load_umock_test.)
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tools/common/tooltest.h"
#include "../tools/common/wxipc_wire.h"
#include "qvtest.h"

using namespace std::chrono;

namespace {

const std::string kService = std::string(QV_INSTALL_DIR) + "/QVBoardSVD";

// VmRSS and VmSize of a process, in kB.
struct Memory {
    long rssKb = -1, sizeKb = -1;
};

Memory MemoryOf(int pid)
{
    return {qvtest::ProcStatusKb(pid, "VmRSS"), qvtest::ProcStatusKb(pid, "VmSize")};
}

// Reads and discards until the peer ends the connection (EOF or reset); false on time-out.
bool WaitEnd(int fd, milliseconds timeout)
{
    const auto end = steady_clock::now() + timeout;
    for (;;) {
        const auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

std::string U32(uint32_t v)
{
    std::string s;
    wire::PutU32(s, v);
    return s;
}

std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

class IpcHardeningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the installed service: needs the sandbox";
        ASSERT_FALSE(qvtest::EnsureXvfb().empty());
    }
    void TearDown() override { StopService(); }

    // A fresh service, listening.
    void StartService()
    {
        StopService();
        svd.reset(new qvtest::Child);
        ASSERT_TRUE(svd->Start({kService}, {"LANG=en_US.UTF-8"}));
        ASSERT_TRUE(qvtest::WaitUntil([] { return !tooltest::Listeners(4869).empty(); }, seconds(15)))
            << svd->Output();
        base = MemoryOf(svd->Pid());
    }
    void StopService()
    {
        if (!svd) return;
        // A service that went astray (memory, a busy main thread) must not outlive its case.
        const bool failed = HasFailure();
        svd->Kill(SIGKILL);
        svd->Wait(seconds(5));
        if (failed) std::printf("service output:\n%s\n", svd->Output().c_str());
        svd.reset();
        // Its port is free again once the kernel has let go of the listener.
        qvtest::WaitUntil([] { return tooltest::Listeners(4869).empty(); }, seconds(5));
    }

    // A tool on the port is served at once: its connect accepted, its StartAdvise answered
    // (refused: no board is worked), within ms.
    ::testing::AssertionResult ServesATool(int ms = 1000)
    {
        wire::WireClient tool(nullptr);
        const auto t0 = steady_clock::now();
        if (!tool.Connect(4869, "Orient", ms)) return ::testing::AssertionFailure() << "connect not accepted";
        const uint8_t answer = tool.StartAdvise("9", ms);
        const auto took = duration_cast<milliseconds>(steady_clock::now() - t0).count();
        if (answer != wire::FAIL) return ::testing::AssertionFailure() << "StartAdvise answered " << int(answer);
        if (took > ms) return ::testing::AssertionFailure() << "served after " << took << " ms";
        return ::testing::AssertionSuccess();
    }

    // The service has stayed small since it started.
    ::testing::AssertionResult StaysSmall()
    {
        const Memory now = MemoryOf(svd->Pid());
        if (now.rssKb < 0) return ::testing::AssertionFailure() << "the service is gone";
        const long rssGrowth = now.rssKb - base.rssKb, sizeGrowth = now.sizeKb - base.sizeKb;
        std::printf("RSS %ld -> %ld kB, address space %ld -> %ld kB\n", base.rssKb, now.rssKb, base.sizeKb,
                    now.sizeKb);
        if (rssGrowth > 64 * 1024 || sizeGrowth > 1024 * 1024)
            return ::testing::AssertionFailure()
                   << "RSS grew by " << rssGrowth << " kB, address space by " << sizeGrowth << " kB";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<qvtest::Child> svd;
    Memory base;
};

struct BadCase {
    const char* name;
    const char* topic;  // the connect that comes first, or null for none
    std::string bytes;
    bool closeFirst;  // the sender closes its end right after sending
};

std::string Garbage()
{
    // Twenty frames of noise: codes and lengths of every kind.
    std::mt19937 rng(4869);
    std::string g;
    for (int frame = 0; frame < 20; ++frame) {
        const int n = 1 + static_cast<int>(rng() % 24);
        for (int i = 0; i < n; ++i) g.push_back(static_cast<char>(rng() & 0xff));
    }
    return g;
}

TEST_F(IpcHardeningTest, AFrameBeyondTheBoundsOrMalformedClosesItsConnectionAtOnce)
{
    const std::string over = U32(64 * 1024 + 1);
    const BadCase cases[] = {
        {"connect whose topic length is 0xFFFFFFF0, then gone", nullptr,
         Bytes({0x0A, 0xF0, 0xFF, 0xFF, 0xFF, 0x61, 0x62, 0x63, 0x64}), true},
        {"connect whose topic length is 0xFFFFFFF0", nullptr,
         Bytes({0x0A, 0xF0, 0xFF, 0xFF, 0xFF, 0x61, 0x62, 0x63, 0x64}), false},
        {"connect whose topic is one byte over the bound", nullptr, "\x0a" + over + "abc", false},
        {"StartAdvise whose item is one byte over the bound", "Orient", "\x04" + over + "9", false},
        {"StopAdvise whose item length is 0xFFFFFFFF", "Orient", "\x07" + U32(0xFFFFFFFFu) + "9", false},
        {"Execute whose data is a gigabyte", "Orient", Bytes({0x01, 0x14}) + U32(1u << 30) + "x", false},
        {"Poke whose data is one byte over the bound", "Orient", "\x03" + U32(1) + "x\x14" + over + "x", false},
        {"Advise whose item length is 0x80000000", "Orient", "\x06" + U32(0x80000000u) + "x", false},
        {"a code no tool sends", "Orient", Bytes({0xFF}), false},
        {"a second connect", "Orient", wire::Message(wire::CONNECT, "Orient"), false},
        {"twenty frames of garbage", "Orient", Garbage(), false},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartService());
        int fd = wire::DialLoopback(4869);
        ASSERT_GE(fd, 0);
        if (c.topic) {
            ASSERT_TRUE(wire::SendAll(fd, wire::Message(wire::CONNECT, c.topic)));
            wire::Parser reply;
            char b;
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 2000), 1);
            ASSERT_EQ(recv(fd, &b, 1, 0), 1);
            ASSERT_EQ(b, wire::CONNECT);
        }
        ASSERT_TRUE(wire::SendAll(fd, c.bytes));
        const auto t0 = steady_clock::now();
        if (c.closeFirst) {
            close(fd);
            fd = -1;
        } else {
            // The service ends the connection at once.
            EXPECT_TRUE(WaitEnd(fd, milliseconds(1000)));
            std::printf("%s: closed after %lld ms\n", c.name,
                        static_cast<long long>(duration_cast<milliseconds>(steady_clock::now() - t0).count()));
        }
        // The next tool is served at once and the service did not grow.
        EXPECT_TRUE(ServesATool());
        EXPECT_TRUE(StaysSmall());
        if (fd >= 0) close(fd);
        EXPECT_TRUE(svd->Running()) << svd->Output();
    }
}

}  // namespace

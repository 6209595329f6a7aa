// The end signals are handed over to a thread of the watcher, never handled inside the handler.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "SignalWatch.h"
#include "qvtest.h"

namespace {

// A no-op handler, set on SIGHUP before the watcher starts, so the test can check that Stop puts
// it back.
void Previous(int) {}

}  // namespace

TEST(SignalWatch, HandsEachEndSignalToItsThreadAndPutsThePreviousHandlersBack)
{
    struct sigaction mine = {};
    mine.sa_handler = &Previous;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGHUP, &mine, nullptr), 0);

    std::mutex mutex;
    std::vector<int> seen;
    std::atomic<bool> onMainThread{false};
    const std::thread::id main = std::this_thread::get_id();
    CSignalWatch watch;
    // Because raise runs the handler on the calling thread, a callback seen on the main thread
    // would mean the signal was handled in place.
    ASSERT_TRUE(watch.Start([&](int sig) {
        if (std::this_thread::get_id() == main) onMainThread = true;
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(sig);
    }));
    CSignalWatch second;
    EXPECT_FALSE(second.Start([](int) {})) << "one watcher per process";

    // The watcher must report the four signals in the order they were raised.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) raise(sig);
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return seen.size() == 4;
        },
        std::chrono::seconds(2)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGQUIT}));
    }
    EXPECT_FALSE(onMainThread);

    watch.Stop();
    struct sigaction now = {};
    sigaction(SIGHUP, nullptr, &now);
    // SIGHUP had Previous before Start and SIGTERM had no handler, so Stop must restore each one.
    EXPECT_EQ(now.sa_handler, &Previous);
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    // This resets SIGHUP so later tests do not inherit the no-op handler.
    signal(SIGHUP, SIG_DFL);

    // Stopped, a new watcher may start.
    EXPECT_TRUE(second.Start([](int) {}));
    second.Stop();
}

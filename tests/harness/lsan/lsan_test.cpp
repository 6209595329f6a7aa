// The leak check tells the truth: with the suite's suppressions, memory lost in a work thread or
// in an event handler is reported, and the toolkit's own start and end report nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "qvtest.h"

namespace {

bool BuiltWithAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

TEST(LeakCheck, LossesInThreadsAndHandlersAreReportedAndTheToolkitIsQuiet)
{
    if (!BuiltWithAddressSanitizer()) GTEST_SKIP() << "LeakSanitizer runs in the AddressSanitizer build";
    ASSERT_FALSE(qvtest::EnsureXvfb().empty());
    const struct {
        const char* mode;
        const char* where;  // the function the report names; null: no report
    } cases[] = {
        {"thread", "LeakInWorkThread"},
        {"handler", "LeakInEventHandler"},
        {"none", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The child inherits this program's sanitizer options, suppressions included.
        qvtest::Child leaker;
        ASSERT_TRUE(leaker.Start({QV_TEST_LEAKER, c.mode}));
        const int status = leaker.Wait(std::chrono::seconds(60));
        const std::string out = leaker.Output();
        if (c.where) {
            EXPECT_NE(status, 0) << out;
            EXPECT_NE(out.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << out;
            EXPECT_NE(out.find(c.where), std::string::npos) << out;
        } else {
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
        }
    }
}

}  // namespace

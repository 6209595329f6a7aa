// How much slower the code runs in this build than in a plain one. ThreadSanitizer slows the
// service several times: that pass looks for races, and the waits of the harness (and the
// wall-clock bounds of the end-to-end tests) are that many times longer in it. The plain and
// AddressSanitizer builds keep them as written.
#pragma once

namespace qvtest {

constexpr int TimeScale()
{
#if defined(__SANITIZE_THREAD__)
    return 3;
#else
    return 1;
#endif
}

// A wait's time limit in this build.
template <class Duration>
constexpr Duration Scaled(Duration limit)
{
    return limit * TimeScale();
}

}  // namespace qvtest

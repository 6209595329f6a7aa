// Reports a board sends at a steady rate, on a thread of their own, until stopped: the n-th report
// (n from 0) is what make(n) gives at its time, so a test can change what streams meanwhile (a
// size, a point). For the boards that report without pause: a touch's size while it lasts, the
// two-pen pressure board's touches that get no pen-up.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "BoardEmulator.h"

namespace qvboards {

class ReportStream {
public:
    ReportStream(Board& board, int perSecond, std::function<Bytes(int n)> make);
    ~ReportStream();
    ReportStream(const ReportStream&) = delete;
    ReportStream& operator=(const ReportStream&) = delete;

    // Ends the stream; the report being sent is whole.
    void Stop();
    // Reports sent so far.
    int Sent() const { return m_sent; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

}  // namespace qvboards

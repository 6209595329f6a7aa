/*
 * Sends reports from a thread at perSecond a second until stopped; make receives the report's
 * index, counting from 0.
 */
#include "ReportStream.h"

#include <algorithm>
#include <chrono>

namespace qvboards {

ReportStream::ReportStream(Board& board, int perSecond, std::function<Bytes(int)> make)
{
    // A rate below 1 counts as 1; the period is whole microseconds, so 300 a second gives 3333.
    const auto period = std::chrono::microseconds(1000000 / std::max(1, perSecond));
    // The board is captured by reference, so it must outlive the stream.
    m_thread = std::thread([this, &board, period, make] {
        // On a fixed schedule: a late report does not push the later ones back.
        auto next = Clock::now();
        for (int n = 0; !m_stop; ++n) {
            board.SendReport(make(n));
            ++m_sent;
            next += period;
            while (!m_stop && Clock::now() < next)
                std::this_thread::sleep_for(std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(5)));
        }
    });
}

ReportStream::~ReportStream()
{
    Stop();
}

// The thread checks m_stop at least every 5 ms, so joining waits about that long plus one report
// in progress.
void ReportStream::Stop()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace qvboards

/*
 * Captures one averaged board point per target. Begin, on the main thread, reads how many samples
 * to keep and clears the tables. AddSample, on the handler's thread, skips the first m_skip
 * samples of each touch, stores the next m_keep and, on the sample after those, turns them into a
 * trimmed mean for the current target. Each completed target sends "fin" to the client, and the
 * last one also writes every result to the configuration file. ResetTouch must come between
 * touches: after a target completes, the rest of that touch is ignored.
 */
#include "OrientProcess.h"

#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "ConfigXML.h"
#include "WorkHost.h"

namespace {

constexpr int kSavePauseUs = 500;

}  // namespace

COrientProcess::COrientProcess(const wxString& section, int skip)
    : m_targetCount(0), m_current(0), m_captureMode(0), m_section(section), m_key(wxT("coordinate")),
      m_keep(0), m_skip(skip), m_touchSamples(0), m_bTargetDone(0)
{
    std::memset(m_results, 0, sizeof m_results);
    std::memset(m_samples, 0, sizeof m_samples);
}

COrientProcess::~COrientProcess() = default;

bool COrientProcess::Begin(int count, int mode)
{
    // A refused count returns before the file is read or any field changes, so a capture in
    // progress goes on.
    if (count < 1 || count > ORIENT_MAX_TARGETS) {
        std::printf("[Server]capture of %d targets refused (1 to %d)\n", count, ORIENT_MAX_TARGETS);
        return false;
    }
    // The configuration is read before the lock is taken; a missing file or attribute leaves keep
    // at 0, which the clamp below raises to 3.
    int keep = 0;
    {
        const wxScopedCharBuffer section = m_section.utf8_str();
        CConfigXML cfg;
        cfg.Open(QV_CONFIG_FILE);
        cfg.QueryInt(section.data(), "Constants", "ORIENT_RECV_DATA_SIZE", &keep, 0);
        cfg.Close();
    }
    // The trimmed mean needs three samples, and the sample table holds 200.
    if (keep < ORIENT_MIN_KEEP) keep = ORIENT_MIN_KEEP;
    if (keep > ORIENT_MAX_KEEP) keep = ORIENT_MAX_KEEP;

    std::lock_guard<std::mutex> lock(m_mutex);
    std::memset(m_results, 0, sizeof m_results);
    std::memset(m_samples, 0, sizeof m_samples);
    m_bTargetDone = 0;
    m_touchSamples = 0;
    m_current = 0;
    m_keep = keep;
    m_targetCount = count;
    m_captureMode = mode;
    return true;
}

void COrientProcess::ResetTouch()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_touchSamples = 0;
    m_bTargetDone = 0;
}

bool COrientProcess::AddSample(int x, int y)
{
    bool fin = false;
    bool complete = false;
    int mode = 0;
    int count = 0;
    double results[ORIENT_MAX_TARGETS][2];
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The touch's samples are still being collected. Example with skip 2 and keep 3: calls 1
        // and 2 are dropped, calls 3 to 5 fill m_samples[0..2], and call 6 reaches the averaging
        // below.
        if (m_touchSamples < m_skip + m_keep && m_current < m_targetCount) {
            if (m_touchSamples >= m_skip) {
                m_samples[m_touchSamples - m_skip][0] = x;
                m_samples[m_touchSamples - m_skip][1] = y;
            }
            ++m_touchSamples;
            return false;
        }
        // m_bTargetDone stops a second target from completing within one touch; a finished capture
        // ignores samples until Begin.
        if (m_bTargetDone || m_current >= m_targetCount) return false;

        AverageTarget();
        fin = true;
        ++m_current;
        if (m_current == m_targetCount) {
            complete = true;
            mode = m_captureMode;
            count = m_targetCount;
            // The results are copied under the lock, so SavePoints writes this capture's values
            // even if Begin clears them meanwhile.
            std::memcpy(results, m_results, sizeof results);
        } else {
            m_bTargetDone = 1;
        }
    }
    // Notice and file access without the lock: the main thread may start a new capture meanwhile.
    if (fin) GetWorkHost().SendToClient("fin");
    if (complete) SavePoints(mode, results, count);
    return complete;
}

void COrientProcess::AverageTarget()
{
    double mean[2];
    for (int axis = 0; axis < 2; ++axis) {
        long long sum = 0;
        int lo = m_samples[0][axis];
        int hi = lo;
        for (int i = 0; i < m_keep; ++i) {
            const int v = m_samples[i][axis];
            sum += v;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        // Per axis, one lowest and one highest sample are dropped before dividing by keep - 2,
        // which is why keep is at least 3. Example with keep 3 and samples 10, 20, 60: (90 - 10 -
        // 60) / 1 = 20.
        mean[axis] = (static_cast<double>(sum) - lo - hi) / (m_keep - 2);
    }
    m_results[m_current][0] = mean[0];
    m_results[m_current][1] = mean[1];
    std::printf("(%g, %g )\n", mean[0], mean[1]);
}

bool COrientProcess::SavePoints(int mode, const double (*results)[2], int count)
{
    if (mode != CAPTURE_ORIENT && mode != CAPTURE_SIDEKEY) return false;
    const char* what = mode == CAPTURE_ORIENT ? "calibration" : "side-key positions";
    DoublePair pairs[ORIENT_MAX_TARGETS];
    for (int k = 0; k < count; ++k) {
        pairs[k].x = results[k][0];
        pairs[k].y = results[k][1];
    }
    const wxScopedCharBuffer section = m_section.utf8_str();
    CConfigXML cfg;
    const char* failure = nullptr;
    if (!cfg.Open(QV_CONFIG_FILE)) {
        failure = "the configuration file could not be read";
    } else if (mode == CAPTURE_ORIENT) {
        // Calibration stores the count and the point list under the section's coordinate element;
        // side keys store only the list under HOTKEY.
        if (!cfg.SetInt(section.data(), "coordinate", "dotNum", count) ||
            !cfg.SetDoublePairList(section.data(), "coordinate", "dot", count, pairs))
            failure = "no coordinate element in the board's section";
    } else {
        if (!cfg.SetDoublePairList(section.data(), "HOTKEY", "key", count, pairs))
            failure = "no HOTKEY element in the board's section";
    }
    if (!failure && !cfg.Save()) failure = "the configuration file could not be written";
    cfg.Close();
    if (failure) {
        std::printf("[Server]%s not saved: %s (%s)\n", what, failure, section.data());
        return false;
    }
    if (mode == CAPTURE_ORIENT)
        for (int k = 0; k < count; ++k) std::printf("(%g, %g)\n", results[k][0], results[k][1]);
    GetClock().SleepUs(kSavePauseUs);
    return true;
}

int COrientProcess::TargetCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targetCount;
}

int COrientProcess::Current()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

int COrientProcess::Keep()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keep;
}

void COrientProcess::Result(int index, double* x, double* y)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An index outside the table gives (0, 0); an index in range but not yet completed gives the
    // zeros Begin left.
    if (index < 0 || index >= ORIENT_MAX_TARGETS) {
        *x = *y = 0;
        return;
    }
    *x = m_results[index][0];
    *y = m_results[index][1];
}

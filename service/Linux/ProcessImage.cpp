/*
 * Finds light-pen spots in camera frames on its own thread and queues them for a reader. Entry
 * waits for frames and reopens a lost camera; OnFrame counts frames to calibrate (brightness,
 * contrast, gain, exposure, then a background built over many frames) and afterwards passes each
 * frame through FindBlobs, ClassifyBlobs and DetectBlinkCode, which push spot records, blink codes
 * and releases into a ring guarded by m_pMutex. The reader calls ReadPoints, which pops a record,
 * turns codes into states 8 and 9 and follows up to two points as tracks A and B. RequestStop and
 * CancelReads wake a waiting read.
 */
#include "ProcessImage.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CameraBase.h"
#include "Clock.h"
#include "ConfigXML.h"

namespace {

const int kControlBrightness = 0;
const int kControlContrast = 1;
const int kControlGain = 5;
const int kControlExposure = 6;
const int kBrightFrame = 30;   // frame brightness above which the exposure is lowered
const int kWaitUs = 10000;     // frame wait: poll period and limit
const int kWaitMs = 500;
const int kPassPauseMs = 2;
// In tenths of a pixel, as the tracks hold them: 500 is 50 pixels.
const double kJumpTenths = 500;  // a single spot farther from a track's prediction starts the other track

// Saturating steps: counters stop at the int limits instead of wrapping.
inline int Inc(int v) { return v < INT_MAX ? v + 1 : v; }
inline int Dec(int v) { return v > INT_MIN ? v - 1 : v; }

// A pixel's brightness: its three bytes added, 0 to 765.
inline int Sum3(const unsigned char* p) { return p[0] + p[1] + p[2]; }

}  // namespace

CProcessImage::CProcessImage(CCameraBase* camera)
    : wxThread(wxTHREAD_JOINABLE), m_camera(camera), m_writeIndex(0), m_readIndex(0), m_count(0),
      m_readsCancelled(false), m_cameraLost(false), m_bLost(false), m_reopenPauseMs(kReopenFirstMs),
      m_background(new unsigned char[kFrameBytes]()),
      m_current(new unsigned char[kFrameBytes]()), m_scratch(new unsigned char[kFrameBytes]()), m_frameCount(0),
      m_workRect{kWidth, 0, 0, kHeight},
      m_lightRect{0, 0, 0, 0}, m_bLightKnown(false), m_lightCount(0), m_onRun(0), m_offRun(0), m_bRunDone(false),
      m_bSeen(false), m_bExposureFloor(false), m_stop(false)
{
    std::memset(m_events, 0, sizeof m_events);
    std::memset(m_runHistory, 0, sizeof m_runHistory);
    std::memset(&m_tracks, 0, sizeof m_tracks);
    // Each code record has every byte equal to its code, which is what IsCode tests on the reader
    // side.
    std::memset(&m_frontCode, SPOT_CODE_FRONT, sizeof m_frontCode);
    std::memset(&m_backCode, SPOT_CODE_BACK, sizeof m_backCode);
    std::memset(&m_releaseCode, SPOT_CODE_RELEASE, sizeof m_releaseCode);
    m_blobs.reserve(256);
    m_active.reserve(256);
}

CProcessImage::~CProcessImage()
{
    delete[] m_background;
    delete[] m_current;
    delete[] m_scratch;
}

// ---------------------------------------------------------------------------------------------
// Thread

bool CProcessImage::ShouldStop()
{
    // TestDestroy is asked only when running on this thread; elsewhere m_stop alone decides.
    return m_stop || (wxThread::This() == this && TestDestroy());
}

wxThread::ExitCode CProcessImage::Entry()
{
    InitBuffers();
    while (!ShouldStop()) {
        // A closed camera: its loss is published once, then reopening is tried until it works or a
        // stop comes.
        if (m_camera && !m_camera->IsOpen()) {
            OnCameraLost();
            // A stop during the reopen pause ends the thread.
            if (!ReopenCamera()) break;
            continue;
        }
        Step();
        GetClock().SleepMs(kPassPauseMs);
    }
    return nullptr;
}

bool CProcessImage::Step()
{
    if (!m_camera) return false;
    // Polls every 10 ms for up to 500 ms; a miss that leaves the camera closed counts as its loss.
    if (!m_camera->WaitFrame(kWaitUs, kWaitMs)) {
        if (!m_camera->IsOpen()) OnCameraLost();
        return false;
    }
    if (m_bLost) SetCameraLost(false);
    // A frame came: the next loss starts again with the short pause.
    m_reopenPauseMs = kReopenFirstMs;
    OnFrame();
    return true;
}

bool CProcessImage::ReopenCamera()
{
    // As when the camera was plugged in: a pause, then the camera is opened and calibrated anew.
    // A try that brings no frame makes the next one wait longer.
    if (!PauseUnlessStopped(m_reopenPauseMs)) return false;
    // The longer pause holds until Step sees a frame. Only a successful reopen resets the buffers
    // and m_frameCount, so calibration restarts from frame 0; a failed one leaves the camera
    // closed and Entry tries again.
    m_reopenPauseMs = kReopenRetryMs;
    if (m_camera->Reopen()) InitBuffers();
    return true;
}

bool CProcessImage::PauseUnlessStopped(int ms)
{
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(ms);
    for (;;) {
        if (ShouldStop()) return false;
        const auto now = steady_clock::now();
        if (now >= until) return true;
        // A stop through RequestStop wakes the wait; one through the thread's Delete is seen
        // within 50 ms.
        std::unique_lock<std::mutex> lock(m_pMutex);
        m_stopped.wait_until(lock, std::min(until, now + milliseconds(50)), [this] { return m_stop.load(); });
    }
}

void CProcessImage::OnCameraLost()
{
    // Runs once per loss: m_bLost stays set until Step sees a frame.
    if (m_bLost) return;
    // The pen's spot will not go dark in a frame: it is released here, as a dark run would.
    if (m_bSeen) PushEvent(m_releaseCode);
    // Run and light state start fresh, so no blink code or lasting light spans the loss.
    m_onRun = 0;
    m_offRun = 0;
    std::memset(m_runHistory, 0, sizeof m_runHistory);
    m_bRunDone = false;
    m_bSeen = false;
    m_bLightKnown = false;
    m_lightCount = 0;
    SetCameraLost(true);
}

void CProcessImage::SetCameraLost(bool lost)
{
    // m_bLost is the detection thread's own copy; m_cameraLost is what readers see under m_pMutex,
    // and the notify wakes a read in PopEvent whose view of the loss differs.
    m_bLost = lost;
    {
        std::lock_guard<std::mutex> lock(m_pMutex);
        m_cameraLost = lost;
    }
    m_ringFilled.notify_all();
}

bool CProcessImage::CameraLost() const
{
    std::lock_guard<std::mutex> lock(m_pMutex);
    return m_cameraLost;
}

void CProcessImage::InitBuffers()
{
    std::memset(m_background, 0, kFrameBytes);
    std::memset(m_current, 0, kFrameBytes);
    std::memset(m_scratch, 0, kFrameBytes);
    m_frameCount = 0;
    // Settings are read again whenever the buffers are reset, so exposure steps from an earlier
    // calibration are undone; a restart at frame 3 from ClassifyBlobs does not come here.
    LoadConfig();
}

void CProcessImage::LoadConfig()
{
    CConfigXML config;
    // Without the file m_set keeps what it had.
    if (!config.Open(QV_CONFIG_FILE)) return;
    CamerSet s;
    const char* section = "QVBoardWorkNY";
    const char* key = "CAMERSET";
    struct Item {
        const char* name;
        int* value;
    } items[] = {
        {"BkUpV", &s.BkUpV},         {"NewV", &s.NewV},         {"SqrV", &s.SqrV},
        {"SqrLtV", &s.SqrLtV},       {"SqrPenVMax", &s.SqrPenVMax}, {"SqrPenVMin", &s.SqrPenVMin},
        {"SqrPenHWV", &s.SqrPenHWV}, {"BkUdV", &s.BkUdV},       {"BkAreaV", &s.BkAreaV},
        {"ptNum", &s.ptNum},         {"KeyMax", &s.KeyMax},     {"Exposure", &s.Exposure},
        {"Bright", &s.Bright},       {"Contrast", &s.Contrast}, {"Gain", &s.Gain},
        {"ExpCount", &s.ExpCount},
    };
    // Each key falls back to the value s starts with, so a key the file lacks takes CamerSet's
    // starting value rather than m_set's.
    for (const Item& item : items) config.QueryInt(section, key, item.name, item.value, *item.value);
    config.Close();
    m_set = s;
}

// ---------------------------------------------------------------------------------------------
// Frame-count table

int CProcessImage::ExposureValue(long long e)
{
    // 10000 times 2 to the power e, with e held to -2000..64. Examples: e = 0 gives 10000, e = -3
    // gives 1250, e = -14 gives 0.61, which becomes 0; e = 64 passes INT_MAX and saturates.
    const double v = 10000.0 * std::ldexp(1.0, static_cast<int>(std::max<long long>(std::min<long long>(e, 64), -2000)));
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);  // towards zero
}

void CProcessImage::OnFrame()
{
    const long long n = m_frameCount;
    const long long e = m_set.ExpCount;
    // Frames count up one each by default; the calibration branches below set next to jump back or
    // ahead.
    int next = Inc(m_frameCount);
    // Calibration ends after frame ExpCount; from then on every frame goes to detection.
    if (n > e) {
        m_camera->ToRGB(m_current);
        // ClassifyBlobs may set m_frameCount to 3 inside this call, so next is taken again
        // afterwards.
        ProcessFrame(m_current, m_background);
        next = Inc(m_frameCount);  // 4 after a restart
    } else if (n == 2) {
        m_camera->SetControl(kControlBrightness, m_set.Bright);
        m_camera->SetControl(kControlContrast, m_set.Contrast);
        m_camera->SetControl(kControlGain, m_set.Gain);
    } else if (n == 5) {
        m_bExposureFloor = false;
        m_camera->SetControl(kControlExposure, ExposureValue(static_cast<long long>(m_set.Exposure) + 1));
    } else if (n >= 11 && n <= 19) {
        m_camera->ToRGB(m_scratch);
        // Any of frames 11 to 19 still too bright lowers the exposure one step and goes back to
        // frame 6; nine dark-enough frames in a row reach frame 20. Example: with Exposure -3,
        // frame 5 sets 2500 and a bright frame then sets 1250 and leaves Exposure at -4.
        if (FrameBrightness(m_scratch) > kBrightFrame) {
            const int value = ExposureValue(m_set.Exposure);
            const int lowest = m_camera->ControlMin(kControlExposure);
            // Zero counts as below the floor too, since the doubling scale reaches 0 for small
            // powers.
            if (value < lowest || value == 0) {
                // Still too bright at the camera's lowest exposure: go on with that one.
                m_camera->SetControl(kControlExposure, lowest);
                m_bExposureFloor = true;
                std::printf("[Server]the picture stays bright at every exposure: exposure %d, the camera's lowest\n",
                            lowest);
                std::fflush(stdout);
                next = 20;
            } else {
                m_camera->SetControl(kControlExposure, value);
                m_set.Exposure = Dec(m_set.Exposure);
                next = 6;
            }
        }
    } else if (n == 20) {
        // The first background is this frame at the exposure settled on; the exposure is then set
        // again, to the camera's lowest when the floor was hit.
        m_camera->ToRGB(m_background);
        m_camera->SetControl(kControlExposure,
                             m_bExposureFloor ? m_camera->ControlMin(kControlExposure) : ExposureValue(m_set.Exposure));
        GetClock().SleepUs(1);
    } else if (n >= 21 && n <= e - 3) {
        m_camera->ToRGB(m_scratch);
        AccumulateBackground(m_background, m_scratch);
    } else if (n == e - 1) {
        // Clears the count of a lasting light before detection resumes, so a light that forced a
        // restart must last past BkUdV frames again.
        m_lightCount = 0;
    }
    m_frameCount = next;
}

int CProcessImage::FrameBrightness(const unsigned char* frame)
{
    uint64_t sum = 0;
    for (int i = 0; i < kFrameBytes; ++i) sum += frame[i];
    // The sum of all bytes divided by 65280; kBrightFrame is compared with this.
    return static_cast<int>(sum / 65280);
}

void CProcessImage::AccumulateBackground(unsigned char* background, const unsigned char* frame) const
{
    const int limit = m_set.BkUpV;
    // Only the low byte of BkUpV is used as the floor. Example with BkUpV 90: a frame pixel (40,
    // 30, 25) sums to 95 > 90, so each background channel becomes at least 90; a pixel summing to
    // 80 raises channels only to the frame's own values.
    const unsigned char floor = static_cast<unsigned char>(limit & 0xFF);
    for (int i = 0; i < kFrameBytes; i += 3) {
        const unsigned char* f = frame + i;
        unsigned char* b = background + i;
        const bool lit = Sum3(f) > limit;
        for (int c = 0; c < 3; ++c) {
            unsigned char v = std::max(b[c], f[c]);
            if (lit) v = std::max(v, floor);
            b[c] = v;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Detection

void CProcessImage::ProcessFrame(const unsigned char* frame, const unsigned char* background)
{
    const BlobRect rect = WorkRect();  // one rectangle for the whole frame
    SpotEvent spot;
    std::memset(&spot, 0, sizeof spot);
    FindBlobs(frame, background, rect, m_blobs);
    ClassifyBlobs(frame, spot, m_blobs, rect);
    DetectBlinkCode(spot);
    // The blobs are dropped after each frame; the vector keeps its capacity.
    m_blobs.clear();
}

void CProcessImage::FindBlobs(const unsigned char* frame, const unsigned char* background, const BlobRect& rect,
                              std::vector<BlobRect>& blobs)
{
    blobs.clear();
    m_active.clear();
    const int newV = m_set.NewV;
    const int upV = m_set.BkUpV;
    const long long grow = m_set.SqrV;
    // Each blob is kept as a bounding box; SqrV widens it on every side when deciding whether a
    // pixel joins.
    for (int y = rect.yMin; y < rect.yMax; ++y) {
        // Rows only increase: a blob that cannot reach this row never takes a pixel again, and
        // dropping it keeps the first-in-list choice of the others.
        m_active.erase(std::remove_if(m_active.begin(), m_active.end(),
                                      [&](int i) { return blobs[static_cast<size_t>(i)].yMax + grow < y; }),
                       m_active.end());
        const unsigned char* f = frame + (static_cast<size_t>(y) * kWidth + static_cast<size_t>(rect.xMin)) * 3;
        const unsigned char* b = background + (static_cast<size_t>(y) * kWidth + static_cast<size_t>(rect.xMin)) * 3;
        for (int x = rect.xMin; x < rect.xMax; ++x, f += 3, b += 3) {
            const int s = Sum3(f);
            // A pixel counts when brighter than NewV and brighter than the background by more than
            // BkUpV. Example: frame sum 600, background 200, NewV 300, BkUpV 100: 600 > 300 and
            // 400 > 100, so it counts.
            if (s <= newV || s - Sum3(b) <= upV) continue;
            bool joined = false;
            // The first active blob whose widened box holds the pixel takes it; blobs are not
            // merged with one another, so one spot can end as two boxes.
            for (int i : m_active) {
                BlobRect& r = blobs[static_cast<size_t>(i)];
                if (r.xMin - grow <= x && x <= r.xMax + grow && r.yMin - grow <= y && y <= r.yMax + grow) {
                    if (x < r.xMin) r.xMin = x;
                    if (x > r.xMax) r.xMax = x;
                    if (y < r.yMin) r.yMin = y;
                    if (y > r.yMax) r.yMax = y;
                    joined = true;
                    break;
                }
            }
            if (!joined) {
                blobs.push_back(BlobRect{x, x, y, y});
                m_active.push_back(static_cast<int>(blobs.size() - 1));
            }
        }
    }
}

void CProcessImage::ClassifyBlobs(const unsigned char* frame, SpotEvent& spot, const std::vector<BlobRect>& blobs,
                                  const BlobRect& rect)
{
    int pens = 0;
    bool anyLight = false;
    for (const BlobRect& b : blobs) {
        // Width and height are differences, so a one-pixel blob has area 0.
        const long long w = static_cast<long long>(b.xMax) - b.xMin;
        const long long h = static_cast<long long>(b.yMax) - b.yMin;
        const long long area = w * h;
        // Above SqrLtV a blob is a light, not a pen. Each light is compared with the one
        // remembered; with several in a frame, the last one compared is remembered.
        if (area > m_set.SqrLtV) {
            anyLight = true;
            const long long near = m_set.BkAreaV;
            auto close = [near](int a, int c) { return std::llabs(static_cast<long long>(a) - c) < near; };
            // The same light when every edge lies within BkAreaV of the remembered one.
            if (m_bLightKnown && close(b.xMax, m_lightRect.xMax) && close(b.xMin, m_lightRect.xMin) &&
                close(b.yMin, m_lightRect.yMin) && close(b.yMax, m_lightRect.yMax)) {
                m_lightCount = Inc(m_lightCount);
            } else {
                // An unknown light, or one that moved: counted afresh.
                m_lightRect = b;
                m_bLightKnown = true;
                m_lightCount = 1;
            }
        } else if (area < m_set.SqrPenVMax && pens < 2 && area > m_set.SqrPenVMin && std::llabs(w - h) < m_set.SqrPenHWV) {
            double x, y;
            SpotCentroid(frame, b, rect, &x, &y);
            if (pens == 0) {
                spot.x1 = x;
                spot.y1 = y;
                spot.has1 = true;
            } else {
                spot.x2 = x;
                spot.y2 = y;
                spot.has2 = true;
            }
            ++pens;
        }
    }
    if (!anyLight) {
        m_lightCount = 0;
        m_bLightKnown = false;
    }
    // Example: with BkUdV 50, a light in the same place for 51 detected frames sends calibration
    // back to frame 3.
    if (m_lightCount > m_set.BkUdV) m_frameCount = 3;  // a lasting light: calibrate again
}

void CProcessImage::SpotCentroid(const unsigned char* frame, const BlobRect& blob, const BlobRect& rect, double* x,
                                 double* y)
{
    int cy = (blob.yMin + blob.yMax) / 2;
    int cx = (blob.xMin + blob.xMax) / 2;
    // The center is moved so the 19 by 19 window stays inside the work rectangle. Example: with
    // xMin 0 a center at x 5 moves to 9, giving columns 0 to 18.
    if (cy + 8 >= rect.yMax) cy = rect.yMax - 10;
    if (cy - 8 <= rect.yMin) cy = rect.yMin + 9;
    if (cx + 8 >= rect.xMax) cx = rect.xMax - 10;
    if (cx - 8 <= rect.xMin) cx = rect.xMin + 9;
    // The 19 x 19 window, held inside the frame.
    const int x0 = std::max(cx - 9, 0), x1 = std::min(cx + 9, kWidth - 1);
    const int y0 = std::max(cy - 9, 0), y1 = std::min(cy + 9, kHeight - 1);
    uint64_t sum = 0, sx = 0, sy = 0;
    // A brightness-weighted mean position over the window, which gives sub-pixel results.
    for (int r = y0; r <= y1; ++r) {
        const unsigned char* p = frame + (static_cast<size_t>(r) * kWidth + static_cast<size_t>(x0)) * 3;
        for (int c = x0; c <= x1; ++c, p += 3) {
            const unsigned w = static_cast<unsigned>(Sum3(p));
            sum += w;
            sx += static_cast<uint64_t>(c) * w;
            sy += static_cast<uint64_t>(r) * w;
        }
    }
    // An all-dark window falls back to the center of the blob's box.
    if (sum == 0) {
        *x = (blob.xMin + blob.xMax) / 2.0;
        *y = (blob.yMin + blob.yMax) / 2.0;
        return;
    }
    *x = static_cast<double>(sx) / static_cast<double>(sum);
    *y = static_cast<double>(sy) / static_cast<double>(sum);
}

void CProcessImage::PushRun(int length, int kind)
{
    // Shifts the five runs one place toward the oldest; index 4 always holds the newest.
    std::memmove(m_runHistory, m_runHistory + 1, sizeof(BlinkRun) * 4);
    m_runHistory[4] = BlinkRun{length, kind};
}

void CProcessImage::TestCode()
{
    const BlinkRun* h = m_runHistory;
    // Needs on, off, on, long off, on from oldest to newest; L is the long dark run and must be
    // below KeyMax.
    if (h[0].kind != 1 || h[1].kind != 0 || h[2].kind != 1 || h[3].kind != 0 || h[4].kind != 1) return;
    const int a = h[0].length, b = h[1].length, c = h[2].length, L = h[3].length, d = h[4].length;
    if (a <= 0 || b <= 0 || c <= 0 || d <= 0 || L >= m_set.KeyMax) return;
    const double r[4] = {static_cast<double>(L) / a, static_cast<double>(L) / b, static_cast<double>(L) / c,
                         static_cast<double>(L) / d};
    auto all = [&r](double lo, double hi) {
        for (double v : r)
            if (!(v > lo && v < hi)) return false;
        return true;
    };
    // Each run is set against L: ratios between 1.5 and 2.7 with L at most 16 give the front code,
    // ratios between 3 and 5.4 the back one. Example: runs 4, 4, 4, L = 8, 4 give 2.0 each and the
    // front code; with L = 16 they give 4.0, and the back code if 16 is below KeyMax.
    if (L <= 16 && all(1.5, 2.7)) {
        PushEvent(m_frontCode);
    } else if (all(3.0, 5.4)) {
        PushEvent(m_backCode);
    }
}

void CProcessImage::DetectBlinkCode(const SpotEvent& spot)
{
    // A frame with any pen spot: its record is pushed for the reader, and a dark run that just
    // ended goes into the history.
    if (spot.has1 || spot.has2) {
        m_bSeen = true;
        m_onRun = Inc(m_onRun);
        if (m_offRun > 0 && m_onRun == 1) PushRun(m_offRun, 0);
        m_offRun = 0;
        m_bRunDone = false;
        PushEvent(spot);
        return;
    }
    m_offRun = Inc(m_offRun);
    if (m_onRun > 0) {
        // A dark frame after light: the on run is recorded once, on the first dark frame, and a
        // code is tested right then with that run as the newest.
        if (m_offRun == 1) {
            PushRun(m_onRun, 1);
            // A run of one or two frames is not over: it never completes a code.
            if (m_onRun > 2) TestCode();
        }
        // A run of three or more is finished; a shorter one keeps m_onRun, so returning light
        // continues it and the dark gap between is not recorded.
        if (m_onRun > 2) {
            m_bRunDone = true;
            m_onRun = 0;
        }
    }
    // Release comes after 3 dark frames following a finished run, or after 11 dark frames once any
    // spot was seen.
    if ((m_offRun > 2 && m_bRunDone) || (m_bSeen && m_offRun > 10)) {
        PushEvent(m_releaseCode);
        m_bRunDone = false;
        m_bSeen = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Work rectangle and ring

void CProcessImage::SetWorkRect(int xMax, int xMin, int yMin, int yMax)
{
    BlobRect r;
    // Clamped into the frame, each maximum at least its minimum. Example: SetWorkRect(500, 10, -5,
    // 100) gives x 10 to 320 and y 0 to 100.
    r.xMin = std::min(std::max(xMin, 0), kWidth);
    r.xMax = std::min(std::max(xMax, r.xMin), kWidth);
    r.yMin = std::min(std::max(yMin, 0), kHeight);
    r.yMax = std::min(std::max(yMax, r.yMin), kHeight);
    std::lock_guard<std::mutex> lock(m_rectMutex);
    m_workRect = r;
}

BlobRect CProcessImage::WorkRect() const
{
    std::lock_guard<std::mutex> lock(m_rectMutex);
    return m_workRect;
}

bool CProcessImage::PushEvent(const SpotEvent& record)
{
    {
        std::lock_guard<std::mutex> lock(m_pMutex);
        // The ring overwrites rather than waits, so a slow reader loses the oldest records and
        // never holds up detection.
        if (m_count == kRingSize) {
            // Full: the oldest record makes room.
            m_readIndex = (m_readIndex + 1) % kRingSize;
            --m_count;
        }
        std::memcpy(&m_events[m_writeIndex], &record, sizeof record);
        m_writeIndex = (m_writeIndex + 1) % kRingSize;
        ++m_count;
    }
    m_ringFilled.notify_one();
    return true;
}

void CProcessImage::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(m_pMutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    CancelReads();
}

void CProcessImage::CancelReads()
{
    {
        std::lock_guard<std::mutex> lock(m_pMutex);
        m_readsCancelled = true;
    }
    m_ringFilled.notify_all();
}

bool CProcessImage::PopEvent(SpotEvent* record, int waitMs, bool cameraLost)
{
    std::unique_lock<std::mutex> lock(m_pMutex);
    // Waits only on an empty ring with a positive wait; it also ends early when reads are
    // cancelled or the camera's lost state differs from the caller's cameraLost.
    if (m_count == 0 && waitMs > 0)
        m_ringFilled.wait_for(lock, std::chrono::milliseconds(waitMs), [this, cameraLost] {
            return m_count > 0 || m_readsCancelled || m_cameraLost != cameraLost;
        });
    if (m_count == 0) return false;
    std::memcpy(record, &m_events[m_readIndex], sizeof *record);
    m_readIndex = (m_readIndex + 1) % kRingSize;
    --m_count;
    return true;
}

int CProcessImage::Pending() const
{
    std::lock_guard<std::mutex> lock(m_pMutex);
    return m_count;
}

// ---------------------------------------------------------------------------------------------
// Reader side

bool CProcessImage::IsCode(const SpotEvent& record, SpotCode code)
{
    // Compares byte by byte across the whole record.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        if (p[i] != code) return false;
    return true;
}

PointPair CProcessImage::ScaleSpots(const SpotEvent& spot)
{
    PointPair p = {0, 0, false, 0, 0, false};
    if (spot.has1) {
        // Pixels to tenths, rounded: 12.34 becomes 123.
        p.x1 = static_cast<int>(std::lround(spot.x1 * 10));
        p.y1 = static_cast<int>(std::lround(spot.y1 * 10));
        p.has1 = true;
    }
    if (spot.has2) {
        p.x2 = static_cast<int>(std::lround(spot.x2 * 10));
        p.y2 = static_cast<int>(std::lround(spot.y2 * 10));
        p.has2 = true;
    }
    return p;
}

double CProcessImage::Distance(int x1, int y1, int x2, int y2)
{
    const double dx = static_cast<double>(x1) - x2, dy = static_cast<double>(y1) - y2;
    return std::sqrt(dx * dx + dy * dy);
}

namespace {

void Take(PointTrack& t, int x, int y)
{
    t.prevX = t.x;
    t.prevY = t.y;
    t.x = x;
    t.y = y;
    t.n = Inc(t.n);
    t.state = 1;
}

void Start(PointTrack& t, int x, int y)
{
    t.x = x;
    t.y = y;
    t.n = Inc(t.n);
    t.state = 1;
}

double FromMotion(const PointTrack& t, int x, int y)
{
    // The prediction repeats the last step: from (100, 100) to (110, 100) it predicts (120, 100).
    return CProcessImage::Distance(2 * t.x - t.prevX, 2 * t.y - t.prevY, x, y);
}

double FromPrediction(const PointTrack& t, int x, int y)
{
    // A track with one point has no motion yet, so its last point is the prediction.
    return t.n == 1 ? CProcessImage::Distance(t.x, t.y, x, y) : FromMotion(t, x, y);
}

}  // namespace

void CProcessImage::TrackTwoPoints(const PointPair& p, TwoPointTrack& tracks)
{
    PointTrack& A = tracks.a;
    PointTrack& B = tracks.b;
    // State 1 is a pressed track, 2 a release waiting to be reported, 0 idle; ReadPoints turns 2
    // into 0 once reported.
    const bool aDown = A.state == 1, bDown = B.state == 1;
    // No spot in the record: every pressed track is released.
    if (!p.has1) {
        if (aDown) A.state = 2;
        if (bDown) B.state = 2;
        return;
    }
    if (!p.has2) {
        if (!aDown && !bDown) {
            Start(A, p.x1, p.y1);
        } else if (aDown && !bDown) {
            // A track's second point is always accepted; later ones must fall within 50 pixels of
            // the prediction, or else the spot goes to track B and A is released.
            if (A.n == 1 || FromPrediction(A, p.x1, p.y1) < kJumpTenths) {
                Take(A, p.x1, p.y1);
            } else {
                Take(B, p.x1, p.y1);
                A.state = 2;
            }
        } else if (!aDown && bDown) {
            if (B.n == 1 || FromPrediction(B, p.x1, p.y1) < kJumpTenths) {
                Take(B, p.x1, p.y1);
            } else {
                Take(A, p.x1, p.y1);
                B.state = 2;
            }
        } else {
            // Both pressed and one spot: the track whose motion predicts it better keeps it and
            // the other is released.
            if (FromMotion(B, p.x1, p.y1) < FromMotion(A, p.x1, p.y1)) {
                Take(B, p.x1, p.y1);
                A.state = 2;
            } else {
                Take(A, p.x1, p.y1);
                B.state = 2;
            }
        }
        return;
    }
    if (!aDown && !bDown) {
        Start(A, p.x1, p.y1);
        Start(B, p.x2, p.y2);
        return;
    }
    // One prediction decides: the only down track's, or A's when both are down.
    PointTrack& lead = aDown ? A : B;
    PointTrack& other = aDown ? B : A;
    // Ties go to the first spot; a Take on an idle other track presses it.
    const bool firstNearer = FromPrediction(lead, p.x1, p.y1) <= FromPrediction(lead, p.x2, p.y2);
    if (firstNearer) {
        Take(lead, p.x1, p.y1);
        Take(other, p.x2, p.y2);
    } else {
        Take(lead, p.x2, p.y2);
        Take(other, p.x1, p.y1);
    }
}

bool CProcessImage::ReadPoints(CameraPointRecord* out, int waitMs, bool cameraLost)
{
    if (!out) return false;
    // A false return leaves the record all zero.
    std::memset(out, 0, sizeof *out);
    SpotEvent ev;
    if (!PopEvent(&ev, waitMs, cameraLost)) return false;
    // Code records carry no points: both states report the code, 8 for front and 9 for back, and
    // the tracks are left as they were.
    if (IsCode(ev, SPOT_CODE_FRONT)) {
        out->state1 = out->state2 = 8;
        return true;
    }
    if (IsCode(ev, SPOT_CODE_BACK)) {
        out->state1 = out->state2 = 9;
        return true;
    }
    PointTrack& A = m_tracks.a;
    PointTrack& B = m_tracks.b;
    if (IsCode(ev, SPOT_CODE_RELEASE)) {
        for (PointTrack* t : {&A, &B}) {
            if (t->state == 1) {
                t->state = 2;
            }
        }
    } else {
        TrackTwoPoints(ScaleSpots(ev), m_tracks);
    }
    out->x1 = A.x;
    out->y1 = A.y;
    out->state1 = A.state;
    out->x2 = B.x;
    out->y2 = B.y;
    out->state2 = B.state;
    // A release is reported once; the track then goes idle and its point count restarts, so the
    // next press starts fresh.
    for (PointTrack* t : {&A, &B}) {
        if (t->state == 2) {
            t->state = 0;
            t->n = 0;
        }
    }
    return true;
}

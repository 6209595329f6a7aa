// Spot detection of the camera light-pen board: a thread that tunes the camera's exposure, learns
// the background, finds the pens' light spots and their blink codes in every frame and queues one
// record per event; the board's reader takes them out as point records with two tracks.
#pragma once

#include <wx/thread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class CCameraBase;

// One record of the ring. A code record holds one value in all of its bytes.
#pragma pack(push, 4)
struct SpotEvent {
    double x1;
    double y1;
    double x2;
    double y2;
    bool has1;
    bool has2;  // only with has1
    unsigned char fill[2];
};
#pragma pack(pop)
static_assert(sizeof(SpotEvent) == 36, "a ring record is 36 bytes");

enum SpotCode {
    SPOT_CODE_RELEASE = 0x07,
    SPOT_CODE_FRONT = 0x08,
    SPOT_CODE_BACK = 0x09,
};

// What the board's reader gets: positions in tenths of a camera pixel; states 0 none, 1 down,
// 2 released, 8 front button, 9 back button.
struct CameraPointRecord {
    int32_t x1;
    int32_t y1;
    int32_t state1;
    int32_t x2;
    int32_t y2;
    int32_t state2;
};
static_assert(sizeof(CameraPointRecord) == 24, "a point record is 24 bytes");

// Inclusive pixel bounds of a blob; as a work rectangle xMax and yMax are exclusive.
struct BlobRect {
    int xMax;
    int xMin;
    int yMin;
    int yMax;
};

// Two point tracks, in tenths of a camera pixel.
struct PointTrack {
    int prevX;
    int prevY;
    int x;
    int y;
    int n;
    int state;  // 0 free, 1 down, 2 released
};
struct TwoPointTrack {
    PointTrack a;
    PointTrack b;
};

// Spots of one record as a pair of points in tenths of a pixel.
struct PointPair {
    int x1;
    int y1;
    bool has1;
    int x2;
    int y2;
    bool has2;
};

// The settings of the key element "CAMERSET" of the section "QVBoardWorkNY".
struct CamerSet {
    int BkUpV = 150;
    int NewV = 400;
    int SqrV = 8;
    int SqrLtV = 500;
    int SqrPenVMax = 400;
    int SqrPenVMin = 3;
    int SqrPenHWV = 5;
    int BkUdV = 40;
    int BkAreaV = 30;
    int ptNum = 2;
    int KeyMax = 38;
    int Exposure = -7;
    int Bright = 60;
    int Contrast = 85;
    int Gain = 100;
    int ExpCount = 80;
};

class CProcessImage : public wxThread {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kFrameBytes = kWidth * kHeight * 3;
    static constexpr int kRingSize = 100;

    // The camera is used, not owned; it must outlive the thread.
    explicit CProcessImage(CCameraBase* camera);
    ~CProcessImage() override;

    // Asks the thread to end after its current pass; no more records come, so reads are
    // cancelled too.
    void RequestStop();
    // A read waiting on the empty ring returns at once, and later reads do not wait (records
    // already in the ring still come out). Any thread.
    void CancelReads();

    // Clamped into the frame (an inverted range becomes empty). Any thread.
    void SetWorkRect(int xMax, int xMin, int yMin, int yMax);
    BlobRect WorkRect() const;

    // One record into out; false when out is null or the ring is empty (out then all zero). An
    // empty ring is waited on for up to waitMs milliseconds, unless reads are cancelled or the
    // camera is lost or back while the reader believes otherwise (cameraLost). The reader's thread
    // only.
    bool ReadPoints(CameraPointRecord* out, int waitMs = 0, bool cameraLost = false);

    // The ring: when full, the oldest record is dropped. A pop waits up to waitMs for a record
    // (not once reads are cancelled, nor while the camera's state is not the one the reader
    // believes).
    bool PushEvent(const SpotEvent& record);
    bool PopEvent(SpotEvent* record, int waitMs = 0, bool cameraLost = false);
    int Pending() const;

    // The camera closed itself, and no frame has come since. The records queued before, and a
    // release when a pen was in view, still come out of the ring. Any thread.
    bool CameraLost() const;
    // The pauses before the thread opens a lost camera again: the first try after frames came,
    // and every try after one that brought no frame.
    static constexpr int kReopenFirstMs = 500;
    static constexpr int kReopenRetryMs = 2000;

    // Zeroes the frame buffers and the frame count and loads the settings.
    void InitBuffers();
    // Reads the settings from "Config/config.xml"; a file that does not load leaves them.
    void LoadConfig();
    const CamerSet& Settings() const { return m_set; }
    void SetSettings(const CamerSet& set) { m_set = set; }

    // One pass of the thread without its pause: wait for a frame and act on it. False when no
    // frame came; when the camera has closed itself, the pen in view is released and the loss is
    // told to the reader.
    bool Step();
    // A camera that closed itself is opened again after a pause, and detection starts over with
    // its calibration; false when the thread was asked to stop during the pause.
    bool ReopenCamera();
    // The action of the frame-count table for the frame just taken.
    void OnFrame();

    // Detection pieces (frames are 320 x 240 RGB).
    static int FrameBrightness(const unsigned char* frame);
    void AccumulateBackground(unsigned char* background, const unsigned char* frame) const;
    void ProcessFrame(const unsigned char* frame, const unsigned char* background);
    void FindBlobs(const unsigned char* frame, const unsigned char* background, const BlobRect& rect,
                   std::vector<BlobRect>& blobs);
    void ClassifyBlobs(const unsigned char* frame, SpotEvent& spot, const std::vector<BlobRect>& blobs,
                       const BlobRect& rect);
    static void SpotCentroid(const unsigned char* frame, const BlobRect& blob, const BlobRect& rect, double* x,
                             double* y);
    void DetectBlinkCode(const SpotEvent& spot);
    static PointPair ScaleSpots(const SpotEvent& spot);
    static void TrackTwoPoints(const PointPair& pair, TwoPointTrack& tracks);
    static double Distance(int x1, int y1, int x2, int y2);
    // trunc(10000 x 2^e), kept within the range of an int.
    static int ExposureValue(long long e);
    static bool IsCode(const SpotEvent& record, SpotCode code);

    // State, for tests and diagnostics.
    int FrameCount() const { return m_frameCount; }
    void SetFrameCount(int n) { m_frameCount = n; }
    int LightCount() const { return m_lightCount; }
    bool LightKnown() const { return m_bLightKnown; }
    const TwoPointTrack& Tracks() const { return m_tracks; }
    unsigned char* Background() { return m_background; }
    unsigned char* Current() { return m_current; }

protected:
    ExitCode Entry() override;
    void OnExit() override {}

private:
    struct BlinkRun {
        int length;
        int kind;  // 1 on, 0 off
    };

    void PushRun(int length, int kind);
    void TestCode();
    bool ShouldStop();
    // The camera closed itself: a pen in view is let go, what the blink reading and the light
    // counter knew is forgotten, and the reader learns of the loss.
    void OnCameraLost();
    void SetCameraLost(bool lost);
    // Waits ms milliseconds unless the thread is asked to stop first; false when it was.
    bool PauseUnlessStopped(int ms);

    CCameraBase* m_camera;

    mutable std::mutex m_pMutex;  // the ring: records, indices and count; the camera's loss; the stop
    std::condition_variable m_ringFilled;
    std::condition_variable m_stopped;
    SpotEvent m_events[kRingSize];
    int m_writeIndex;
    int m_readIndex;
    int m_count;
    bool m_readsCancelled;
    bool m_cameraLost;
    // The detection thread's own: its copy of the loss, and the pause before its next try to
    // open the lost camera.
    bool m_bLost;
    int m_reopenPauseMs;

    unsigned char* m_background;
    unsigned char* m_current;
    unsigned char* m_scratch;
    int m_frameCount;

    mutable std::mutex m_rectMutex;
    BlobRect m_workRect;

    BlobRect m_lightRect;
    bool m_bLightKnown;
    int m_lightCount;

    int m_onRun;
    int m_offRun;
    BlinkRun m_runHistory[5];
    bool m_bRunDone;
    bool m_bSeen;

    TwoPointTrack m_tracks;
    CamerSet m_set;
    bool m_bExposureFloor;  // the calibration ended at the camera's lowest exposure

    SpotEvent m_frontCode;
    SpotEvent m_backCode;
    SpotEvent m_releaseCode;

    std::vector<BlobRect> m_blobs;
    std::vector<int> m_active;  // blobs that can still take pixels, in list order
    std::atomic<bool> m_stop;
};

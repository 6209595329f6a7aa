// Capture of calibration points and side-key positions: the averaged board point of each touched
// target, a "fin" notice to the tool per target, and the result stored in the configuration file.
#pragma once

#include <wx/string.h>

#include <mutex>

enum {
    ORIENT_MAX_TARGETS = 30,
    ORIENT_MAX_KEEP = 200,
    ORIENT_MIN_KEEP = 3,
};

enum CaptureMode {
    CAPTURE_ORIENT = 1,
    CAPTURE_SIDEKEY = 2,
};

class COrientProcess {
public:
    // skip: samples ignored at the start of every touch (the board family's).
    COrientProcess(const wxString& section, int skip);
    virtual ~COrientProcess();
    COrientProcess(const COrientProcess&) = delete;
    COrientProcess& operator=(const COrientProcess&) = delete;

    // Starts a capture of count targets (1..30); false, with nothing changed, for another count.
    bool Begin(int count, int mode);
    // One pen-down sample; true once, when the last target is complete (and saved).
    bool AddSample(int x, int y);
    // The touch ended: the next touch skips its first samples again and may complete a target.
    void ResetTouch();

    int TargetCount();
    int Current();
    int Keep();
    int Skip() const { return m_skip; }
    // The averaged board point of a completed target.
    void Result(int index, double* x, double* y);

protected:
    void AverageTarget();
    // Writes the results; false when they could not be stored.
    bool SavePoints(int mode, const double (*results)[2], int count);

    int m_targetCount;
    int m_current;
    double m_results[ORIENT_MAX_TARGETS][2];
    int m_samples[ORIENT_MAX_KEEP][2];
    int m_captureMode;
    wxString m_section;
    wxString m_key;
    int m_keep;
    int m_skip;
    // Touch state, cleared when a touch ends (ResetTouch).
    int m_touchSamples;
    int m_bTargetDone;

private:
    // Begin runs on the main thread, AddSample on the handler's thread.
    std::mutex m_mutex;
};

// Handler of the HE electronic-pen board: each eight-byte report carries two raw values from which
// the device point follows by a rotation; a sample-acceptance rule drops implausible jumps, and
// the drag weights of the pointer follow the pen's position at every touch.
#pragma once

#include <atomic>

#include "QVBoardWorkBase.h"

// One report's raw values, byte 0 first: a in bytes 1-2 and b + 16384 in bytes 3-4 (both
// little-endian), the sample's quality in byte 7.
struct HeSample {
    double a;
    double b;
    int quality;
};

// The report check: report id 3 (byte 0), and byte 5 not 0xA0 (a report to drop).
bool HeReportChecked(const uint8_t* report);
HeSample HeReportSample(const uint8_t* report);
// The data type of the code in byte 6 (0x60 + n): pen down, pen up, back or front button, other.
int HeReportType(const uint8_t* report);
// Whether a sample is plausible after the previous sample's b: a small a, or a good quality with a
// small jump of b; with speedFirst a slightly larger a is enough.
bool HeAccepts(const HeSample& sample, double previousB, bool speedFirst);
// The device point of (a, b): (a, b) rotated by the board's angle offset; (0, 0) for a = b = 0.
void HeDevicePoint(double a, double b, double* x, double* y);
// The drag weights for a touch at b: the further the pen from the middle, the smaller the weight
// of the new sample, never below 0.1; the two weights add up to 1.
void HeWeights(double b, float* rc1, float* rc2);

// The factory of the board-type table.
CQVBoardWorkBase* CreateWorkHE(const BoardFamily& row);

class CQVBoardWorkHE : public CQVBoardWorkBase {
public:
    // Without a row: the HE board's (type 12).
    explicit CQVBoardWorkHE(const BoardFamily& row = *BoardFamilyOf(12));

    bool CheckData() override;
    // Every checked report's values are kept and its b becomes the previous b, accepted or not;
    // false for a sample the acceptance rule drops (the device point stays the last accepted one).
    bool ParseData() override;
    int GetDataType() override;
    bool Init(CDeviceBase* device) override;
    // The device's raw read; a failed one (a board gone or failing) is followed by a short pause,
    // so that the read loop, which retries at once, does not spin.
    int ReadData(uint8_t* buf, int len) override;
    void OnPenDown() override;
    void OnPenUp() override;
    void OnFrontKey() override { FrontButton(); }
    void OnBackKey() override { BackButton(); }
    bool DoCommand(int cmd, int arg) override;

    bool IsSpeedFirst() const { return m_bSpeedFirst; }
    double RawA() const { return m_rawA; }
    double RawB() const { return m_rawB; }

    // The previous b is the process's, not a handler's: a new handler goes on from the last
    // report of the one before. Tests start from 0 with this.
    static void ResetPreviousB();

protected:
    // A pen-up whose sample the rule drops still ends the touch (at the last accepted point).
    void ProcessReport(bool handKeys) override;

private:
    double m_rawA;
    double m_rawB;
    std::atomic<bool> m_bSpeedFirst;
};

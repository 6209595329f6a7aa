// Handler of the sixteen-byte board (VU): a touch is reported as the two edges of its shadow on
// each axis, each edge with a weight; the handler makes a board point in 8.8 fixed point (beam
// index x 256 plus a fraction) and a touch size from them. The size tells pen, finger and eraser
// apart, is shown live to the touch-recognition tool and can be measured for it. Before the board
// is worked, and again when it answers after a long silence, a handshake agrees on a size setting
// with the board.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "QVBoardWorkBase.h"

// Report decoding, byte 0 first. Bytes 3-4 and 6-7 are the x edges, 9-10 and 12-13 the y edges
// (unsigned 16-bit, big-endian), bytes 5, 8, 11 and 14 their weights; byte 15 is the XOR of bytes
// 0 to 14.
struct VuTouch {
    double x, y;  // board point: integer part x 256 + fraction
    int size;     // length of the shadow's diagonal, in beams
};
VuTouch VuReportTouch(const uint8_t* report);
int VuReportType(const uint8_t* report);
// Byte 15 is the XOR of bytes 0 to 14.
bool CheckVuReport(const uint8_t* report);
// Framing of the board's byte stream behind the serial bridge: a whole report or handshake reply
// passes its check and carries one of the board's type bytes (bytes 0 and 1 carry nothing to
// find a report by).
bool CheckVuUnit(const uint8_t* unit, int length);

// The size parameters p, q the board is answered with, by its size code.
struct VuSizeRow {
    uint8_t code, p, q;
};
extern const VuSizeRow g_sizeTable[10];
// The answer to a 'W' reply with bytes r4 and r5 while the board's size code is sizeCode: true
// when a size frame goes out, its bytes 3 and 4 set in frame (a 16-byte size frame under
// construction; byte 15 is left to the sender). sizeSent: a size frame has gone out before.
bool VuSizeAnswer(int sizeCode, uint8_t r4, uint8_t r5, bool sizeSent, uint8_t* frame);

// The text of a live size notice to a tool: the number, at most "999" (a notice has three
// characters at the most).
void VuSizeNotice(int value, char text[4]);

CQVBoardWorkBase* CreateWorkVU(const BoardFamily& row);

class CQVBoardWorkVU : public CQVBoardWorkBase {
public:
    // Samples one automatic size measurement averages.
    static const int kAutoSamples = 30;

    // Without a row: the VU board's (type 7).
    explicit CQVBoardWorkVU(const BoardFamily& row = *BoardFamilyOf(7));
    ~CQVBoardWorkVU() override;

    bool ParseData() override;
    bool CheckData() override;
    int GetDataType() override;
    // The base's set-up (false at once for a board gone by then), the touch-recognition settings,
    // then the handshake, whose result it is.
    bool Init(CDeviceBase* device) override;
    void OnPenDown() override;
    void OnPenUp() override;
    bool DoCommand(int cmd, int arg) override;
    ReportFrame GetReportFrame() const override;

    // The handshake that agrees on the size setting with the board: true when the board is to be
    // worked. It ends on the board's closing reply, on a query that cannot be written (false),
    // 10 s after the first query without a closing reply (true), or at once with false on a failed
    // read or a stop request. NotTouch_Run is started before it and after its closing steps; not
    // after a handshake that ended at once, nor in Init for a board unplugged meanwhile.
    bool DataHeadCheck();
    // Reads the touch-recognition settings (<type>/DriverSet) and switches the board's tool
    // detection on or off to match.
    bool LoadDriverSet();

    int Value1() const { return m_value1.load(std::memory_order_relaxed); }
    int Value2() const { return m_value2.load(std::memory_order_relaxed); }
    int Gesture() const { return m_bGesture.load(std::memory_order_relaxed); }
    bool ShowPressure() const { return m_bShowPressure.load(std::memory_order_relaxed); }
    int AutoLevel();
    int Size() const { return m_iSize; }

protected:
    // Also true while Init runs on the notifier's thread and the notifier is asked to stop.
    bool ShouldStop() override;

    // Pen down of a 0xB1 report: soft side key, automatic size measurement, tool word or size
    // notice of the touch's first sample, then the pointer.
    void DetectTool();
    // Presses or drags the pointer at (m_screenX, m_screenY).
    void PressFiltered();
    // 0xB2 reports: the first of a run is skipped unless the run before ended right after its own
    // skipped report.
    void PressAfterFirst();

private:
    // Up to three writes of a frame, until one is written whole; the last write's result.
    int WriteFrame(const uint8_t* frame);
    // The handshake's closing steps (gesture frame, pause, NotTouch_Run); result unless a stop
    // came meanwhile or, in Init, the board is gone (false, and no NotTouch_Run).
    bool CloseHandshake(bool result);

    std::atomic<int> m_value1;
    std::atomic<int> m_value2;
    std::atomic<int> m_bGesture;
    std::atomic<bool> m_bShowPressure;

    // The handler's thread only.
    int m_iSize;
    bool m_bFirstSample;
    bool m_bB2Started;

    // The automatic size measurement: restarted by a command on the main thread while the
    // handler's thread fills it.
    std::mutex m_autoMutex;
    int m_iAutoLevel;
    int m_iAutoMin;
    int m_iAutoMax;
    int m_iAutoCount;
    int m_iAutoSamples[kAutoSamples];

    // The notifier's stop request while Init runs on its thread; null afterwards.
    const std::atomic<bool>* m_pInitStop;
    // The handshake runs in Init, on the thread that sets the handler up.
    bool m_bSettingUp;

    // 0xB2 reports skipped or pressed, for the life of the process.
    static std::atomic<int> s_b2Count;
};

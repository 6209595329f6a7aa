// What the pressure-sensing boards share: the eight-byte report's decoding, the pen-tray key codes,
// the tool detection by touch size (two thresholds that split a touch into eraser, finger and pen,
// read from the type section's DriverSet) and the text of a live size for the touch-recognition
// tool. Plain code: the handlers of the one-pen and the two-pen board use it, and any family that
// measures touch sizes can.
#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

// Report type codes (byte 2); any other value is a key code.
enum : uint8_t {
    PRESSURE_PEN_DOWN = 'Q',  // down or moving
    PRESSURE_PEN_UP = 'a',
    PRESSURE_SIZE = 'P',      // the size of the touching object
    PRESSURE_PEN_AUTO = 'b',  // down or moving, no pen-up will follow (two-pen board)
};

// The board point of a report, 0..4095 on each axis, six bits from each byte: y from bytes 3-4,
// then x from bytes 5-6.
void PressureReportPoint(const uint8_t* report, double* x, double* y);
// The one-pen board's data type: 'Q' pen down, 'a' pen up, 'P' size, anything else DATA_OTHER.
int PressureReportType(const uint8_t* report);
// The size of a size report: the one-pen board's byte 4; the two-pen board's 16 bits, byte 4 high.
int PressureSize8(const uint8_t* report);
int PressureSize16(const uint8_t* report);

// A pen-tray key: its code (byte 2) and the side-key processor's key name.
struct PressureKey {
    uint8_t code;
    const char* name;
};
enum { PRESSURE_KEY_COUNT = 14 };
// The pen tray of the one-pen board (also the two-pen board's first set), and the two-pen board's
// second set: the same fourteen names.
extern const PressureKey kPressureKeys[PRESSURE_KEY_COUNT];
extern const PressureKey kPressureKeys2[PRESSURE_KEY_COUNT];
void AddPressureKeys(std::map<uint8_t, wxString>& keyMap, const PressureKey (&keys)[PRESSURE_KEY_COUNT]);

// One pen's tool detection: DriverSet VALUE1 (the largest size that is an eraser), VALUE2 (the
// largest that is a finger) and GESTURE (detection on when not 0).
struct ToolThresholds {
    int value1;
    int value2;
    int gesture;
};

enum ToolClass {
    TOOL_NONE = 0,  // detection off
    TOOL_ERASER,
    TOOL_FINGER,
    TOOL_PEN,
};

// The three-way rule, in signed integers: size <= value1 an eraser, else size > value2 a pen, else
// a finger. With value1 >= value2 no size is a finger.
ToolClass ClassifySize(int size, const ToolThresholds& t);
// The word the whiteboard application gets for a class: "earh", "moue", "pend"; null for none.
const char* ToolWord(ToolClass c);

// A size as the touch-recognition tool gets it: decimal, 0 to "999" (a notice carries at most three
// characters; larger sizes saturate rather than lose digits).
void SizeNoticeText(int size, char (&text)[4]);

// The tool-detection settings of a handler: each pen's thresholds, reloaded on the main thread and
// read per report on the handler's thread as one whole snapshot (never old and new values mixed),
// and the live size display for the tool.
class CToolDetection {
public:
    enum { MAX_PENS = 2 };

    // pens 1: the DriverSet attributes ending in "_T"; 2: also those ending in "_S".
    explicit CToolDetection(int pens);

    // Reads the section's DriverSet. A missing file or DriverSet element gives 0 for every value; a
    // missing attribute keeps the value it had. Every pen's values are published at once.
    void Load(const char* section);
    // Pen 0 ("_T") or 1 ("_S").
    ToolThresholds Pen(int pen) const;

    // The live size display (the tool's "data" item): 1 on, 0 off; false for any other argument,
    // which changes nothing.
    bool SetShowSize(int arg);
    bool ShowSize() const { return m_bShowPressure.load(std::memory_order_relaxed); }

private:
    int m_pens;
    mutable std::mutex m_mutex;
    ToolThresholds m_pen[MAX_PENS];
    std::atomic<bool> m_bShowPressure;
};

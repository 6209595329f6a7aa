// The service's table of board types: one row per board type the system knows, with everything
// in which the board families differ outside their report decoding. The handler factory, the read
// loop, the capture steps, the converter, the device's HID header, the pointer operations and the
// dual-pointer mode all read their row here instead of comparing type names or switching on board
// types.
//
// A row points at the family's facts shared with the tools (Share/QVBoardFamily.h), so a type name
// is written once.
#pragma once

#include <cstdint>

#include "DualPointer.h"
#include "QVBoardFamily.h"

class CQVBoardWorkBase;
struct BoardFamily;

// Makes a new, not yet started handler of the row's family.
using WorkFactory = CQVBoardWorkBase* (*)(const BoardFamily& row);

// How reports are read and commands written: through the device's Read and Write (a HID report
// without its first two bytes, a HID header in front of writes) or its ReadRaw and WriteRaw.
enum ReportIo {
    REPORT_IO_FRAMED = 0,
    REPORT_IO_RAW = 1,
};

// The pointer-control operation that drives a pointer.
enum PointerOp {
    POINTER_OP_PLAIN = 0,     // DoAction: one-step weighted smoothing
    POINTER_OP_SMOOTHED = 1,  // DoActionSmoothed: fixed two-stage filter
    POINTER_OP_FILTERED = 2,  // DoActionFiltered: dead zone and three-point filter
};

enum ConverterKind {
    CONVERTER_GRID = 0,        // interpolation over the calibration grid
    CONVERTER_PROJECTIVE = 1,  // the camera board's projective conversion
};

// The read loop. A full read is always handled; a short one (any other result) as below.
struct ReadLoopPolicy {
    bool startCommand;         // the start command goes out once before the first read
    bool countFailures;        // short reads in a row are counted: from R + 1 on the start command is
                               // sent again after each, at 3 R the board is announced gone (and
                               // announced again by the next full read)
    int shortReadPauseUs;      // pause after a short read
    int reportPauseUs;         // pause after a handled report
    bool printRetryLimit;      // "ggg:" and R when the loop starts
    bool handshakeOnReconnect; // CMD_DATA_HEAD_CHECK before a returning board is announced
    bool failedReadIsLoss;     // a failed read (-1) announces the board gone at once, and the next
                               // read that does not fail (a record or none) announces it again; the
                               // device's read waits by itself while the board is gone
};

// The end of a capture (orientation or side-key placement), once the orientation process has
// the last target.
struct CaptureSteps {
    int skip;                     // samples ignored at the start of every touch
    bool printDone;               // "....return true"
    int pauseBeforeMoveMs;        // before the pointer moves to the last sample
    PointerOp moveOp;             // the operation that moves it there
    int drainOffset;              // the byte of a report the drain tests; -1: none (or the family's own)
    uint8_t drainCodes[2];        // the drain reads reports while that byte is one of these
    int drainCodeCount;
    int pauseAfterMoveMs;         // after the move, before the drain
    bool pointSizeAfterSideKeys;  // new key positions are followed by the square size from gaps
};

// The front and back pen buttons of the families that have them (facts->penButtons).
struct PenButtonSteps {
    int header;                // a button acts only when byte 0 of the report is this; -1: any
    bool moveFirst;            // both buttons first move the pointer to the report's point
    bool frontConverts;        // the front button clicks at the report's point, not the last one
    bool frontOwnWord;         // the front button sends its word itself, with no double-press window
    int isDefaultWhenMissing;  // GAPANSET@Is_Default when the file does not have it
    bool loadAtInit;           // the words are loaded by Init, not only by CMD_PENSET
};

struct BoardFamily {
    int boardType;
    const QVFamilyFacts* facts;  // null for a type without a family (a placeholder, type 6)
    const char* handlerName;     // the handler's class, for printed lines; null without one
    WorkFactory create;          // null while the family's handler is not built
    int style;                   // the UDP style index announced with the board
    int gestureStyle;            // the style a handler switches to with tool detection on; -1 none
    int reportLength;            // bytes of one report (m_dataLen)
    uint8_t hidHeader[2];        // put in front of every HID Write; 00 00 when none is set
    ReportIo readIo;
    ReportIo writeIo;
    const uint8_t* startFrame;   // the start command, written with WriteData; null: the device's
    int startFrameLength;        // eight-byte query
    ReadLoopPolicy loop;
    CaptureSteps capture;
    ConverterKind converter;
    PointerOp pointer;           // what drives the first (desktop) pointer
    bool sideKeySizeFromGaps;    // the side-key processor computes its square size when loading
    PenButtonSteps penButtons;
    bool behindHub;              // a device-table entry matches only a device behind the board hub
    DualPointerSteps dual;       // the second pointer of the whiteboard application's dual mode

    // The type name (configuration section, Global/CurrentRun@TYPE); empty without a family.
    const char* TypeName() const { return facts ? facts->typeName : ""; }
};

// The row of a board type; null for a type the system does not know.
const BoardFamily* BoardFamilyOf(int boardType);
// All rows, in board-type order.
const BoardFamily* BoardFamilies(int* count);

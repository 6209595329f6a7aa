/*
 * Holds a fixed table that maps each board type to its handler's name and factory, report length
 * and header, I/O modes, start frame and the read-loop, capture, pen-button and dual-pointer step
 * sets. Rows share named constant step sets, so several board types describe the same behaviour by
 * pointing at one constant. BoardFamilyOf finds a row by board type with a linear scan, and
 * BoardFamilies hands out the whole table with its length. Rows 21 to 23 carry no facts, handler
 * or factory and exist only to give those device-table types defaults.
 */
#include "BoardFamily.h"

#include "QVBoardWorkGAPD.h"
#include "QVBoardWorkHE.h"
#include "QVBoardWorkMO.h"
#include "QVBoardWorkMOD.h"
#include "QVBoardWorkNY.h"
#include "QVBoardWorkVU.h"
#include "QVBoardWorkVUX.h"
#include "QVBoardWorkWOB.h"

namespace {

// Start commands of the families that do not use the device's eight-byte query.
constexpr uint8_t kVuQuery[16] = {0xEE, 0xCC, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD2};
// The unlisted bytes of both 64-byte frames are zero, and QV_FRAME passes all 64, so the full
// zero-padded frame is what goes out as the start frame.
constexpr uint8_t kWobStart[64] = {0x02, 0x01, 0x01};
constexpr uint8_t kVuxStart[64] = {0x06, 0x01, 0x01, 0x1F};

// clang-format off
// Read loops:                        start  count  short-read  report  ggg    handshake  loss
constexpr ReadLoopPolicy kCountedLoop   = {true,  true,  1000,       0,      true,  false,     false};
// This differs from kCountedLoop only in the handshake column, which is on here for the
// sixteen-byte board alone.
constexpr ReadLoopPolicy kVuLoop        = {true,  true,  1000,       0,      true,  true,      false};
constexpr ReadLoopPolicy kHeLoop        = {false, false, 0,          0,      true,  false,     false};
constexpr ReadLoopPolicy kVuxLoop       = {true,  false, 1000,       0,      true,  false,     false};
// The camera's read waits for the next record (or the camera's loss or return) by itself.
constexpr ReadLoopPolicy kNyLoop        = {false, false, 0,          0,      false, false,     true};
// Every switch is off; only rows without a handler use it.
constexpr ReadLoopPolicy kNoLoop        = {false, false, 0,          0,      false, false,     false};

// Capture ends:                      skip print pause  move                 drain: byte codes        n  pause2 size
constexpr CaptureSteps kGaCapture       = {8,  true,  1000, POINTER_OP_PLAIN,    2,  {0x51, 0x81}, 2, 0,    false};
constexpr CaptureSteps kMoCapture       = {8,  true,  1000, POINTER_OP_PLAIN,    2,  {'Q'},        1, 0,    false};
constexpr CaptureSteps kModCapture      = {8,  false, 1000, POINTER_OP_SMOOTHED, 2,  {'b', 'Q'},   2, 0,    false};
constexpr CaptureSteps kVuCapture       = {12, false, 1000, POINTER_OP_FILTERED, 2,  {0xB1},       1, 0,    false};
constexpr CaptureSteps kHeCapture       = {8,  true,  1000, POINTER_OP_PLAIN,    6,  {0x60},       1, 0,    false};
constexpr CaptureSteps kWobCapture      = {8,  true,  1000, POINTER_OP_PLAIN,    -1, {},           0, 2000, false};
constexpr CaptureSteps kVuxCapture      = {8,  true,  1000, POINTER_OP_PLAIN,    -1, {},           0, 2000, true};
constexpr CaptureSteps kNyCapture       = {8,  false, 0,    POINTER_OP_PLAIN,    -1, {},           0, 0,    true};
constexpr CaptureSteps kNoCapture       = {8,  false, 0,    POINTER_OP_PLAIN,    -1, {},           0, 0,    false};

// Pen buttons:                       header move  front at  own word  Is_Default  at Init
constexpr PenButtonSteps kGaButtons     = {0xEE, false, true,     false,    0,          true};
constexpr PenButtonSteps kHeButtons     = {-1,   true,  true,     true,     0,          true};
constexpr PenButtonSteps kNyButtons     = {-1,   false, false,    false,    1,          true};
constexpr PenButtonSteps kNoButtons     = {-1,   false, false,    false,    0,          false};

// Dual modes:                             on     split  other column  drops line  on frame    off frame    len shutdown line
constexpr DualPointerSteps kNoDual      = {false, false, false,        false,      nullptr,    nullptr,     0, nullptr};
constexpr DualPointerSteps kGaDual      = {true,  false, true,         false,      nullptr,    nullptr,     0, nullptr};
constexpr DualPointerSteps kModDual     = {true,  false, false,        false,      kModDualOn, kModDualOff, 8, nullptr};
constexpr DualPointerSteps kWobDual     = {true,  true,  false,        false,      nullptr,    nullptr,     0, "SHUTDOWN_DUAL..WOB"};
constexpr DualPointerSteps kNyDual      = {true,  true,  false,        true,       nullptr,    nullptr,     0, "SHUTDOWN_DUAL..NY"};

// Expands to the frame pointer and its byte count taken from sizeof, so it must be given an array
// rather than a pointer: kVuQuery yields 16 and kWobStart yields 64.
#define QV_FRAME(f) f, static_cast<int>(sizeof f)
#define QV_NO_FRAME nullptr, 0

// Board types are unique, so the first match in BoardFamilyOf is the only match. Some handlers
// serve several types: GAPD serves 1, 18 and 19, VUX serves 10 and 11, and NY serves 13 and 14.
// The style column equals the type except in the placeholder rows, where it is -1. Only MO and MOD
// set a gesture value. Type 6 has a style and a header but no handler or factory.
constexpr BoardFamily kRows[] = {
//   type facts         handler             factory       style gesture len header        read             write            start frame          loop           capture       converter             pointer              gaps   buttons     hub    dual
    {0,  &kFamilyGAPD, "CQVBoardWorkGA",   CreateWorkGA,   0,  -1, 8,  {0x02, 0x08}, REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kCountedLoop, kGaCapture,  CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kGaButtons, false, kGaDual},
    {1,  &kFamilyGAPD, "CQVBoardWorkGAPD", CreateWorkGAPD, 1,  -1, 8,  {0x02, 0x08}, REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kCountedLoop, kGaCapture,  CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kGaButtons, false, kGaDual},
    {2,  &kFamilyMO,   "CQVBoardWorkMO",   CreateWorkMO,   2,  3,  8,  {},           REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kCountedLoop, kMoCapture,  CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kNoButtons, false, kNoDual},
    {4,  &kFamilyMOD,  "CQVBoardWorkMOD",  CreateWorkMOD,  4,  5,  8,  {0x02, 0x08}, REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kCountedLoop, kModCapture, CONVERTER_GRID,       POINTER_OP_SMOOTHED, false, kNoButtons, false, kModDual},
    {6,  nullptr,      nullptr,            nullptr,        6,  -1, 8,  {0x02, 0x10}, REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kNoLoop,      kNoCapture,  CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kNoButtons, false, kNoDual},
    {7,  &kFamilyVU,   "CQVBoardWorkVU",   CreateWorkVU,   7,  -1, 16, {0x02, 0x10}, REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_FRAME(kVuQuery),  kVuLoop,      kVuCapture,  CONVERTER_GRID,       POINTER_OP_FILTERED, false, kNoButtons, false, kNoDual},
    {10, &kFamilyVUX,  "CQVBoardWorkVUX",  CreateWorkVUX,  10, -1, 64, {},           REPORT_IO_RAW,    REPORT_IO_RAW,    QV_FRAME(kVuxStart), kVuxLoop,     kVuxCapture, CONVERTER_GRID,       POINTER_OP_PLAIN,    true,  kNoButtons, true,  kWobDual},
    {11, &kFamilyVUX,  "CQVBoardWorkVUX",  CreateWorkVUX,  11, -1, 64, {},           REPORT_IO_RAW,    REPORT_IO_RAW,    QV_FRAME(kVuxStart), kVuxLoop,     kVuxCapture, CONVERTER_GRID,       POINTER_OP_PLAIN,    true,  kNoButtons, true,  kWobDual},
    {12, &kFamilyHE,   "CQVBoardWorkHE",   CreateWorkHE,   12, -1, 8,  {},           REPORT_IO_RAW,    REPORT_IO_FRAMED, QV_NO_FRAME,         kHeLoop,      kHeCapture,  CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kHeButtons, false, kNoDual},
    {13, &kFamilyNY,   "CQVBoardWorkNY",   CreateWorkNY,   13, -1, 24, {},           REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kNyLoop,      kNyCapture,  CONVERTER_PROJECTIVE, POINTER_OP_PLAIN,    false, kNyButtons, false, kNyDual},
    {14, &kFamilyNY,   "CQVBoardWorkNY",   CreateWorkNY,   14, -1, 24, {},           REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kNyLoop,      kNyCapture,  CONVERTER_PROJECTIVE, POINTER_OP_PLAIN,    false, kNyButtons, false, kNyDual},
    {16, &kFamilyWOB,  "CQVBoardWorkWOB",  CreateWorkWOB,  16, -1, 64, {},           REPORT_IO_RAW,    REPORT_IO_RAW,    QV_FRAME(kWobStart), kCountedLoop, kWobCapture, CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kNoButtons, true,  kWobDual},
    {18, &kFamilyGAPD, "CQVBoardWorkGAPD", CreateWorkGAPD, 18, -1, 8,  {},           REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kCountedLoop, kGaCapture,  CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kGaButtons, false, kGaDual},
    {19, &kFamilyGAPD, "CQVBoardWorkGAPD", CreateWorkGAPD, 19, -1, 8,  {},           REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kCountedLoop, kGaCapture,  CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kGaButtons, false, kGaDual},
    // Placeholders of the device table, replaced by identification.
    {21, nullptr,      nullptr,            nullptr,        -1, -1, 8,  {0x02, 0x08}, REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kNoLoop,      kNoCapture,  CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kNoButtons, false, kNoDual},
    {22, nullptr,      nullptr,            nullptr,        -1, -1, 8,  {0x02, 0x08}, REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kNoLoop,      kNoCapture,  CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kNoButtons, false, kNoDual},
    {23, nullptr,      nullptr,            nullptr,        -1, -1, 8,  {0x02, 0x08}, REPORT_IO_FRAMED, REPORT_IO_FRAMED, QV_NO_FRAME,         kNoLoop,      kNoCapture,  CONVERTER_GRID,       POINTER_OP_PLAIN,    false, kNoButtons, false, kNoDual},
};
// clang-format on

#undef QV_FRAME
#undef QV_NO_FRAME

// Derived from sizeof, so adding or removing a row updates the count BoardFamilies reports without
// any other change.
constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);

}  // namespace

// Types not in the table, such as 3, 5 or 8, give null. Types 6 and 21 to 23 give a non-null row
// whose factory is null, so a caller has to check the factory as well as the row.
const BoardFamily* BoardFamilyOf(int boardType)
{
    for (const BoardFamily& row : kRows)
        if (row.boardType == boardType) return &row;
    return nullptr;
}

// count must point to writable memory. The returned pointer refers to the static table and stays
// valid for the whole run.
const BoardFamily* BoardFamilies(int* count)
{
    *count = kRowCount;
    return kRows;
}

// The HE electronic-pen board: its description and report encoders.
#pragma once

#include "BoardDescription.h"

namespace qvboards {

// Report codes (byte 6): 0x60 + n.
enum : uint8_t {
    HE_PEN_DOWN = 0x60,
    HE_PEN_UP = 0x61,
    HE_BACK_KEY = 0x65,
    HE_FRONT_KEY = 0x69,
};

// The HID board 1314:F012 of the test link's table (board type 12). It is not identified (no
// query is answered) and its reports come without a prefix: the service reads them raw.
extern const BoardDescription kHeHidBoard;

// A report of the raw values a (0..65535) and b (-16384..49151), with the quality (byte 7) and
// byte 5 (0xA0 marks a report to drop).
Bytes HeReport(uint8_t code, int a, int b, uint8_t quality = 0, uint8_t byte5 = 0);
// The report whose device point is nearest to (x, y): the board's rotation undone, a and b rounded.
Bytes HeReportAt(uint8_t code, double x, double y, uint8_t quality = 0);
// The raw b of that report.
int HeRawB(double x, double y);

}  // namespace qvboards

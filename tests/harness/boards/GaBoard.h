// The eight-byte pen boards GA and GAPD: descriptions and report encoders.
#pragma once

#include "BoardDescription.h"

namespace qvboards {

// Report type codes (byte 2).
enum : uint8_t {
    GA_PEN_DOWN = 0x51,
    GA_PEN_UP = 0x61,
    GAPD_PEN_DOWN = 0x81,
    GAPD_PEN_UP = 0x83,
    GA_FRONT_KEY = 0x85,
    GA_BACK_KEY = 0x87,
};
// Headers (byte 0): the first pen, the second pen.
enum : uint8_t {
    GA_FIRST_PEN = 0xEE,
    GA_SECOND_PEN = 0xAA,
};

// The reply to the identification query of a pen board, with or without pen-tray keys.
Bytes GaIdentifyReply(bool handKeys);

// The built-in table's boards, identified as GA: the HID board 1314:1000 and the board behind the
// bridge 10c4:ea60; both without pen-tray keys.
extern const BoardDescription kGaHidBoard;
extern const BoardDescription kGaBridgeBoard;
// The HID board 1314:F022 of the test link's table, whose second placeholder makes it a GAPD.
extern const BoardDescription kGapdHidBoard;

// A GA report of the device point (x, y): 12 bits, six from each byte.
Bytes GaReport(uint8_t type, int x, int y, uint8_t head = GA_FIRST_PEN);
// A GAPD report of the device point (x, y), 1..16384: the board sends 16384 - v in two 7-bit
// halves.
Bytes GapdReport(uint8_t type, int x, int y, uint8_t head = GA_FIRST_PEN);

}  // namespace qvboards

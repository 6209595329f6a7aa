// The pressure-sensing boards MO (one pen) and MOD (two pens): descriptions and report encoders.
// Both answer the identification query with C8 and their pen-tray byte, and take every later query
// as the start command; their reports carry y (bytes 3-4) before x (bytes 5-6), six bits a byte.
#pragma once

#include "BoardDescription.h"

namespace qvboards {

// Report type codes (byte 2); any other value is a pen-tray key code.
enum : uint8_t {
    MO_PEN_DOWN = 'Q',
    MO_PEN_UP = 'a',
    MO_SIZE = 'P',
    MOD_PEN_AUTO = 'b',  // down or moving, no pen-up will follow
};
// Headers (byte 0). The MO board sends either; the MOD board tells its pens by them.
enum : uint8_t {
    MO_HEAD = 0xEE,
    MOD_FIRST_PEN = 0xAA,
    MOD_SECOND_PEN = 0xEE,
};

// The reply to the identification query, with (C8 ED ..) or without (C8 EF ..) pen-tray keys.
Bytes MoIdentifyReply(bool handKeys);

// The built-in table's boards, identified as MO: the HID board 1314:1000 and the board behind the
// bridge 10c4:ea60; both without pen-tray keys and answering the first query only.
extern const BoardDescription kMoHidBoard;
extern const BoardDescription kMoBridgeBoard;

// A report of the board point (x, y), 0..4095 each, with its check byte.
Bytes MoReport(uint8_t type, int x, int y, uint8_t head = MO_HEAD);
// The MO board's size report: the size (0..255) in byte 4.
Bytes MoSizeReport(int size, uint8_t head = MO_HEAD);
// A pen-tray key's report: the code in byte 2, the rest zero.
Bytes MoKeyReport(uint8_t code, uint8_t head = MO_HEAD);

}  // namespace qvboards

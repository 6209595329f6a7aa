// One board family as the emulator plays it: how the board is plugged in, how it answers the
// service's identification query and what comes in front of its reports. Each family has a file
// of its own beside this one with its descriptions and its report encoders (GaBoard.h); the
// encoders are plain functions, so the service's unit tests build their reports with them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvboards {

using Bytes = std::vector<uint8_t>;

struct BoardDescription {
    const char* family;   // for messages: "GA"
    bool bridge;          // behind the CP210x bridge (a ttyUSB node) rather than a HID board
    const char* vid;      // USB ids as written in sysfs
    const char* pid;
    Bytes identifyReply;  // the reply to every identification query; empty: queries go unanswered
    Bytes reportPrefix;   // in front of every report of a HID board (its report id and length)
    bool replyOnce = false;  // only the first query is answered (a board whose start command is the
                             // query itself takes the later ones as commands)
};

// The XOR of bytes [0, n) in byte n (the check of the eight- and sixteen-byte boards).
Bytes WithXor(Bytes report, std::size_t n);

}  // namespace qvboards

// The sixteen-byte board VU: descriptions, report encoders and the board's side of the size
// handshake. The handshake side is plain code: the umockdev board answers the service's writes
// with it (Board::SetResponder), and the service's unit tests put it behind a device of their own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "BoardDescription.h"

namespace qvboards {

// Type bytes (byte 2).
enum : uint8_t {
    VU_TOUCH_FIRST = 0xB1,   // pen down: tool detection
    VU_TOUCH_SECOND = 0xB2,  // pen down: first of a run skipped
    VU_TOUCH = 0xB3,         // pen down: press or drag only
    VU_PEN_UP = 0xAA,
    VU_REPLY_QUERY = 0xF8,   // byte 3 '5' (query taken) or ';' (size taken)
    VU_REPLY_AGAIN = 0xC0,
    VU_REPLY_DONE = 0xCF,
    VU_REPLY_SIZE = 0xD0,    // byte 3 '[' (size code in byte 4) or 'W' (bytes 4, 5)
};
// Type bytes of the frames the service writes.
enum : uint8_t {
    VU_FRAME_QUERY = 0xF0,
    VU_FRAME_WAKE = 0x40,
    VU_FRAME_ACK = 0xEB,
    VU_FRAME_SIZE = 0xF5,
    VU_FRAME_GESTURE_ON = 0xAB,
    VU_FRAME_GESTURE_OFF = 0xAC,
};

// The test link's entries: HID 1314:F007 and the bridge 10C4:F007, both of board type 7 (no
// identification). The HID board's reports come behind 02 10.
extern const BoardDescription kVuHidBoard;
extern const BoardDescription kVuBridgeBoard;

// A report or reply: bytes 0 and 1 zero, the type, bytes 3 to 14 as given, byte 15 the XOR.
Bytes VuFrame(uint8_t type, const std::vector<uint8_t>& bytes3to14);
// A frame of the service: EE CC, the type, p and q, zeros, the XOR.
Bytes VuHostFrame(uint8_t type, uint8_t p = 0, uint8_t q = 0);
// A touch report of its edges (big-endian) and weights.
Bytes VuEdgeReport(uint8_t type, int l1, int wA, int r1, int wB, int l2, int wC, int r2, int wD);
// A touch report whose board point is (x, y) (beam x 256 + fraction, fractions of x below 256)
// and whose size is size (1 or more): one beam wide on x, size beams tall on y.
Bytes VuTouchReport(uint8_t type, int x, int y, int size);

// The board's side of the handshake: it answers the frames the service writes.
// - query -> F8 '5'
// - acknowledgement -> D0 '[' code, then D0 'W' r4 r5
// - size frame -> F8 ';' (or CF)
// The wake and gesture frames are taken without an answer.
class VuBoardLogic {
public:
    struct Switches {
        bool silent = false;          // answers nothing
        bool ignoreQueries = false;   // queries go unanswered
        bool silentAfterAck = false;  // answers queries, but nothing to the acknowledgement
        int refuseWrites = 0;         // writes refused from now on: how many (-1: all)
        bool badXor = false;          // answers with a wrong check byte
        bool flood = false;           // sends reports without end (the transport plays them)
        bool hangUp = false;          // the line is hung up (the transport fails its reads)
        bool closeWithCF = false;     // the size frame is answered CF instead of F8 ';'
        bool wBeforeCode = false;     // the 'W' reply comes before the '[' reply
        uint8_t sizeCode = 13;
        uint8_t w4 = 0, w5 = 0;       // bytes 4 and 5 of the 'W' reply
    };

    void SetSwitches(const Switches& s);
    Switches GetSwitches();

    // Bytes the service wrote (without a HID report header): false when the write is refused;
    // otherwise the board's answers to every whole frame among them are appended to replies.
    bool Answer(const std::vector<uint8_t>& written, std::vector<Bytes>* replies);

    // The whole frames taken so far, in order, and their types.
    std::vector<Bytes> Frames();
    std::vector<uint8_t> FrameTypes();
    void ClearFrames();
    // The last size frame taken (empty before the first).
    Bytes LastSizeFrame();
    // Whether tool detection is on (the last gesture frame).
    bool GestureOn();

private:
    void Take(const Bytes& frame, std::vector<Bytes>* replies);
    Bytes Reply(uint8_t type, uint8_t b3, uint8_t b4 = 0, uint8_t b5 = 0) const;

    std::mutex m_mutex;
    Switches m_switches;
    Bytes m_pending;  // bytes of a frame not yet whole (a serial write may come in pieces)
    std::vector<Bytes> m_frames;
    bool m_acked = false;
    bool m_gestureOn = false;
};

// Text of frames for messages: "EE CC F0 00 ...".
std::string VuHex(const Bytes& bytes);

}  // namespace qvboards

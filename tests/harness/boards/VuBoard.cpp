/*
 * Encodes the VU board's sixteen-byte frames, each closed by the check byte WithXor sets, and
 * plays the board's side of the size handshake. Answer gathers the service's written bytes, skips
 * to each EE CC header and hands every whole frame to Take, which records it, follows the gesture
 * state and appends the replies the switches allow. All state sits behind one mutex, so a test can
 * read the recorded frames while the service writes from another thread.
 */
#include "VuBoard.h"

#include <cstdio>

namespace qvboards {

namespace {
constexpr std::size_t kLength = 16;
}  // namespace

const BoardDescription kVuHidBoard = {"VU", false, "1314", "f007", {}, {0x02, 0x10}};
const BoardDescription kVuBridgeBoard = {"VU", true, "10c4", "f007", {}, {}};

Bytes VuFrame(uint8_t type, const std::vector<uint8_t>& bytes3to14)
{
    Bytes r(kLength, 0);
    r[2] = type;
    // At most twelve payload bytes are copied, into bytes 3 to 14, so byte 15 is left for the
    // check byte.
    for (std::size_t i = 0; i < bytes3to14.size() && i < 12; ++i) r[3 + i] = bytes3to14[i];
    return WithXor(r, kLength - 1);
}

Bytes VuHostFrame(uint8_t type, uint8_t p, uint8_t q)
{
    Bytes r(kLength, 0);
    r[0] = 0xEE;
    r[1] = 0xCC;
    r[2] = type;
    r[3] = p;
    r[4] = q;
    return WithXor(r, kLength - 1);
}

Bytes VuEdgeReport(uint8_t type, int l1, int wA, int r1, int wB, int l2, int wC, int r2, int wD)
{
    auto hi = [](int v) { return uint8_t((v >> 8) & 0xFF); };
    auto lo = [](int v) { return uint8_t(v & 0xFF); };
    return VuFrame(type, {hi(l1), lo(l1), uint8_t(wA), hi(r1), lo(r1), uint8_t(wB), hi(l2), lo(l2), uint8_t(wC), hi(r2),
                          lo(r2), uint8_t(wD)});
}

Bytes VuTouchReport(uint8_t type, int x, int y, int size)
{
    // x: edges one beam apart, so that the fraction is the weights' share as it is; y: edges size
    // beams apart around the point, so that the diagonal is size.
    const int ix = x / 256, fx = x % 256, iy = y / 256, fy = y % 256;
    // Worked case: y = 2560 with size 6 gives iy 10 and y edges 7 and 13; x = 1000 gives x edges 3
    // and 4 with weights 232 and 23.
    const int l2 = iy - (size / 2) % 256;
    return VuEdgeReport(type, ix, fx, ix + 1, 255 - fx, l2, fy, l2 + size, 255 - fy);
}

void VuBoardLogic::SetSwitches(const Switches& s)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_switches = s;
}

VuBoardLogic::Switches VuBoardLogic::GetSwitches()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_switches;
}

bool VuBoardLogic::Answer(const std::vector<uint8_t>& written, std::vector<Bytes>* replies)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A positive count is spent one refused write at a time, while a negative one refuses every
    // write; refused bytes never reach m_pending.
    if (m_switches.refuseWrites != 0) {
        if (m_switches.refuseWrites > 0) --m_switches.refuseWrites;
        return false;
    }
    m_pending.insert(m_pending.end(), written.begin(), written.end());
    for (;;) {
        // A frame starts with EE CC: bytes in front of one are dropped.
        std::size_t start = 0;
        while (start + 1 < m_pending.size() && !(m_pending[start] == 0xEE && m_pending[start + 1] == 0xCC)) ++start;
        // The scan stops one byte short of the end, so a trailing EE still waiting for its CC is
        // kept: 00 11 EE leaves only EE.
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(start));
        // A partial frame waits for the next write; otherwise each pass takes one frame and
        // rescans what follows it.
        if (m_pending.size() < kLength) return true;
        Take(Bytes(m_pending.begin(), m_pending.begin() + kLength), replies);
        m_pending.erase(m_pending.begin(), m_pending.begin() + kLength);
    }
}

Bytes VuBoardLogic::Reply(uint8_t type, uint8_t b3, uint8_t b4, uint8_t b5) const
{
    Bytes r = VuFrame(type, {b3, b4, b5});
    // Flipping every bit of the check byte makes it differ from the true XOR whatever the frame
    // holds.
    if (m_switches.badXor) r[kLength - 1] ^= 0xFF;
    return r;
}

void VuBoardLogic::Take(const Bytes& frame, std::vector<Bytes>* replies)
{
    m_frames.push_back(frame);
    const Switches& s = m_switches;
    const uint8_t type = frame[2];
    // The gesture state follows every gesture frame, even when the board is silent or replies is
    // null.
    if (type == VU_FRAME_GESTURE_ON || type == VU_FRAME_GESTURE_OFF) m_gestureOn = type == VU_FRAME_GESTURE_ON;
    // With replies null the frame is still recorded, but no answer is built.
    if (s.silent || !replies) return;
    switch (type) {
    case VU_FRAME_QUERY:
        if (s.ignoreQueries) return;
        replies->push_back(Reply(VU_REPLY_QUERY, '5'));
        break;
    case VU_FRAME_ACK:
        m_acked = true;
        if (s.silentAfterAck) return;
        // With wBeforeCode the 'W' reply goes out twice, before and after the '[' reply, so an
        // acknowledgement then gets three replies.
        if (s.wBeforeCode) replies->push_back(Reply(VU_REPLY_SIZE, 'W', s.w4, s.w5));
        replies->push_back(Reply(VU_REPLY_SIZE, '[', s.sizeCode));
        replies->push_back(Reply(VU_REPLY_SIZE, 'W', s.w4, s.w5));
        break;
    case VU_FRAME_SIZE:
        if (s.closeWithCF) {
            replies->push_back(Reply(VU_REPLY_DONE, 0));
        } else {
            replies->push_back(Reply(VU_REPLY_QUERY, ';'));
        }
        break;
    default: break;
    }
}

std::vector<Bytes> VuBoardLogic::Frames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<uint8_t> VuBoardLogic::FrameTypes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> types;
    for (const Bytes& f : m_frames) types.push_back(f[2]);
    return types;
}

void VuBoardLogic::ClearFrames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
    // Clearing resets the acknowledgement flag too, but leaves the gesture state and any partial
    // frame in m_pending.
    m_acked = false;
}

Bytes VuBoardLogic::LastSizeFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it)
        if ((*it)[2] == VU_FRAME_SIZE) return *it;
    return {};
}

bool VuBoardLogic::GestureOn()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gestureOn;
}

std::string VuHex(const Bytes& bytes)
{
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        // Four bytes hold two hex digits and the terminator.
        std::snprintf(b, sizeof b, "%02X", v);
        if (!s.empty()) s += ' ';
        s += b;
    }
    return s;
}

}  // namespace qvboards

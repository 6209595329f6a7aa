/*
 * Describes the GA and GAPD boards and encodes their reports: seven bytes followed by an XOR check
 * byte.
 */
#include "GaBoard.h"

namespace qvboards {

// Grows r to at least n + 1 bytes, then stores the XOR of bytes 0..n-1 at index n; with n = 7 the
// report is eight bytes.
Bytes WithXor(Bytes r, std::size_t n)
{
    r.resize(n + 1 > r.size() ? n + 1 : r.size());
    r[n] = 0;
    for (std::size_t i = 0; i < n; ++i) r[n] ^= r[i];
    return r;
}

Bytes GaIdentifyReply(bool handKeys)
{
    return {0xE5, uint8_t(handKeys ? 0xED : 0xEF), 0, 0, 0, 0, 0, 0};
}

const BoardDescription kGaHidBoard = {"GA", false, "1314", "1000", GaIdentifyReply(false), {0x02, 0x08}};
const BoardDescription kGaBridgeBoard = {"GA", true, "10c4", "ea60", GaIdentifyReply(false), {}};
const BoardDescription kGapdHidBoard = {"GAPD", false, "1314", "f022", GaIdentifyReply(false), {0x02, 0x08}};

Bytes GaReport(uint8_t type, int x, int y, uint8_t head)
{
    // Six bits a byte: x = 1000 gives 15 (1000 >> 6) and 40 (1000 & 0x3F).
    return WithXor({head, 0, type, uint8_t((x >> 6) & 0x3F), uint8_t(x & 0x3F), uint8_t((y >> 6) & 0x3F),
                    uint8_t(y & 0x3F)},
                   7);
}

Bytes GapdReport(uint8_t type, int x, int y, uint8_t head)
{
    // The board sends 16384 - v, so x = 1 becomes 16383: halves 0x7F and 0x7F.
    const int rx = 0x4000 - x, ry = 0x4000 - y;
    return WithXor({head, 0, type, uint8_t((rx >> 7) & 0x7F), uint8_t(rx & 0x7F), uint8_t((ry >> 7) & 0x7F),
                    uint8_t(ry & 0x7F)},
                   7);
}

}  // namespace qvboards

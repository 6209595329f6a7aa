/*
 * Builds the MO board's identification reply and reports, each checked by WithXor's trailing byte.
 */
#include "MoBoard.h"

namespace qvboards {

Bytes MoIdentifyReply(bool handKeys)
{
    return {0xC8, uint8_t(handKeys ? 0xED : 0xEF), 0, 0, 0, 0, 0, 0};
}

const BoardDescription kMoHidBoard = {"MO", false, "1314", "1000", MoIdentifyReply(false), {0x02, 0x08}, true};
const BoardDescription kMoBridgeBoard = {"MO", true, "10c4", "ea60", MoIdentifyReply(false), {}, true};

Bytes MoReport(uint8_t type, int x, int y, uint8_t head)
{
    // y comes before x, each split into six-bit halves.
    return WithXor({head, 0, type, uint8_t((y >> 6) & 0x3F), uint8_t(y & 0x3F), uint8_t((x >> 6) & 0x3F),
                    uint8_t(x & 0x3F)},
                   7);
}

Bytes MoSizeReport(int size, uint8_t head)
{
    // Only the low byte of size is sent.
    return WithXor({head, 0, MO_SIZE, 0, uint8_t(size & 0xFF), 0, 0}, 7);
}

Bytes MoKeyReport(uint8_t code, uint8_t head)
{
    return WithXor({head, 0, code, 0, 0, 0, 0}, 7);
}

}  // namespace qvboards

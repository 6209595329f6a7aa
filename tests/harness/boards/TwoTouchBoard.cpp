/*
 * Builds the two-touch boards' 64-byte reports and start commands: a report is its id in byte 0,
 * touch 1's ten-byte record at bytes 1 to 10, touch 2's at 11 to 20, and zeros after.
 */
#include "TwoTouchBoard.h"

namespace qvboards {

namespace {

// Byte at holds the status and byte at + 1 stays zero; x, y and the two extents follow as 16-bit
// little-endian pairs, so x = 300 is written 2C 01.
void PutTouch(Bytes& r, std::size_t at, const Touch& t)
{
    const int values[4] = {t.x, t.y, t.extentA, t.extentB};
    r[at] = t.status;
    for (int i = 0; i < 4; ++i) {
        r[at + 2 + 2 * i] = uint8_t(values[i] & 0xFF);
        r[at + 3 + 2 * i] = uint8_t((values[i] >> 8) & 0xFF);
    }
}

Bytes Command(std::initializer_list<uint8_t> head)
{
    Bytes c(head);
    c.resize(64, 0);
    return c;
}

}  // namespace

Bytes TwoTouchReport(uint8_t reportId, const Touch& touch1, const Touch& touch2)
{
    Bytes r(64, 0);
    r[0] = reportId;
    PutTouch(r, 1, touch1);
    PutTouch(r, 11, touch2);
    return r;
}

Bytes VuxTrayReport(uint8_t code)
{
    // The tray code takes touch 1's status byte; every other byte of the report stays zero.
    return TwoTouchReport(VUX_REPORT_ID, {code, 0, 0, 0, 0});
}

Bytes WobStartCommand()
{
    return Command({0x02, 0x01, 0x01});
}

Bytes VuxStartCommand()
{
    return Command({0x06, 0x01, 0x01, 0x1F});
}

// No identification query reaches these boards; their reports carry their own first bytes.
const BoardDescription kWobBoard = {"WOB", false, "1314", "f016", {}, {}};
const BoardDescription kVuxBoard = {"VUX", false, "1314", "f010", {}, {}};
const BoardDescription kVuxDualBoard = {"VUX", false, "1314", "f011", {}, {}};

}  // namespace qvboards

// The service's table of board types, row by row against the families' own descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardFamily.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of expectations per board type, in the same order as the rows BoardFamilies returns; the
// test checks each field against the matching row's field.
struct Expected {
    int type;
    const char* typeName;  // "" without a family
    const char* handler;   // null without one
    bool built;
    int style, gesture, length;
    // Compared with the row's two hidHeader bytes, so an empty list stands for {0x00, 0x00}.
    Bytes header;          // empty: none
    bool rawRead, rawWrite;
    Bytes startFrame;      // its first bytes (the rest zero) and length below; empty: the query
    int startLength;
    // Read loop.
    bool start, counted;
    // Compared with loop.shortReadPauseUs and loop.reportPauseUs; both are 0 in the rows whose
    // read loop sends no start command.
    int shortPauseUs, reportPauseUs;
    // ggg is compared with loop.printRetryLimit and handshake with loop.handshakeOnReconnect; only
    // type 7 has handshake set.
    bool ggg, handshake;
    // Capture end.
    int skip;
    bool printDone;
    int pauseMs;
    PointerOp move;
    // Compared with capture.drainOffset; it is -1 in the rows whose drain code list is empty.
    int drainByte;
    Bytes drainCodes;
    int pauseAfterMs;
    bool sizeAfterKeys;
    ConverterKind converter;
    PointerOp pointer;
    // Compared with sideKeySizeFromGaps; it is true only for types 10 and 11.
    bool sizeFromGaps;
};

// One- and two-letter aliases keep the table's columns narrow: P is plain, S is smoothed and F is
// filtered.
constexpr PointerOp P = POINTER_OP_PLAIN, S = POINTER_OP_SMOOTHED, F = POINTER_OP_FILTERED;
// Only types 13 and 14 use the projective converter; every other row uses the grid.
constexpr ConverterKind G = CONVERTER_GRID, PJ = CONVERTER_PROJECTIVE;

// clang-format off
const Expected kExpected[] = {
    // type name               handler            built style gest len header      raw r  raw w  start frame              len  start count short rep  ggg   hs     skip print pause move drain codes       after size   conv ptr gaps
    {0,  "QVBoardWorkGAPD", "CQVBoardWorkGA",   true,  0,  -1, 8,  {0x02, 0x08}, false, false, {},                      0,  true,  true,  1000, 0,   true,  false, 8,  true,  1000, P, 2,  {0x51, 0x81}, 0,    false, G,  P, false},
    {1,  "QVBoardWorkGAPD", "CQVBoardWorkGAPD", true,  1,  -1, 8,  {0x02, 0x08}, false, false, {},                      0,  true,  true,  1000, 0,   true,  false, 8,  true,  1000, P, 2,  {0x51, 0x81}, 0,    false, G,  P, false},
    {2,  "QVBoardWorkMO",   "CQVBoardWorkMO",   true,  2,  3,  8,  {},           false, false, {},                      0,  true,  true,  1000, 0,   true,  false, 8,  true,  1000, P, 2,  {'Q'},        0,    false, G,  P, false},
    {4,  "QVBoardWorkMOD",  "CQVBoardWorkMOD",  true,  4,  5,  8,  {0x02, 0x08}, false, false, {},                      0,  true,  true,  1000, 0,   true,  false, 8,  false, 1000, S, 2,  {'b', 'Q'},   0,    false, G,  S, false},
    {6,  "",                nullptr,            false, 6,  -1, 8,  {0x02, 0x10}, false, false, {},                      0,  false, false, 0,    0,   false, false, 8,  false, 0,    P, -1, {},           0,    false, G,  P, false},
    {7,  "QVBoardWorkVU",   "CQVBoardWorkVU",   true,  7,  -1, 16, {0x02, 0x10}, false, false, {0xEE, 0xCC, 0xF0},      16, true,  true,  1000, 0,   true,  true,  12, false, 1000, F, 2,  {0xB1},       0,    false, G,  F, false},
    {10, "QVBoardWorkVUX",  "CQVBoardWorkVUX",  true,  10, -1, 64, {},           true,  true,  {0x06, 0x01, 0x01, 0x1F}, 64, true,  false, 1000, 0,   true,  false, 8,  true,  1000, P, -1, {},           2000, true,  G,  P, true},
    {11, "QVBoardWorkVUX",  "CQVBoardWorkVUX",  true,  11, -1, 64, {},           true,  true,  {0x06, 0x01, 0x01, 0x1F}, 64, true,  false, 1000, 0,   true,  false, 8,  true,  1000, P, -1, {},           2000, true,  G,  P, true},
    {12, "QVBoardWorkHE",   "CQVBoardWorkHE",   true,  12, -1, 8,  {},           true,  false, {},                      0,  false, false, 0,    0,   true,  false, 8,  true,  1000, P, 6,  {0x60},       0,    false, G,  P, false},
    {13, "QVBoardWorkNY",   "CQVBoardWorkNY",   true,  13, -1, 24, {},           false, false, {},                      0,  false, false, 0,    0,   false, false, 8,  false, 0,    P, -1, {},           0,    true,  PJ, P, false},
    {14, "QVBoardWorkNY",   "CQVBoardWorkNY",   true,  14, -1, 24, {},           false, false, {},                      0,  false, false, 0,    0,   false, false, 8,  false, 0,    P, -1, {},           0,    true,  PJ, P, false},
    {16, "QVBoardWorkWOB",  "CQVBoardWorkWOB",  true,  16, -1, 64, {},           true,  true,  {0x02, 0x01, 0x01},      64, true,  true,  1000, 0,   true,  false, 8,  true,  1000, P, -1, {},           2000, false, G,  P, false},
    {18, "QVBoardWorkGAPD", "CQVBoardWorkGAPD", true,  18, -1, 8,  {},           false, false, {},                      0,  true,  true,  1000, 0,   true,  false, 8,  true,  1000, P, 2,  {0x51, 0x81}, 0,    false, G,  P, false},
    {19, "QVBoardWorkGAPD", "CQVBoardWorkGAPD", true,  19, -1, 8,  {},           false, false, {},                      0,  true,  true,  1000, 0,   true,  false, 8,  true,  1000, P, 2,  {0x51, 0x81}, 0,    false, G,  P, false},
    {21, "",                nullptr,            false, -1, -1, 8,  {0x02, 0x08}, false, false, {},                      0,  false, false, 0,    0,   false, false, 8,  false, 0,    P, -1, {},           0,    false, G,  P, false},
    {22, "",                nullptr,            false, -1, -1, 8,  {0x02, 0x08}, false, false, {},                      0,  false, false, 0,    0,   false, false, 8,  false, 0,    P, -1, {},           0,    false, G,  P, false},
    {23, "",                nullptr,            false, -1, -1, 8,  {0x02, 0x08}, false, false, {},                      0,  false, false, 0,    0,   false, false, 8,  false, 0,    P, -1, {},           0,    false, G,  P, false},
};
// clang-format on

TEST(BoardFamilyTable, EveryRowAsTheFamiliesDescribeIt)
{
    // BoardFamilies fills count. The table must have exactly that many rows, so a new family needs
    // a new row here as well.
    int count = 0;
    const BoardFamily* rows = BoardFamilies(&count);
    ASSERT_EQ(count, static_cast<int>(sizeof kExpected / sizeof kExpected[0]));
    for (int i = 0; i < count; ++i) {
        const Expected& e = kExpected[i];
        const BoardFamily& r = rows[i];
        SCOPED_TRACE(e.type);
        // ASSERT ends the test at the first type that does not match, because every later row
        // would be compared against the wrong expectations.
        ASSERT_EQ(r.boardType, e.type);
        // The lookup by type must return the address of this same row, not an equal copy.
        EXPECT_EQ(BoardFamilyOf(e.type), &r);
        EXPECT_STREQ(r.TypeName(), e.typeName);
        // Only rows with facts are cross-checked against the tools' lookup by type name. Rows
        // without a family have an empty name and are skipped.
        if (r.facts) {
            EXPECT_EQ(&QVFamilyByTypeName(e.typeName), r.facts) << "the tools' row of the type name";
        }
        if (e.handler) {
            EXPECT_STREQ(r.handlerName, e.handler);
        } else {
            EXPECT_EQ(r.handlerName, nullptr);
        }
        EXPECT_EQ(r.create != nullptr, e.built);
        EXPECT_EQ(r.style, e.style);
        EXPECT_EQ(r.gestureStyle, e.gesture);
        EXPECT_EQ(r.reportLength, e.length);
        // Exactly two header bytes are read, whatever the report length.
        const Bytes header(r.hidHeader, r.hidHeader + 2);
        EXPECT_EQ(header, e.header.empty() ? Bytes(2, 0) : e.header);
        EXPECT_EQ(r.readIo == REPORT_IO_RAW, e.rawRead);
        EXPECT_EQ(r.writeIo == REPORT_IO_RAW, e.rawWrite);
        // An empty expected frame means no start frame. Otherwise the expected bytes are padded
        // with zeros to startLength; for example, type 10's four bytes become 64.
        if (e.startFrame.empty()) {
            EXPECT_EQ(r.startFrame, nullptr);
        } else {
            ASSERT_NE(r.startFrame, nullptr);
            ASSERT_EQ(r.startFrameLength, e.startLength);
            Bytes want = e.startFrame;
            want.resize(e.startLength);
            // Type 7's 16-byte frame ends in a check byte at index 15, which the zero padding
            // would otherwise leave as 0.
            if (e.type == 7) want[15] = 0xD2;  // the frame's check byte
            EXPECT_EQ(Bytes(r.startFrame, r.startFrame + r.startFrameLength), want);
        }
        EXPECT_EQ(r.loop.startCommand, e.start);
        EXPECT_EQ(r.loop.countFailures, e.counted);
        EXPECT_EQ(r.loop.shortReadPauseUs, e.shortPauseUs);
        EXPECT_EQ(r.loop.reportPauseUs, e.reportPauseUs);
        EXPECT_EQ(r.loop.printRetryLimit, e.ggg);
        EXPECT_EQ(r.loop.handshakeOnReconnect, e.handshake);
        // failedReadIsLoss has no column in the table; it is derived from the type and must be
        // true only for 13 and 14.
        EXPECT_EQ(r.loop.failedReadIsLoss, e.type == 13 || e.type == 14) << "only the camera's read tells a loss";
        EXPECT_EQ(r.capture.skip, e.skip);
        EXPECT_EQ(r.capture.printDone, e.printDone);
        EXPECT_EQ(r.capture.pauseBeforeMoveMs, e.pauseMs);
        EXPECT_EQ(r.capture.moveOp, e.move);
        EXPECT_EQ(r.capture.drainOffset, e.drainByte);
        // Built from the pointer and the count, so a count of 0 gives an empty vector, matching
        // the rows whose expected codes are {}.
        const Bytes drain(r.capture.drainCodes, r.capture.drainCodes + r.capture.drainCodeCount);
        EXPECT_EQ(drain, e.drainCodes);
        EXPECT_EQ(r.capture.pauseAfterMoveMs, e.pauseAfterMs);
        EXPECT_EQ(r.capture.pointSizeAfterSideKeys, e.sizeAfterKeys);
        EXPECT_EQ(r.converter, e.converter);
        EXPECT_EQ(r.pointer, e.pointer);
        EXPECT_EQ(r.sideKeySizeFromGaps, e.sizeFromGaps);
        // behindHub has no column either: it must be true for types 10, 11 and 16 only.
        EXPECT_EQ(r.behindHub, e.type == 10 || e.type == 11 || e.type == 16) << "the two-touch boards' hub";
    }
    // The listed types fall in the table's gaps, below its lowest type or above its highest, and
    // each must give null.
    for (int type : {-1, 3, 5, 8, 9, 15, 17, 20, 24, 99}) EXPECT_EQ(BoardFamilyOf(type), nullptr) << type;
}

// Checks the pen-button settings of every row: rows of types listed in the cases must have them,
// and all other rows must not.
TEST(BoardFamilyTable, PenButtonsOfTheFamiliesThatHaveThem)
{
    struct Case {
        int type;
        // Compared with penButtons.header as it stands; 0xEE for types 0, 1, 18 and 19, and -1 for
        // types 12, 13 and 14.
        int header;
        bool moveFirst, frontConverts, frontOwnWord;
        // An int rather than a bool; it is 1 only for types 13 and 14.
        int isDefault;
        bool atInit;
    } cases[] = {
        {0, 0xEE, false, true, false, 0, true},   {1, 0xEE, false, true, false, 0, true},
        {18, 0xEE, false, true, false, 0, true},  {19, 0xEE, false, true, false, 0, true},
        {12, -1, true, true, true, 0, true},      {13, -1, false, false, false, 1, true},
        {14, -1, false, false, false, 1, true},
    };
    int count = 0;
    const BoardFamily* rows = BoardFamilies(&count);
    for (int i = 0; i < count; ++i) {
        const BoardFamily& r = rows[i];
        SCOPED_TRACE(r.boardType);
        // A linear search over the cases; c stays null when the row's type is not listed.
        const Case* c = nullptr;
        for (const Case& k : cases)
            if (k.type == r.boardType) c = &k;
        // A row without facts counts as having no pen buttons, so every listed type must have
        // facts with penButtons set.
        EXPECT_EQ(r.facts && r.facts->penButtons, c != nullptr) << "the tools' pen-button fact agrees";
        // For unlisted types only the facts check above applies; their penButtons fields are not
        // inspected.
        if (!c) continue;
        EXPECT_EQ(r.penButtons.header, c->header);
        EXPECT_EQ(r.penButtons.moveFirst, c->moveFirst);
        EXPECT_EQ(r.penButtons.frontConverts, c->frontConverts);
        EXPECT_EQ(r.penButtons.frontOwnWord, c->frontOwnWord);
        EXPECT_EQ(r.penButtons.isDefaultWhenMissing, c->isDefault);
        EXPECT_EQ(r.penButtons.loadAtInit, c->atInit);
    }
}

}  // namespace

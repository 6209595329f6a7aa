// The dual-pointer mode as each family's row makes it: the whiteboard application's commands, the
// end of the touches' bindings to the pointers, the split line and the soft keys of each pointer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "BoardFamily.h"
#include "DualPointer.h"
#include "WorkTypes.h"

namespace {

constexpr int GA = 0, GAPD = 1, MO = 2, MOD = 4, VU = 7, VUX = 10, HE = 12, NY = 13, WOB = 16;

const DualPointerSteps& Steps(int type)
{
    return BoardFamilyOf(type)->dual;
}

TEST(DualPointer, FamilyRows)
{
    struct Case {
        int type;
        bool available, split, otherColumnIgnored, dropsLine;
        std::vector<uint8_t> on, off;
        const char* shutdownLine;
    } cases[] = {
        {GA, true, false, true, false, {}, {}, nullptr},
        {GAPD, true, false, true, false, {}, {}, nullptr},
        {18, true, false, true, false, {}, {}, nullptr},
        {19, true, false, true, false, {}, {}, nullptr},
        {MOD, true, false, false, false, {0xDE, 0, 0, 0, 0, 0, 0, 0xDE}, {0xDF, 0, 0, 0, 0, 0, 0, 0xDF}, nullptr},
        {VUX, true, true, false, false, {}, {}, "SHUTDOWN_DUAL..WOB"},
        {11, true, true, false, false, {}, {}, "SHUTDOWN_DUAL..WOB"},
        {WOB, true, true, false, false, {}, {}, "SHUTDOWN_DUAL..WOB"},
        {NY, true, true, false, true, {}, {}, "SHUTDOWN_DUAL..NY"},
        {14, true, true, false, true, {}, {}, "SHUTDOWN_DUAL..NY"},
        {MO, false, false, false, false, {}, {}, nullptr},
        {VU, false, false, false, false, {}, {}, nullptr},
        {HE, false, false, false, false, {}, {}, nullptr},
        {6, false, false, false, false, {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const DualPointerSteps& s = Steps(c.type);
        EXPECT_EQ(s.available, c.available);
        EXPECT_EQ(s.split, c.split);
        EXPECT_EQ(s.otherColumnIgnored, c.otherColumnIgnored);
        EXPECT_EQ(s.shutdownDropsLine, c.dropsLine);
        const std::vector<uint8_t> on = s.onFrame ? std::vector<uint8_t>(s.onFrame, s.onFrame + s.frameLength)
                                                  : std::vector<uint8_t>();
        const std::vector<uint8_t> off = s.offFrame ? std::vector<uint8_t>(s.offFrame, s.offFrame + s.frameLength)
                                                    : std::vector<uint8_t>();
        EXPECT_EQ(on, c.on);
        EXPECT_EQ(off, c.off);
        EXPECT_EQ(std::string(s.shutdownLine ? s.shutdownLine : "-"), std::string(c.shutdownLine ? c.shutdownLine : "-"));
    }
}

// The same commands to each family, one after another; after each, the mode as the handler's
// thread takes it, and whether it changed which touch drives which pointer.
TEST(DualPointer, CommandsOfTheWhiteboardApplication)
{
    struct Step {
        int cmd, arg;
    } steps[] = {
        {CMD_WORK_RECT, 300},     {CMD_START_DUAL, 5001}, {CMD_START_DUAL_SPLIT, 5002}, {CMD_START_DUAL, 5003},
        {CMD_WORK_RECT, 700},     {CMD_SHUTDOWN_DUAL, 0}, {CMD_SHUTDOWN_DUAL, 0},       {CMD_AUTO_SIZE, 1},
    };
    struct After {
        bool taken, dual, split;
        int line;
        bool changed;
    };
    const After kPens[] = {
        {false, false, false, -1, false}, {true, true, false, -1, true},   {true, true, false, -1, false},
        {true, true, false, -1, false},   {false, true, false, -1, false}, {true, false, false, -1, true},
        {true, false, false, -1, true},   {false, false, false, -1, false},
    };
    const After kTwoTouch[] = {
        {true, false, false, 300, false}, {true, true, false, 300, true}, {true, true, true, 300, true},
        {true, true, true, 300, false},   {true, true, true, 700, false}, {true, false, false, 700, true},
        {true, false, false, 700, true},  {false, false, false, 700, false},
    };
    const After kCamera[] = {
        {true, false, false, 300, false}, {true, true, false, 300, true}, {true, true, true, 300, true},
        {true, true, true, 300, false},   {true, true, true, 700, false}, {true, false, false, -1, true},
        {true, false, false, -1, true},   {false, false, false, -1, false},
    };
    const After kNone[] = {
        {false, false, false, -1, false}, {false, false, false, -1, false}, {false, false, false, -1, false},
        {false, false, false, -1, false}, {false, false, false, -1, false}, {false, false, false, -1, false},
        {false, false, false, -1, false}, {false, false, false, -1, false},
    };
    const struct {
        int type;
        const After* after;
    } families[] = {{GAPD, kPens}, {MOD, kPens}, {WOB, kTwoTouch}, {VUX, kTwoTouch}, {NY, kCamera}, {MO, kNone}};
    for (const auto& f : families) {
        CDualPointer dual(Steps(f.type));
        EXPECT_FALSE(dual.IsDual());
        EXPECT_EQ(dual.Line(), -1);
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
            SCOPED_TRACE(testing::Message() << "type " << f.type << " step " << i);
            const After& a = f.after[i];
            const DualMode before = dual.Mode();
            EXPECT_EQ(dual.Command(steps[i].cmd, steps[i].arg), a.taken);
            const DualMode m = dual.Mode();
            EXPECT_EQ(m.dual, a.dual);
            EXPECT_EQ(m.split, a.split);
            EXPECT_EQ(dual.IsDual(), a.dual);
            EXPECT_EQ(dual.Line(), a.line);
            EXPECT_EQ(m.generation != before.generation, a.changed);
        }
    }
}

// Which pointer's stroke a change of mode gives to the other pointer, by family, the change, and
// the strokes holding the pointers (pen 0: not held). The line is at 500.
TEST(DualPointer, StrokesAChangeOfModeMoves)
{
    enum Change { TO_DUAL, TO_SPLIT, SHUTDOWN, DUAL_TO_SPLIT };
    const struct {
        const char* what;
        int type;
        Change change;
        int pen1, x1, pen2, x2;
        int moved;
    } cases[] = {
        {"second pen on the desktop pointer", GAPD, TO_DUAL, 2, 100, 0, 0, 1},
        {"first pen on it: stays", GAPD, TO_DUAL, 1, 100, 0, 0, 0},
        {"split asked of a pen board", MOD, TO_SPLIT, 2, 100, 0, 0, 1},
        {"nothing held", MOD, TO_DUAL, 0, 0, 0, 0, 0},
        {"dual mode ends: pointer 2", MOD, SHUTDOWN, 1, 100, 2, 100, 2},
        {"dual mode ends, pointer 2 not held: its key flag all the same", GAPD, SHUTDOWN, 0, 0, 0, 0, 2},
        {"touch right of the band", WOB, TO_SPLIT, 1, 504, 0, 0, 1},
        {"touch in the band: stays", WOB, TO_SPLIT, 1, 503, 0, 0, 0},
        {"touch left: stays", VUX, TO_SPLIT, 1, 100, 0, 0, 0},
        {"dual without split: the first touch keeps it", WOB, TO_DUAL, 1, 900, 0, 0, 0},
        {"pen right of the band", NY, TO_SPLIT, 1, 747, 0, 0, 1},
        {"both change sides", NY, DUAL_TO_SPLIT, 1, 800, 1, 200, 3},
        {"both keep their sides", WOB, DUAL_TO_SPLIT, 1, 200, 1, 800, 0},
        {"dual mode ends on a split board", NY, SHUTDOWN, 1, 200, 1, 800, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDualPointer dual(Steps(c.type));
        dual.Command(CMD_WORK_RECT, 500);
        if (c.change == SHUTDOWN || c.change == DUAL_TO_SPLIT) dual.Command(CMD_START_DUAL, 5000);
        if (c.pen1) dual.NoteHold(1, c.pen1, c.x1);
        if (c.pen2) dual.NoteHold(2, c.pen2, c.x2);
        const DualMode before = dual.Mode();
        const int cmd = c.change == TO_DUAL    ? CMD_START_DUAL
                        : c.change == SHUTDOWN ? CMD_SHUTDOWN_DUAL
                                               : CMD_START_DUAL_SPLIT;
        dual.Command(cmd, 5001);
        EXPECT_EQ(dual.MovedStrokes(before, dual.Mode(), 1024), c.moved);
    }
    // A stroke let go of holds nothing.
    CDualPointer dual(Steps(GAPD));
    dual.NoteHold(1, 2, 100);
    dual.NoteLetGo(1);
    const DualMode before = dual.Mode();
    dual.Command(CMD_START_DUAL, 5000);
    EXPECT_EQ(dual.MovedStrokes(before, dual.Mode(), 1024), 0);
}

// The line in force: the application's, or half the screen when it gave none; the side of a point
// with the band of 3 pixels either side, and for two touches the right side just above the line.
TEST(DualPointer, SplitLine)
{
    const struct {
        int given, width;
        int64_t line;
    } lines[] = {
        {500, 1024, 500}, {1, 1024, 1}, {0, 1024, 512}, {-7, 1024, 512}, {INT_MIN, 1920, 960}, {INT_MAX, 1024, INT_MAX},
    };
    for (const auto& l : lines) {
        CDualPointer dual(Steps(WOB));
        dual.Command(CMD_WORK_RECT, l.given);
        EXPECT_EQ(dual.LineOn(l.width).X(), l.line) << l.given;
    }

    const struct {
        int64_t line;
        double sx;
        int side;
        bool rightOfLine;
    } points[] = {
        {500, 496.9, 1, false},          {500, 497.0, 0, false},          {500, 500.0, 0, false},
        {500, 500.5, 0, true},           {500, 503.0, 0, true},           {500, 503.1, 2, true},
        {500, -1e9, 1, false},           {512, 516.0, 2, true},           {INT_MAX, 1919.0, 1, false},
        {INT_MAX, 2147483644.0, 0, false}, {INT_MAX, 2147483651.0, 2, true}, {1, -2.5, 1, false},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << "line " << p.line << " x " << p.sx);
        const SplitLine line(p.line);
        EXPECT_EQ(line.SideOf(p.sx), p.side);
        EXPECT_EQ(line.Left(p.sx), p.side == 1);
        EXPECT_EQ(line.Right(p.sx), p.side == 2);
        EXPECT_EQ(line.RightOfLine(p.sx), p.rightOfLine);
    }
}

// Which stroke a soft key fires and whose words it sends, by family, mode, key and touching
// pointer (0: a touch not told apart, 1 the first, 2 the second).
TEST(DualPointer, SoftKeysOfEachPointer)
{
    enum Mode { SINGLE, DUAL, SPLIT };
    const struct {
        int type;
        Mode mode;
        int index, pointer;
        int stroke, words;
    } cases[] = {
        // Two pens told apart: in dual mode each pen has its column; the other column is dead.
        {GAPD, SINGLE, 20, 1, 1, 1}, {GAPD, SINGLE, 6, 1, 1, 1},
        {GAPD, DUAL, 6, 1, 1, 1},    {GAPD, DUAL, 20, 1, 0, 0},   {GAPD, DUAL, 6, 2, 0, 0},
        {GAPD, DUAL, 20, 2, 2, 2},   {GAPD, DUAL, 13, 1, 1, 1},   {GAPD, DUAL, 14, 2, 2, 2},
        {GAPD, SPLIT, 20, 2, 2, 2},  {GA, DUAL, 20, 2, 2, 2},
        // Two pens, keys tested before the pen is known: the column names the pointer.
        {MOD, SINGLE, 20, 0, 1, 1},  {MOD, DUAL, 6, 0, 1, 1},     {MOD, DUAL, 20, 0, 2, 2},
        {MOD, DUAL, 20, 1, 2, 2},    {MOD, DUAL, 6, 2, 1, 1},     {MOD, SPLIT, 27, 0, 2, 2},
        // Boards that divide the screen: the columns in split mode only.
        {NY, SINGLE, 20, 0, 1, 1},   {NY, DUAL, 20, 0, 1, 1},     {NY, SPLIT, 6, 0, 1, 1},
        {NY, SPLIT, 20, 0, 2, 2},
        {WOB, SINGLE, 20, 1, 1, 1},  {WOB, DUAL, 20, 1, 1, 1},    {WOB, DUAL, 20, 2, 2, 1},
        {WOB, DUAL, 6, 2, 2, 1},     {WOB, SPLIT, 6, 2, 1, 1},    {WOB, SPLIT, 20, 1, 2, 2},
        {WOB, SPLIT, 13, 2, 1, 1},   {WOB, SPLIT, 14, 1, 2, 2},   {VUX, SPLIT, 14, 1, 2, 2},
        // No dual mode: the touching pointer's stroke, the first pointer's words.
        {MO, SINGLE, 20, 1, 1, 1},   {HE, DUAL, 20, 1, 1, 1},     {VU, SPLIT, 20, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " mode " << c.mode << " key " << c.index
                                        << " pointer " << c.pointer);
        CDualPointer dual(Steps(c.type));
        if (c.mode == DUAL) dual.Command(CMD_START_DUAL, 5001);
        if (c.mode == SPLIT) dual.Command(CMD_START_DUAL_SPLIT, 5001);
        const SideKeyStroke k = dual.KeyFor(c.index, c.pointer, dual.Mode());
        EXPECT_EQ(k.stroke, c.stroke);
        EXPECT_EQ(k.words, c.words);
    }
}

}  // namespace

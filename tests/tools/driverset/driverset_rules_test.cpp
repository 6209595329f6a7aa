// The touch-recognition tool's rules from tables: thumb placement and what a drag makes of it,
// the ticks, the mouse label's place, a live size's class and how a notice is read; and the
// pictures the tool loads, as files.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../common/bmpfile.h"
#include "SliderRules.h"
#include "TabPanel.h"
#include "qvtest.h"

namespace {

using namespace driverset;

// The page's slider: 400 x 80.
const SliderGeometry kPage = MakeGeometry(400, 80);

TEST(SliderRules, ThePageSliderGeometry)
{
    EXPECT_EQ(kPage.trackLeft, 55);
    EXPECT_EQ(kPage.trackRight, 345);
    EXPECT_EQ(kPage.trackLength, 290);
    EXPECT_EQ(kPage.thumbY, 30);
    // Too narrow for a track: every division still has something to divide by.
    EXPECT_EQ(MakeGeometry(110, 80).trackLength, 1);
    EXPECT_EQ(MakeGeometry(20, 80).trackLength, 1);
}

TEST(SliderRules, ValuesPlaceTheThumbsAndADragReadsThemBack)
{
    const struct {
        int value1, value2;
        int x1, x2;        // placed
        int back1, back2;  // the values a drag that leaves the thumbs there gives
    } cases[] = {
        {0, 160, 45, 345, 0, 160},
        {30, 90, 99, 218, 29, 89},
        {40, 100, 117, 236, 39, 99},
        {80, 80, 190, 200, 80, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value1) + "/" + std::to_string(c.value2));
        const int x1 = LeftThumbX(c.value1, kPage), x2 = RightThumbX(c.value2, kPage);
        EXPECT_EQ(x1, c.x1);
        EXPECT_EQ(x2, c.x2);
        const Drag left = DragLeftThumb(x1, x2, kPage);
        EXPECT_EQ(left.x, x1);
        EXPECT_EQ(left.value, c.back1);
        const Drag right = DragRightThumb(x2, x1, kPage);
        EXPECT_EQ(right.x, x2);
        EXPECT_EQ(right.value, c.back2);
    }
}

TEST(SliderRules, ValuesFarOffTheScaleStayWithinXCoordinates)
{
    const struct {
        int value;
        int left, right;
    } cases[] = {
        {2000000000, 32767, 32767},
        {INT_MAX, 32767, 32767},
        {7500000, 32767, 32767},
        {-1, 44, 54},  // -1.8 truncated toward zero
        {-7, 33, 43},
        {INT_MIN, -32767, -32767},
        {170, 353, 363},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(LeftThumbX(c.value, kPage), c.left);
        EXPECT_EQ(RightThumbX(c.value, kPage), c.right);
    }
    // A thumb far out to the right still drags back onto the scale.
    EXPECT_EQ(DragRightThumb(32767, 45, kPage).x, 345);
    EXPECT_EQ(DragRightThumb(32767, 45, kPage).value, 160);
    EXPECT_EQ(DragLeftThumb(300, 32767, kPage).value, (160 * 300 - 7200) / 290);
}

TEST(SliderRules, DragsStayOnTheScaleAndNeverCross)
{
    const struct {
        const char* name;
        bool left;
        int candidate, other;  // the dragged thumb's candidate x, the other thumb's x
        int x, value;
    } cases[] = {
        {"left to the start", true, 45, 218, 45, 0},
        {"left beyond the start", true, 10, 218, 45, 0},
        {"left far beyond", true, INT_MIN + 5, 218, 45, 0},
        {"left one past the start", true, 46, 218, 46, 0},
        {"left to 99", true, 99, 218, 99, 29},
        {"left into the right", true, 215, 218, 208, 89},
        {"left past the right", true, 400, 218, 208, 89},
        // Side by side: both values equal.
        {"left at the right's width", true, 208, 218, 208, 89},
        {"left with the right at the start", true, 100, 55, 45, 0},
        {"right to the end", false, 345, 99, 345, 160},
        {"right beyond the end", false, 500, 99, 345, 160},
        {"right far beyond", false, INT_MAX - 5, 99, 345, 160},
        {"right to 218", false, 218, 99, 218, 89},
        {"right into the left", false, 100, 99, 109, 29},
        {"right past the left", false, 0, 99, 109, 29},
        {"right with the left at the start", false, 0, 45, 55, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Drag d = c.left ? DragLeftThumb(c.candidate, c.other, kPage) : DragRightThumb(c.candidate, c.other, kPage);
        EXPECT_EQ(d.x, c.x);
        EXPECT_EQ(d.value, c.value);
    }
    // Side by side the two values are equal: 89 and 89, 29 and 29.
    EXPECT_EQ(DragLeftThumb(400, 218, kPage).value, DragRightThumb(218, 208, kPage).value);
    EXPECT_EQ(DragRightThumb(0, 99, kPage).value, DragLeftThumb(99, 109, kPage).value);
}

TEST(SliderRules, TicksRunFromZeroToTheEnd)
{
    const std::array<int, kTickCount> expected = {55,  66,  78,  89,  101, 113, 124, 136, 147, 159, 171, 182, 194,
                                                  205, 217, 229, 240, 252, 263, 275, 287, 298, 310, 321, 333, 345};
    EXPECT_EQ(TickXs(kPage), expected);
}

TEST(SliderRules, TheMouseLabelStaysClearOfTheEndLabels)
{
    const LabelWidths w{40, 36, 24};
    const struct {
        int x1, x2;
        bool moves;
        int x;
    } cases[] = {
        {99, 218, true, 140},  // (99 + 218) / 2 - 36 / 2
        {45, 345, true, 177},
        // Near the start: x - 40 / 2 must lie beyond 55.
        {45, 143, true, 76},
        {45, 141, false, 0},
        {45, 95, false, 0},
        // Near the end: x + 36 must stay left of 345 - 24 / 2.
        {299, 329, true, 296},
        {300, 330, false, 0},
        {290, 345, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.x2));
        int x = 0;
        EXPECT_EQ(MiddleLabelX(c.x1, c.x2, w, kPage, &x), c.moves);
        if (c.moves) {
            EXPECT_EQ(x, c.x);
        }
    }
}

TEST(TouchRules, ASizeFallsInTheUpperClassAtAThreshold)
{
    const struct {
        int lower, upper, size;
        bool shown;
        TouchClass touch;
    } cases[] = {
        {30, 90, 29, true, TOUCH_ERASER},
        {30, 90, 0, true, TOUCH_ERASER},
        {30, 90, 30, true, TOUCH_MOUSE},
        {30, 90, 89, true, TOUCH_MOUSE},
        {30, 90, 90, true, TOUCH_PEN},
        {30, 90, 160, true, TOUCH_PEN},
        {30, 90, 999, true, TOUCH_PEN},
        {30, 90, INT_MAX, true, TOUCH_PEN},
        {30, 90, -1, false, TOUCH_PEN},
        {30, 90, INT_MIN, false, TOUCH_PEN},
        // Thresholds the wrong way round: mouse never shows.
        {90, 30, 89, true, TOUCH_ERASER},
        {90, 30, 90, true, TOUCH_PEN},
        {90, 30, 30, true, TOUCH_ERASER},
        // No settings: everything is a pen.
        {0, 0, 0, true, TOUCH_PEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lower) + "/" + std::to_string(c.upper) + " size " + std::to_string(c.size));
        TouchClass touch = TOUCH_PEN;
        EXPECT_EQ(ClassifySize(c.size, c.lower, c.upper, &touch), c.shown);
        if (c.shown) {
            EXPECT_EQ(touch, c.touch);
        }
    }
}

TEST(TouchRules, NoticesAreReadAsDecimalSizes)
{
    const struct {
        std::string text;
        int size;
    } cases[] = {
        {"42", 42},
        {"abc", 0},
        {"", 0},
        {"427", 427},
        {"  7", 7},
        {"-5", -5},
        {"+12x", 12},
        {"12abc", 12},
        {"007", 7},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"999999999999999999999999", INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeSize(c.text), c.size);
    }
}

TEST(TouchRules, RangeTextsAndTheInsideRule)
{
    EXPECT_EQ(RangeText(0, 30), ": 0--30");
    EXPECT_EQ(RangeText(30, 90), ": 30--90");
    EXPECT_EQ(RangeText(INT_MIN, INT_MAX), ": -2147483648--2147483647");
    // The first row and column count as outside, as does the edge beyond the last.
    EXPECT_TRUE(StrictlyInside(1, 1, 200, 170));
    EXPECT_TRUE(StrictlyInside(199, 169, 200, 170));
    EXPECT_FALSE(StrictlyInside(0, 5, 200, 170));
    EXPECT_FALSE(StrictlyInside(5, 0, 200, 170));
    EXPECT_FALSE(StrictlyInside(200, 5, 200, 170));
    EXPECT_FALSE(StrictlyInside(5, 170, 200, 170));
    EXPECT_FALSE(StrictlyInside(-3, 5, 200, 170));
}

TEST(DriverSetPictures, CursorsAreTransparent32PixelXpmsWithTheTipTopLeft)
{
    for (TouchClass c : {TOUCH_PEN, TOUCH_MOUSE, TOUCH_ERASER}) {
        const std::string name = wxString(TouchCursorFile(c)).utf8_string();
        SCOPED_TRACE(name);
        std::istringstream xpm(qvtest::ReadFile(qvtest::SourceDir() + "/" + name));
        std::vector<std::string> lines;
        for (std::string line; std::getline(xpm, line);) lines.push_back(line);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "/* XPM */");
        int width = 0, height = 0, colours = 0, chars = 0;
        ASSERT_EQ(std::sscanf(lines[2].c_str(), "\"%d %d %d %d\"", &width, &height, &colours, &chars), 4);
        EXPECT_EQ(width, 32);
        EXPECT_EQ(height, 32);
        EXPECT_EQ(chars, 1);
        ASSERT_EQ(lines.size(), size_t(3 + colours + 32 + 1));
        // The first colour is the see-through one, and the shape covers the hot spot.
        EXPECT_EQ(lines[3], "\"  c None\",");
        const std::string& firstRow = lines[3 + colours];
        EXPECT_EQ(firstRow.size(), 32u + 3);
        EXPECT_NE(firstRow[1], ' ');
        // Most of the picture is see-through.
        EXPECT_EQ(lines[3 + colours + 31].substr(1, 4), "    ");
    }
    EXPECT_NE(qvtest::ReadFile(qvtest::SourceDir() + "/Res/driverset_res/Pen.xpm"),
              qvtest::ReadFile(qvtest::SourceDir() + "/Res/driverset_res/Eraser.xpm"));
}

TEST(DriverSetPictures, ThumbsAre10By20BmpsOnWhite)
{
    std::string previous;
    for (const char* name : {"Sb1.bmp", "Sb2.bmp"}) {
        SCOPED_TRACE(name);
        tooltest::BmpFile bmp(qvtest::SourceDir() + "/Res/driverset_res/" + name);
        ASSERT_TRUE(bmp.ok);
        EXPECT_EQ(bmp.width, 10);
        EXPECT_EQ(bmp.height, 20);
        EXPECT_EQ(bmp.headerSize, 40);
        EXPECT_EQ(bmp.compression, 0);
        EXPECT_NE(bmp.pixels, previous);
        previous = bmp.pixels;
        // The mask colour lies around the point, never in the block.
        int c[3];
        bmp.At(5, 5, c);
        EXPECT_FALSE(c[0] == 255 && c[1] == 255 && c[2] == 255);
        bmp.At(std::string(name) == "Sb1.bmp" ? 0 : 9, 19, c);
        EXPECT_TRUE(c[0] == 255 && c[1] == 255 && c[2] == 255);
    }
}

}  // namespace

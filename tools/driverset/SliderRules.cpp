/*
 * Pure geometry and parsing for the two-thumb slider and the test area, with no toolkit calls.
 * Positions are worked out in 64 bits and clamped to plus or minus kMaxCoordinate, so any int
 * value read from a file still gives a usable x. Example for a slider 400 pixels wide: the track
 * runs from 55 to 345, which makes it 290 pixels long.
 */
#include "SliderRules.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace driverset {

namespace {

int ClampCoordinate(long long x)
{
    // Clamps a 64-bit position to plus or minus 32767 before it is narrowed to int.
    if (x > kMaxCoordinate) return kMaxCoordinate;
    if (x < -kMaxCoordinate) return -kMaxCoordinate;
    return static_cast<int>(x);
}

// value on the scale's pixels, truncated toward zero.
long long ScaleOffset(long long value, const SliderGeometry& g)
{
    // With a 290-pixel track, value 80 gives 80*290/160 = 145.
    return value * g.trackLength / kScaleMax;
}

}  // namespace

SliderGeometry MakeGeometry(int width, int height)
{
    SliderGeometry g;
    g.width = width;
    g.height = height;
    g.trackLeft = kTrackMargin;
    g.trackRight = width - kTrackMargin;
    // A slider narrower than 111 pixels would give a length of zero or less; the floor of 1 keeps
    // every division defined.
    g.trackLength = width - 2 * kTrackMargin < 1 ? 1 : width - 2 * kTrackMargin;
    // With a height of 80, thumbY is 40 - 10 = 30, so the 20-pixel thumbs are centred vertically.
    g.thumbY = height / 2 - kThumbHeight / 2;
    return g;
}

int LeftThumbX(int value, const SliderGeometry& g)
{
    return ClampCoordinate(ScaleOffset(value, g) + g.trackLeft - kThumbWidth);
}

int RightThumbX(int value, const SliderGeometry& g)
{
    return ClampCoordinate(ScaleOffset(value, g) + g.trackLeft);
}

Drag DragLeftThumb(int candidateX, int rightThumbX, const SliderGeometry& g)
{
    long long x = candidateX;
    // Stops the left thumb one thumb width short of the right thumb's x.
    if (x + kThumbWidth >= rightThumbX) x = static_cast<long long>(rightThumbX) - kThumbWidth;
    Drag d;
    if (x > kLeftThumbMin) {
        d.x = ClampCoordinate(x);
        // The value counts from kLeftThumbMin, where the thumb's right edge meets scale 0. With a
        // 290-pixel track, x = 190 gives 160*(190-45)/290 = 80.
        d.value = static_cast<int>((kScaleMax * static_cast<long long>(d.x) - kScaleMax * kLeftThumbMin) / g.trackLength);
    } else {
        d.x = kLeftThumbMin;
        d.value = 0;
    }
    return d;
}

Drag DragRightThumb(int candidateX, int leftThumbX, const SliderGeometry& g)
{
    long long x = candidateX;
    if (x <= static_cast<long long>(leftThumbX) + kThumbWidth) x = static_cast<long long>(leftThumbX) + kThumbWidth;
    if (x >= g.trackRight) x = g.trackRight;
    Drag d;
    d.x = ClampCoordinate(x);
    // With a 290-pixel track, x = 200 gives (200-55)*160/290 = 80, and the end stop at trackRight
    // = 345 gives exactly 160.
    d.value = static_cast<int>((static_cast<long long>(d.x) - g.trackLeft) * kScaleMax / g.trackLength);
    return d;
}

std::array<int, kTickCount> TickXs(const SliderGeometry& g)
{
    std::array<int, kTickCount> ticks{};
    for (int i = 0; i < kTickCount; ++i)
        ticks[i] = ClampCoordinate(g.trackLeft + static_cast<long long>(i) * g.trackLength / (kTickCount - 1));
    return ticks;
}

bool MiddleLabelX(int leftThumbX, int rightThumbX, const LabelWidths& widths, const SliderGeometry& g, int* x)
{
    const long long at = (static_cast<long long>(leftThumbX) + rightThumbX) / 2 - widths.mouse / 2;
    // The mouse label must stay more than half the eraser label's width right of trackLeft, and
    // its right end must stay before trackRight minus half the pen label's width.
    if (at - widths.eraser / 2 > g.trackLeft && at + widths.mouse < g.trackRight - widths.pen / 2) {
        *x = ClampCoordinate(at);
        return true;
    }
    return false;
}

bool ClassifySize(int size, int lower, int upper, TouchClass* out)
{
    if (size < 0) return false;
    // With thresholds 40 and 100: 39 is eraser, 40 and 99 are mouse, and 100 is pen.
    if (size < lower)
        *out = TOUCH_ERASER;
    else if (size < upper)
        *out = TOUCH_MOUSE;
    else
        *out = TOUCH_PEN;
    return true;
}

int DecodeSize(const std::string& text)
{
    // Text with no leading digits gives 0, and "12abc" gives 12.
    const long n = std::strtol(text.c_str(), nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

std::string RangeText(int lower, int upper)
{
    char text[50];
    std::snprintf(text, sizeof text, ": %d--%d", lower, upper);
    return text;
}

bool StrictlyInside(int dx, int dy, int width, int height)
{
    return 0 < dx && dx < width && 0 < dy && dy < height;
}

}  // namespace driverset

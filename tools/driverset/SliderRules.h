// The touch-recognition tool's rules without the toolkit: where the slider's thumbs sit for a pair
// of thresholds, what a drag makes of them, where the ticks and the mouse label go, how a live
// touch size is read from a notice and which class it shows.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace driverset {

// The scale runs from 0 to kScaleMax.
constexpr int kScaleMax = 160;
// Scale value 0 lies kTrackMargin pixels from the slider's left edge, kScaleMax as far from its
// right edge.
constexpr int kTrackMargin = 55;
constexpr int kThumbWidth = 10;
constexpr int kThumbHeight = 20;
// The left end of the left thumb's travel: one thumb width left of scale value 0.
constexpr int kLeftThumbMin = kTrackMargin - kThumbWidth;
constexpr int kTickCount = 26;
// X coordinates are 16-bit: a thumb placed from a value far off the scale stays within them.
constexpr int kMaxCoordinate = 32767;

// What the slider's size gives.
struct SliderGeometry {
    int width = 0, height = 0;
    int trackLeft = 0;    // x of scale value 0
    int trackRight = 0;   // x of scale value kScaleMax
    int trackLength = 1;  // width - 2 kTrackMargin, at least 1 (every division is by it)
    int thumbY = 0;       // top of both thumbs
};
SliderGeometry MakeGeometry(int width, int height);

// Thumb x for a value, as read from the file (any int): the left thumb's right edge and the right
// thumb's left edge on the value's point of the scale. Computed in 64 bits and clamped to
// -kMaxCoordinate..kMaxCoordinate.
int LeftThumbX(int value, const SliderGeometry& g);
int RightThumbX(int value, const SliderGeometry& g);

// A thumb dragged to a candidate x: where it stays and the value that x stands for.
struct Drag {
    int x = 0;
    int value = 0;
};
// The left thumb stays at least one thumb width left of the right one and never left of
// kLeftThumbMin (value 0 there).
Drag DragLeftThumb(int candidateX, int rightThumbX, const SliderGeometry& g);
// The right thumb stays at least one thumb width right of the left one and never right of the
// track's end (value kScaleMax there).
Drag DragRightThumb(int candidateX, int leftThumbX, const SliderGeometry& g);

// The ticks of the scale, from value 0 to kScaleMax.
std::array<int, kTickCount> TickXs(const SliderGeometry& g);

// The widths of the three class names.
struct LabelWidths {
    int eraser = 0, mouse = 0, pen = 0;
};
// Where the mouse label goes, centred between the thumbs; false when it would reach into the
// eraser or the pen label (it then stays where it is).
bool MiddleLabelX(int leftThumbX, int rightThumbX, const LabelWidths& widths, const SliderGeometry& g, int* x);

// How a touch counts in the test area.
enum TouchClass { TOUCH_PEN = 0, TOUCH_MOUSE = 1, TOUCH_ERASER = 2 };
// The class of a live size against the applied thresholds; a size equal to a threshold falls in
// the upper class. False for a negative size, which shows nothing.
bool ClassifySize(int size, int lower, int upper, TouchClass* out);

// A notice's text as a size: leading blanks and a sign, decimal digits up to the first other
// character; 0 without digits; clamped to the int range.
int DecodeSize(const std::string& text);

// ": lower--upper", the text behind a class name.
std::string RangeText(int lower, int upper);

// Whether an offset from a window's top-left corner lies strictly inside a window of that size
// (its first row and column count as outside).
bool StrictlyInside(int dx, int dy, int width, int height);

}  // namespace driverset

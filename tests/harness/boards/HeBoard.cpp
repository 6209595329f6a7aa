/*
 * Builds the HE board's eight-byte reports, from raw values or from a device point turned through
 * the board's angle into raw values.
 */
#include "HeBoard.h"

#include <algorithm>
#include <cmath>

namespace qvboards {

namespace {

// The board's angle offset.
constexpr double kAngle = 0.7853975;

void RawValues(double x, double y, int* a, int* b)
{
    // a = s·x + c·y and b = s·y - c·x, rounded and clamped to the ranges a report carries.
    const double s = std::sin(kAngle), c = std::cos(kAngle);
    *a = std::clamp(static_cast<int>(std::lround(s * x + c * y)), 0, 65535);
    *b = std::clamp(static_cast<int>(std::lround(s * y - c * x)), -16384, 49151);
}

}  // namespace

const BoardDescription kHeHidBoard = {"HE", false, "1314", "f012", {}, {}};

Bytes HeReport(uint8_t code, int a, int b, uint8_t quality, uint8_t byte5)
{
    // b is offset by 16384 so its range fits 0..65535; both values go little-endian after the
    // leading byte 3: b = -16384 is sent as 0.
    const int bb = b + 16384;
    return {3, uint8_t(a & 0xFF), uint8_t((a >> 8) & 0xFF), uint8_t(bb & 0xFF), uint8_t((bb >> 8) & 0xFF),
            byte5, code, quality};
}

Bytes HeReportAt(uint8_t code, double x, double y, uint8_t quality)
{
    int a, b;
    RawValues(x, y, &a, &b);
    return HeReport(code, a, b, quality);
}

int HeRawB(double x, double y)
{
    int a, b;
    RawValues(x, y, &a, &b);
    return b;
}

}  // namespace qvboards

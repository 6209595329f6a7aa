// A calibration with a distortion of its own in every cell, for the converters' tests: a board or
// camera that stretches the screen unevenly (each column and row of the grid by its own scale),
// seen through a lens with barrel distortion. Neighbouring cells' maps differ, so a point
// converted through a neighbouring cell lands tens of pixels away from where it belongs.
#pragma once

#include <cmath>
#include <vector>

namespace distortedgrid {

struct Pt {
    double x, y;
};

// The screen pixel (X, Y) as the board sees it, in 0 .. 3200 x 0 .. 2400 for a 1024 x 768 screen.
inline Pt Distort(double X, double Y)
{
    // Uneven scale: the slope grows from 1.6 to 4.1 across the screen in x, 1.5 to 3.6 in y.
    const double x = 250 + 1.6 * X + 0.0012 * X * X;
    const double y = 200 + 1.5 * Y + 0.0014 * Y * Y;
    // Barrel distortion about the frame's centre.
    const double cx = 1600, cy = 1200, k = 0.1;
    const double dx = x - cx, dy = y - cy;
    const double s = 1 - k * (dx * dx + dy * dy) / (cx * cx + cy * cy);
    return {cx + dx * s, cy + dy * s};
}

// The targets of a cols x rows grid on a W x H screen by the grid rule, point k = i * rows + j.
inline std::vector<Pt> GridTargets(int cols, int rows, int W, int H)
{
    std::vector<Pt> t(cols * rows);
    for (int i = 0; i < cols; ++i)
        for (int j = 0; j < rows; ++j)
            t[i * rows + j] = {std::trunc(0.04 * W + i * 0.92 * W / (cols - 1)),
                               std::trunc(0.04 * H + j * 0.92 * H / (rows - 1))};
    return t;
}

// The calibration points of the targets: where the board sees each.
inline std::vector<Pt> Calibration(const std::vector<Pt>& targets)
{
    std::vector<Pt> dots;
    for (const Pt& t : targets) dots.push_back(Distort(t.x, t.y));
    return dots;
}

// A point near a corner of a cell: the screen point 14 pixels from the corner's target towards the
// middle of the cell's targets in x and in y, and the board point that shows it. Through its own
// cell it converts within about 6 pixels of that screen point, through a neighbouring cell 19 or
// more pixels off (at most 240).
struct Probe {
    int col, row;  // the cell's top-left grid position
    int corner;    // its calibration point
    Pt screen;
    Pt board;
};

inline std::vector<Probe> CornerProbes(const std::vector<Pt>& targets, int cols, int rows)
{
    std::vector<Probe> probes;
    for (int i = 0; i + 1 < cols; ++i) {
        for (int j = 0; j + 1 < rows; ++j) {
            const int corners[4] = {i * rows + j, (i + 1) * rows + j, (i + 1) * rows + j + 1, i * rows + j + 1};
            Pt mid = {0, 0};
            for (int k : corners) mid = {mid.x + targets[k].x / 4, mid.y + targets[k].y / 4};
            for (int k : corners) {
                const Pt s = {targets[k].x + std::copysign(14.0, mid.x - targets[k].x),
                              targets[k].y + std::copysign(14.0, mid.y - targets[k].y)};
                probes.push_back({i, j, k, s, Distort(s.x, s.y)});
            }
        }
    }
    return probes;
}

}  // namespace distortedgrid

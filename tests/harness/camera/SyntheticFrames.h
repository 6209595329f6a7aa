// Synthetic camera frames for the camera tests and benchmarks: a grey scene with bright patches,
// as 320 x 240 RGB (what detection reads) or YUYV (what a camera delivers). A grey level L is the
// RGB pixel (L, L, L) and the YUYV pixel Y = L with U = V = 128, so both forms show the same scene.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qvcam {

const int kWidth = 320;
const int kHeight = 240;
const int kRgbBytes = kWidth * kHeight * 3;
const int kYuyvBytes = kWidth * kHeight * 2;

using Bytes = std::vector<uint8_t>;

// A rectangle of one grey level, inclusive bounds, clipped to the frame.
struct Patch {
    int x0, y0, x1, y1;
    uint8_t level;
};

struct Scene {
    uint8_t level = 0;  // the background
    std::vector<Patch> patches;

    Scene& Add(int x0, int y0, int x1, int y1, uint8_t lvl = 255)
    {
        patches.push_back({x0, y0, x1, y1, lvl});
        return *this;
    }
    bool operator==(const Scene& o) const
    {
        if (level != o.level || patches.size() != o.patches.size()) return false;
        for (size_t i = 0; i < patches.size(); ++i) {
            const Patch &a = patches[i], &b = o.patches[i];
            if (a.x0 != b.x0 || a.y0 != b.y0 || a.x1 != b.x1 || a.y1 != b.y1 || a.level != b.level) return false;
        }
        return true;
    }
    // Grey level of a pixel: the last patch that holds it, else the background.
    uint8_t At(int x, int y) const
    {
        uint8_t v = level;
        for (const Patch& p : patches)
            if (x >= p.x0 && x <= p.x1 && y >= p.y0 && y <= p.y1) v = p.level;
        return v;
    }
};

inline Bytes ToRgb(const Scene& s)
{
    Bytes out(kRgbBytes, s.level);
    for (const Patch& p : s.patches) {
        const int x0 = p.x0 < 0 ? 0 : p.x0, x1 = p.x1 < kWidth ? p.x1 : kWidth - 1;
        if (x1 < x0) continue;
        for (int y = p.y0 < 0 ? 0 : p.y0; y <= p.y1 && y < kHeight; ++y) {
            auto row = out.begin() + (static_cast<long>(y) * kWidth + x0) * 3;
            std::fill(row, row + (x1 - x0 + 1) * 3, p.level);
        }
    }
    return out;
}

inline Bytes ToYuyv(const Scene& s)
{
    Bytes out(kYuyvBytes, 128);
    for (int i = 0; i < kWidth * kHeight; ++i) out[static_cast<size_t>(i) * 2] = s.level;
    for (const Patch& p : s.patches)
        for (int y = p.y0 < 0 ? 0 : p.y0; y <= p.y1 && y < kHeight; ++y)
            for (int x = p.x0 < 0 ? 0 : p.x0; x <= p.x1 && x < kWidth; ++x)
                out[(static_cast<size_t>(y) * kWidth + x) * 2] = p.level;
    return out;
}

// A square spot of side 3 whose top left pixel is (x, y).
inline Scene Spot(int x, int y, uint8_t level = 255)
{
    return Scene().Add(x, y, x + 2, y + 2, level);
}

// Frames of alternating runs, the first one lit: runs {3, 3, 3} gives 3 frames of on, 3 of off,
// 3 of on.
inline std::vector<Scene> BlinkRuns(const std::vector<int>& runs, const Scene& on, const Scene& off = Scene())
{
    std::vector<Scene> frames;
    bool lit = true;
    for (int n : runs) {
        for (int i = 0; i < n; ++i) frames.push_back(lit ? on : off);
        lit = !lit;
    }
    return frames;
}

// The frames the detection benchmark measures.
inline Scene DarkScene() { return Scene(); }
inline Scene TwoSpotsScene() { return Scene().Add(100, 50, 102, 52).Add(200, 150, 203, 153); }
inline Scene LargeLightScene() { return Scene().Add(40, 60, 89, 99).Add(200, 150, 202, 152); }
inline Scene BrightScene() { Scene s; s.level = 200; return s; }
// Squares of 9 x 9 pixels, 9 pixels apart: 18 x 13 = 234 separate blobs.
inline Scene WorstGridScene()
{
    Scene s;
    for (int y = 0; y + 8 < kHeight; y += 18)
        for (int x = 0; x + 8 < kWidth; x += 18) s.Add(x, y, x + 8, y + 8);
    return s;
}

}  // namespace qvcam

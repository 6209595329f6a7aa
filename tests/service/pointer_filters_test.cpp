// The pointer control's units, each from a table of samples and what it gives back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "PointerFilters.h"

namespace {

using Points = std::vector<std::pair<int, int>>;

TEST(PointerFilters, LongPress)
{
    struct Case {
        const char* what;
        int limitCount, limitMove;
        Points drag;     // after a press at (100, 100)
        int firesAt;     // index of the drag sample that fires; -1 none
    } cases[] = {
        {"held still: the sixth still sample fires", 5, 10, Points(10, {100, 100}), 5},
        {"never with LIMIT_COUNT 0", 0, 10, Points(50, {100, 100}), -1},
        {"10 away is not still", 2, 10, Points(5, {110, 100}), -1},
        {"9 away on both axes is", 2, 10, Points(5, {91, 109}), 2},
        {"leaving and coming back keeps counting",
         2, 10, {{100, 100}, {100, 100}, {300, 300}, {300, 300}, {100, 100}}, 4},
        {"LIMIT_MOVE 0: nothing is still", 1, 0, Points(5, {100, 100}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLongPress p;
        p.Start(100, 100);
        int fired = -1, times = 0;
        for (size_t i = 0; i < c.drag.size(); ++i) {
            if (p.Sample(c.drag[i].first, c.drag[i].second, c.limitCount, c.limitMove)) {
                if (fired < 0) fired = static_cast<int>(i);
                ++times;
            }
        }
        EXPECT_EQ(fired, c.firesAt);
        EXPECT_LE(times, 1) << "once per touch";
        // The next touch may fire again.
        p.Reset();
        p.Start(100, 100);
        EXPECT_EQ(p.StillCount(), 0);
    }
}

TEST(PointerFilters, WeightedSmoothing)
{
    struct Case {
        float rc1, rc2;
        Points in;  // the first is the touch's first sample
        Points out;
    } cases[] = {
        {0.6f, 0.4f, {{100, 100}, {102, 101}}, {{101, 100}}},
        {0.6f, 0.4f, {{100, 100}, {200, 100}, {200, 100}}, {{160, 100}, {184, 100}}},
        {0.0f, 0.0f, {{100, 100}, {7, 9}}, {{7, 9}}},                    // no weights: as it is
        {-0.1f, 1.1f, {{100, 100}, {200, 300}}, {{90, 80}}},             // a negative weight applies
        {0.5f, 0.5f, {{-3, -3}, {0, 0}}, {{-1, -1}}},                   // truncation toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rc1 << " " << c.rc2);
        CWeightedSmoothing w;
        w.Start(c.in[0].first, c.in[0].second);
        Points got;
        for (size_t i = 1; i < c.in.size(); ++i) {
            int x, y;
            w.Next(c.in[i].first, c.in[i].second, c.rc1, c.rc2, &x, &y);
            got.push_back({x, y});
        }
        EXPECT_EQ(got, c.out);
        EXPECT_EQ(std::make_pair(w.LastX(), w.LastY()), got.back());
    }
}

// The dead-zone filter: -1, -1 marks a sample that does not move the pointer.
Points RunDeadZone(CDeadZoneFilter& f, const Points& in)
{
    Points out;
    for (const auto& p : in) {
        int x = -1, y = -1;
        if (!f.Next(p.first, p.second, &x, &y)) x = y = -1;
        out.push_back({x, y});
    }
    return out;
}

TEST(PointerFilters, DeadZoneAndThreePointFilter)
{
    CDeadZoneFilter f;
    // A moving pen: the first sample as it is, then the three-point filter (0.5 new, then 0.5
    // new and 0.25 each of the two before).
    EXPECT_EQ(RunDeadZone(f, {{100, 0}, {200, 0}, {300, 0}, {400, 0}}),
              (Points{{100, 0}, {200, 0}, {250, 0}, {325, 0}}));

    // A pen held within 19 of the window's anchor: after the tenth sample only every fourth one
    // moves, to the larger of the group's first and last (less one for an odd sum).
    f.Reset();
    Points still(10, {500, 500});
    Points held = RunDeadZone(f, still);
    const Points group = RunDeadZone(f, {{505, 500}, {510, 500}, {515, 500}, {518, 503}});
    EXPECT_EQ(group[0], std::make_pair(-1, -1));
    EXPECT_EQ(group[1], std::make_pair(-1, -1));
    EXPECT_EQ(group[2], std::make_pair(-1, -1));
    EXPECT_NE(group[3], std::make_pair(-1, -1));
    for (const auto& p : held) EXPECT_NE(p, std::make_pair(-1, -1)) << "outside the dead zone every sample moves";

    // The decision carries over to the next touch: its first sample goes through, then the
    // groups of four go on.
    f.Reset();
    const Points next = RunDeadZone(f, {{600, 600}, {600, 600}, {600, 600}, {600, 600}, {600, 600}});
    EXPECT_EQ(next[0], std::make_pair(600, 600));
    EXPECT_EQ(next[1], std::make_pair(-1, -1));
    EXPECT_EQ(next[4], std::make_pair(600, 600));
}

TEST(PointerFilters, TwoStageFilter)
{
    struct Case {
        Points in, out;
    } cases[] = {
        // Stage A starts with the first, stage B with the second; the third goes through both.
        {{{200, 100}, {300, 100}, {400, 100}}, {{200, 100}, {220, 100}, {238, 100}}},
        {{{0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}}},
        {{{-10, 10}, {10, -10}}, {{-10, 10}, {-6, 6}}},
    };
    for (const Case& c : cases) {
        CTwoStageFilter f;
        for (int round = 0; round < 2; ++round) {  // a reset starts afresh
            Points got;
            for (const auto& p : c.in) {
                int x, y;
                f.Next(p.first, p.second, &x, &y);
                got.push_back({x, y});
            }
            EXPECT_EQ(got, c.out);
            f.Reset();
        }
    }
}

TEST(PointerFilters, TapsOfTheRemotePointer)
{
    struct Tap {
        int64_t ms;
        int x, y;
        bool doubleClick;
    };
    struct Case {
        const char* what;
        int limitMove;
        std::vector<Tap> taps;
    } cases[] = {
        {"300 ms apart, 10 pixels apart", 5, {{1000, 100, 100, false}, {1300, 110, 100, true}}},
        {"600 ms apart", 5, {{1000, 100, 100, false}, {1600, 100, 100, false}}},
        {"20 pixels apart is too far for LIMIT_MOVE 5", 5, {{1000, 100, 100, false}, {1100, 100, 120, false}}},
        {"three quick taps: two double clicks", 5,
         {{1000, 100, 100, false}, {1200, 100, 100, true}, {1400, 100, 100, true}}},
        {"LIMIT_MOVE 0: never", 0, {{1000, 100, 100, false}, {1100, 100, 100, false}}},
        {"a clock that went back counts as soon", 5, {{1000, 100, 100, false}, {900, 100, 100, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTapDetector d;
        testing::internal::CaptureStdout();
        for (const Tap& t : c.taps) EXPECT_EQ(d.Tap(t.ms, t.x, t.y, c.limitMove), t.doubleClick) << t.ms;
        testing::internal::GetCapturedStdout();
    }
}

}  // namespace

// The multi-point tracker: ids by motion-aware assignment, ended tracks, id rotation and its
// bounds, smoothing; the assignment against a brute-force maximum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "TouchTracker.h"

namespace {

std::vector<TrackPoint> Points(const std::vector<std::pair<double, double>>& xy)
{
    std::vector<TrackPoint> v;
    for (const auto& p : xy) v.emplace_back(p.first, p.second, 1, 0, 0);
    return v;
}

std::vector<int> Ids(const std::vector<TrackPoint>& v)
{
    std::vector<int> ids;
    for (const TrackPoint& p : v) ids.push_back(p.id);
    return ids;
}

std::vector<int> States(const std::vector<TrackPoint>& v)
{
    std::vector<int> s;
    for (const TrackPoint& p : v) s.push_back(p.state);
    return s;
}

}  // namespace

TEST(TouchTracker, NewPointsGetIdsInRotationAndRawPositions)
{
    CTouchTracker t;
    auto pts = Points({{100, 100}, {300, 300}});
    t.Update(pts);
    EXPECT_EQ(Ids(pts), (std::vector<int>{0, 1}));
    EXPECT_EQ(pts[0].SmoothedX(), 100);
    EXPECT_EQ(pts[1].SmoothedY(), 300);

    // Ids 0 to 4 used, only 2 live: the next new point gets 5.
    for (int round = 0; round < 3; ++round) {
        auto none = Points({});
        t.Update(none);
        auto one = Points({{500, 500}});
        t.Update(one);
        if (round == 2) {
            EXPECT_EQ(one[0].id, 4);
        }
    }
    // Live: 4 at (500, 500). Ids handed out so far: 0 .. 4.
    auto next = Points({{500, 500}, {900, 900}});
    t.Update(next);
    EXPECT_EQ(Ids(next), (std::vector<int>{4, 5}));
}

TEST(TouchTracker, AMovingPointKeepsItsIdAndIsSmoothed)
{
    CTouchTracker t;
    auto a = Points({{100, 100}});
    t.Update(a);
    auto b = Points({{120, 100}});  // moved (20, 0)
    t.Update(b);
    auto c = Points({{150, 110}});  // moved (30, 10): within the gate of 70 x 50
    t.Update(c);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].id, 0);
    EXPECT_EQ(c[0].state, 1);
    EXPECT_FALSE(c[0].isNew);
    EXPECT_DOUBLE_EQ(c[0].SmoothedX(), 0.7 * 150 + 0.3 * 120);
    EXPECT_DOUBLE_EQ(c[0].SmoothedY(), 0.7 * 110 + 0.3 * 100);
    EXPECT_DOUBLE_EQ(c[0].dist, std::sqrt(30.0 * 30 + 10 * 10));
    EXPECT_DOUBLE_EQ(c[0].absDx, 30);
    EXPECT_DOUBLE_EQ(c[0].absDy, 10);
    EXPECT_DOUBLE_EQ(c[0].dDist, c[0].dist - 20);
}

TEST(TouchTracker, APointOutsideTheGateIsANewTrackAndTheOldOneEnds)
{
    CTouchTracker t;
    auto a = Points({{100, 100}});
    t.Update(a);
    auto b = Points({{160, 100}});  // 60 to the side of a track that did not move
    t.Update(b);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].id, 1);
    EXPECT_EQ(b[0].state, 1);
    EXPECT_TRUE(b[0].isNew);
    EXPECT_EQ(b[1].id, 0);  // the old track follows, ended
    EXPECT_EQ(b[1].state, 0);
    EXPECT_EQ(b[1].x, 100);
    EXPECT_EQ(t.LastPoints().size(), 1u);
    // 50 is still inside.
    auto c = Points({{210, 150}});
    t.Update(c);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].id, 1);
}

TEST(TouchTracker, AnUpdateWithoutPointsEndsEveryTrackInOrderAndFreesTheirIds)
{
    CTouchTracker t;
    auto a = Points({{100, 100}, {300, 300}});
    t.Update(a);
    auto none = Points({});
    t.Update(none);
    EXPECT_EQ(Ids(none), (std::vector<int>{0, 1}));
    EXPECT_EQ(States(none), (std::vector<int>{0, 0}));
    EXPECT_TRUE(t.LastPoints().empty());
    auto again = Points({});
    t.Update(again);
    EXPECT_TRUE(again.empty());
    // Freed ids come back once the rotation reaches them.
    for (int i = 0; i < 98; ++i) {
        auto p = Points({{10.0 * i, 0}});
        t.Update(p);
        auto q = Points({});
        t.Update(q);
    }
    auto wrap = Points({{5, 5}});
    t.Update(wrap);
    EXPECT_EQ(wrap[0].id, 0);
}

TEST(TouchTracker, TwoCrossingPointsAreAssignedByMotion)
{
    CTouchTracker t;
    auto a = Points({{100, 100}, {140, 100}});
    t.Update(a);
    auto b = Points({{110, 100}, {130, 100}});  // moving towards each other
    t.Update(b);
    EXPECT_EQ(Ids(b), (std::vector<int>{0, 1}));
    // Listed the other way round, the ids follow the points.
    auto c = Points({{140, 100}, {120, 100}});
    t.Update(c);
    EXPECT_EQ(Ids(c), (std::vector<int>{1, 0}));
}

TEST(TouchTracker, WeightsTooSmallToCountAreNoMatch)
{
    // A track speeding up to the right, 50 more each step, up to a step of 4900: its gate grows
    // with it. Then points inside the gate, ahead of it and back to the left.
    struct Case {
        double dx;
        bool sameTrack;
    };
    const Case cases[] = {
        {4000, true},    // slowing down: 10000 / (4000 + 900) cuts to 2
        {4950, true},    // 10000 / (4950 + 50) = 2
        {5000, false},   // 10000 / (5000 + 100) cuts to 1
        {-4900, false},  // turning back: 10000 / (4900 + 9800) cuts to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        CTouchTracker t;
        double x = 0;
        for (int k = 0; k <= 98; ++k) {
            x += 50.0 * k;
            auto p = Points({{x, 0}});
            t.Update(p);
            ASSERT_EQ(p[0].id, 0);
        }
        auto p = Points({{x + c.dx, 0}});
        t.Update(p);
        EXPECT_EQ(p[0].id, c.sameTrack ? 0 : 1);
        EXPECT_EQ(p.size(), c.sameTrack ? 1u : 2u);
    }
}

TEST(TouchTracker, MatchWeightFollowsTheStepChange)
{
    TrackPoint prev(100, 100, 1, 0, 0);
    TrackPoint same(100, 100, 1, 0, 0);
    EXPECT_EQ(same.MatchWeight(prev), 10000);
    TrackPoint p(110, 100, 1, 0, 0);
    EXPECT_DOUBLE_EQ(p.MatchWeight(prev), 10000 / 20.0);  // d 10, change 10 from standing still
    // A track that kept its step: the change is zero and only the distance counts.
    TrackPoint moving(100, 100, 1, 0, 0);
    moving.UpdateMotion(TrackPoint(90, 100, 1, 0, 0));
    EXPECT_NEAR(p.MatchWeight(moving), 10000 / 10.0, 1e-6);
    // Angles.
    EXPECT_DOUBLE_EQ(TrackPoint(0, 5, 1, 0, 0).AngleTo(TrackPoint(0, 0, 1, 0, 0)), 0);
    EXPECT_DOUBLE_EQ(TrackPoint(0, -5, 1, 0, 0).AngleTo(TrackPoint(0, 0, 1, 0, 0)), M_PI);
    EXPECT_DOUBLE_EQ(TrackPoint(5, 0, 1, 0, 0).AngleTo(TrackPoint(0, 0, 1, 0, 0)), 3 * M_PI / 2);
    EXPECT_DOUBLE_EQ(TrackPoint(-5, 0, 1, 0, 0).AngleTo(TrackPoint(0, 0, 1, 0, 0)), M_PI / 2);
}

TEST(TouchTracker, AtMost100PointsAndNoPointWithoutAFreeId)
{
    CTouchTracker t;
    std::vector<std::pair<double, double>> xy;
    for (int i = 0; i < 120; ++i) xy.emplace_back(1000.0 * i, 0);
    auto pts = Points(xy);
    t.Update(pts);
    ASSERT_EQ(pts.size(), 100u);
    EXPECT_EQ(pts[99].id, 99);
    // All 100 ids live: a further, distant point has no id and is dropped; the others follow.
    xy.resize(100);
    xy[99] = {5e6, 5e6};
    auto more = Points(xy);
    t.Update(more);
    ASSERT_EQ(more.size(), 100u);  // 99 kept, and the track that ended
    EXPECT_EQ(more[98].id, 98);
    EXPECT_EQ(more[99].state, 0);
    EXPECT_EQ(more[99].id, 99);
    EXPECT_EQ(t.LastPoints().size(), 99u);
}

TEST(TouchTracker, TheAssignmentIsAMaximum)
{
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 10000; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 6);
        const int range = trial % 2 ? 10001 : 4;  // many ties in half the cases
        CTouchTracker t;
        std::vector<std::vector<int>> w(static_cast<size_t>(n), std::vector<int>(static_cast<size_t>(n)));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) t.Weight(i, j) = w[i][j] = static_cast<int>(rng() % range);
        t.AssignPoints(n);
        std::vector<bool> rowUsed(static_cast<size_t>(n), false);
        int got = 0;
        for (int j = 0; j < n; ++j) {
            const int i = t.MatchOfColumn(j);
            ASSERT_GE(i, 0);
            ASSERT_LT(i, n);
            ASSERT_FALSE(rowUsed[static_cast<size_t>(i)]);
            rowUsed[static_cast<size_t>(i)] = true;
            got += w[static_cast<size_t>(i)][static_cast<size_t>(j)];
        }
        std::vector<int> perm(static_cast<size_t>(n));
        std::iota(perm.begin(), perm.end(), 0);
        int best = 0;
        do {
            int sum = 0;
            for (int j = 0; j < n; ++j) sum += w[static_cast<size_t>(perm[static_cast<size_t>(j)])][static_cast<size_t>(j)];
            best = std::max(best, sum);
        } while (std::next_permutation(perm.begin(), perm.end()));
        ASSERT_EQ(got, best) << "trial " << trial;
    }
}

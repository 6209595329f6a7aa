/*
 * Follows touch points from frame to frame and keeps a stable id for each. TrackPoint holds a
 * point's position and its motion relative to the point it was matched with in the previous frame.
 * Update weighs every pairing of last frame's points with the new ones and solves the
 * maximum-weight assignment in AssignPoints with FindAugmentingPath, over the shared m_weights,
 * m_edges, visited and m_colMatch arrays. It carries ids over to matched points, takes fresh ids
 * for the rest, and reports vanished points once with state 0.
 */
#include "TouchTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
const double kPi = 3.14159265358979323846;
const int kGate = 50;
const int kNoLabel = 100000000;
}  // namespace

TrackPoint::TrackPoint(double px, double py, int pstate, int pa, int pb)
    : x(px), y(py), dist(0), absDx(0), absDy(0), angle(0), absDAngle(0), heading(0), dDist(0), id(0), state(pstate),
      a(pa), b(pb), matched(0), prevX(0), prevY(0), isNew(true), smoothing(0.7)
{
}

double TrackPoint::DistanceTo(const TrackPoint& other) const
{
    const double dx = x - other.x, dy = y - other.y;
    return std::sqrt(dx * dx + dy * dy);
}

double TrackPoint::AngleTo(const TrackPoint& other) const
{
    const double dx = x - other.x, dy = y - other.y;
    // Angles run from 0 to 2π: dx=1, dy=0 gives -π/2+2π=3π/2, dx=-1, dy=0 gives -3π/2+2π=π/2, and
    // a vertical step gives 0 when dy is positive, π otherwise.
    if (std::fabs(dx) <= 0.001) return dy > 0 ? 0 : kPi;
    double r = std::atan(dy / dx) - kPi / 2;
    if (dx < 0) r -= kPi;
    if (r < 0) r += 2 * kPi;
    return r;
}

bool TrackPoint::IsWithinGate(const TrackPoint& t) const
{
    // The gate grows with the track's last step on each axis: a track that moved 20 in x accepts
    // points up to 70 away in x.
    return std::fabs(x - t.x) <= t.absDx + kGate && std::fabs(y - t.y) <= t.absDy + kGate;
}

double TrackPoint::MatchWeight(const TrackPoint& t) const
{
    const double d = DistanceTo(t);
    const double theta = AngleTo(t);
    const double v = t.dist;
    // The change between t's last step and the step this match would make.
    const double e = d * d + v * v - 2 * d * v * std::cos(std::fabs(theta - t.heading));
    const double f = std::sqrt(std::max(e, 0.0));
    if (d + f < 1e-10) return 10000;
    // Close matches that keep the last step weigh most: d=10 on an unchanged step of 10 gives f=0
    // and 10000/10=1000, while a new track with v=0 has f=d, so d=50 gives 100.
    return 10000 / (d + f);
}

void TrackPoint::UpdateMotion(const TrackPoint& t)
{
    dist = DistanceTo(t);
    absDx = std::fabs(x - t.x);
    absDy = std::fabs(y - t.y);
    angle = AngleTo(t);
    absDAngle = std::fabs(angle - t.angle);
    dDist = dist - t.dist;
    heading = AngleTo(t);
    isNew = false;
    prevX = t.x;
    prevY = t.y;
}

// ---------------------------------------------------------------------------------------------

CTouchTracker::CTouchTracker() : m_nextId(0)
{
    std::memset(m_idUsed, 0, sizeof m_idUsed);
    std::memset(m_weights, 0, sizeof m_weights);
    std::memset(m_edges, 0, sizeof m_edges);
    std::memset(m_rowVisited, 0, sizeof m_rowVisited);
    std::memset(m_colVisited, 0, sizeof m_colVisited);
    std::fill(m_colMatch, m_colMatch + kMaxPoints, -1);
}

int CTouchTracker::AllocPointId()
{
    int r = m_nextId;
    // The search starts after the last id handed out, so a just-freed id is not reused at once; -1
    // when all kMaxPoints ids are taken.
    for (int tried = 0; tried < kMaxPoints; ++tried, r = (r + 1) % kMaxPoints) {
        if (!m_idUsed[r]) {
            m_idUsed[r] = true;
            m_nextId = (r + 1) % kMaxPoints;
            return r;
        }
    }
    return -1;
}

void CTouchTracker::FreePointId(int id)
{
    if (id >= 0 && id < kMaxPoints) m_idUsed[id] = false;
}

void CTouchTracker::Update(std::vector<TrackPoint>& points)
{
    // Extra points are dropped because the matrices and the id table hold kMaxPoints.
    if (points.size() > static_cast<size_t>(kMaxPoints)) points.erase(points.begin() + kMaxPoints, points.end());
    const int nP = static_cast<int>(points.size());
    const int nT = static_cast<int>(m_lastPoints.size());
    std::vector<bool> keep(static_cast<size_t>(nP), true);

    // With no new points every tracked point is reported lifted, with state 0, and its id is
    // freed.
    if (nP == 0) {
        for (TrackPoint t : m_lastPoints) {
            t.state = 0;
            FreePointId(t.id);
            points.push_back(t);
        }
        m_lastPoints.clear();
        return;
    }

    std::vector<bool> prevMatched(static_cast<size_t>(nT), false);
    if (nT == 0) {
        for (int j = 0; j < nP; ++j) {
            const int id = AllocPointId();
            if (id < 0) keep[static_cast<size_t>(j)] = false;
            points[static_cast<size_t>(j)].SetId(id);
        }
    } else {
        const int n = std::max(nP, nT);
        // The matrix is square over the larger count; padding and pairs outside the gate weigh 1,
        // which the match test below treats as no match.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) m_weights[i][j] = 1;
        for (int i = 0; i < nT; ++i) {
            const TrackPoint& t = m_lastPoints[static_cast<size_t>(i)];
            for (int j = 0; j < nP; ++j) {
                const TrackPoint& p = points[static_cast<size_t>(j)];
                if (p.IsWithinGate(t)) m_weights[i][j] = static_cast<int>(p.MatchWeight(t));
            }
        }
        AssignPoints(n);
        for (int j = 0; j < nP; ++j) {
            TrackPoint& p = points[static_cast<size_t>(j)];
            const int i = m_colMatch[j];
            // A pair outside the gate, or too far apart to weigh more than 1, is no match.
            if (i >= 0 && i < nT && m_weights[i][j] > 1) {
                TrackPoint& t = m_lastPoints[static_cast<size_t>(i)];
                p.SetId(t.id);
                p.UpdateMotion(t);
                t.matched = 1;
                prevMatched[static_cast<size_t>(i)] = true;
            } else {
                const int id = AllocPointId();
                // A point that gets no id is dropped from the result.
                if (id < 0) keep[static_cast<size_t>(j)] = false;
                p.SetId(id);
            }
        }
    }

    std::vector<TrackPoint> current;
    current.reserve(static_cast<size_t>(nP));
    for (int j = 0; j < nP; ++j)
        if (keep[static_cast<size_t>(j)]) current.push_back(points[static_cast<size_t>(j)]);
    points = current;
    for (int i = 0; i < nT; ++i) {
        TrackPoint t = m_lastPoints[static_cast<size_t>(i)];
        // Tracks already reported with state 0 are not reported again.
        if (prevMatched[static_cast<size_t>(i)] || t.state == 0) continue;
        t.state = 0;
        FreePointId(t.id);
        points.push_back(t);
    }
    // Only this frame's kept points, not the lifted ones, are matched against next time.
    m_lastPoints.swap(current);
}

void CTouchTracker::AssignPoints(int n)
{
    n = std::min(std::max(n, 0), static_cast<int>(kMaxPoints));
    // Each row's label starts at its largest weight and each column's at 0, so every lx+ly is at
    // least the weight.
    int lx[kMaxPoints], ly[kMaxPoints];
    for (int i = 0; i < n; ++i) {
        lx[i] = -kNoLabel;
        for (int j = 0; j < n; ++j) lx[i] = std::max(lx[i], m_weights[i][j]);
        ly[i] = 0;
    }
    for (;;) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) m_edges[i][j] = lx[i] + ly[j] == m_weights[i][j];
        // Every round rebuilds the matching from scratch over the equality edges; the first row
        // that cannot be placed ends the round.
        std::fill(m_colMatch, m_colMatch + kMaxPoints, -1);
        bool complete = true;
        for (int r = 0; r < n; ++r) {
            std::fill(m_rowVisited, m_rowVisited + n, false);
            std::fill(m_colVisited, m_colVisited + n, false);
            if (!FindAugmentingPath(r, n)) {
                m_rowVisited[r] = true;
                complete = false;
                break;
            }
        }
        if (complete) return;
        // The smallest slack between a visited row and an unvisited column; shifting the labels by
        // it adds at least one equality edge while keeping the visited ones.
        int delta = kNoLabel;
        for (int i = 0; i < n; ++i) {
            if (!m_rowVisited[i]) continue;
            for (int j = 0; j < n; ++j)
                if (!m_colVisited[j]) delta = std::min(delta, lx[i] + ly[j] - m_weights[i][j]);
        }
        for (int i = 0; i < n; ++i) {
            if (m_rowVisited[i]) lx[i] -= delta;
            if (m_colVisited[i]) ly[i] += delta;
        }
    }
}

bool CTouchTracker::FindAugmentingPath(int row, int n)
{
    for (int c = 0; c < n; ++c) {
        if (m_colVisited[c] || !m_edges[row][c]) continue;
        m_colVisited[c] = true;
        const int p = m_colMatch[c];
        m_colMatch[c] = row;
        // The column's former row p must find another column; if it cannot, the column goes back
        // to p and p is marked visited.
        if (p == -1 || FindAugmentingPath(p, n)) return true;
        m_colMatch[c] = p;
        m_rowVisited[p] = true;
    }
    return false;
}

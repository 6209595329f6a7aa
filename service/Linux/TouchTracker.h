// Multi-point tracker of the camera board: gives the points of each record stable ids by an
// optimal assignment to the previous points over a motion-aware weight, and reports the tracks
// that ended.
#pragma once

#include <vector>

// One tracked point of one record.
struct TrackPoint {
    TrackPoint(double x, double y, int state, int a, int b);

    double DistanceTo(const TrackPoint& other) const;
    // Direction from other to this point, 0 to 2 pi.
    double AngleTo(const TrackPoint& other) const;
    // This new point lies within the gate of the previous point t.
    bool IsWithinGate(const TrackPoint& t) const;
    // The weight of matching this new point to the previous point t.
    double MatchWeight(const TrackPoint& t) const;
    // Takes the motion from the matched previous point t.
    void UpdateMotion(const TrackPoint& t);
    double SmoothedX() const { return isNew ? x : smoothing * x + (1 - smoothing) * prevX; }
    double SmoothedY() const { return isNew ? y : smoothing * y + (1 - smoothing) * prevY; }
    void SetId(int newId) { id = newId; }

    double x;
    double y;
    double dist;       // length of the last step
    double absDx;      // its absolute components
    double absDy;
    double angle;      // its direction
    double absDAngle;  // change of direction from the previous point's
    double heading;
    double dDist;      // dist minus the previous point's
    int id;            // track id, 0 to 99
    int state;         // 1 current, 0 a track that ended
    int a;
    int b;
    int matched;
    double prevX;
    double prevY;
    bool isNew;
    double smoothing;
};

class CTouchTracker {
public:
    static constexpr int kMaxPoints = 100;

    CTouchTracker();

    // points: the record's points (state 1). On return every kept point carries its id and
    // motion, followed by the tracks that ended (state 0). At most 100 points are kept, and a
    // point for which no id is free is dropped.
    void Update(std::vector<TrackPoint>& points);

    const std::vector<TrackPoint>& LastPoints() const { return m_lastPoints; }

    // The assignment, reachable for tests: weights of rows (previous points) by columns (new
    // points), a maximum-weight assignment of n rows to n columns, and the row each column got.
    int& Weight(int row, int col) { return m_weights[row][col]; }
    void AssignPoints(int n);
    int MatchOfColumn(int col) const { return m_colMatch[col]; }

private:
    // The next free id in rotation, -1 when all are in use.
    int AllocPointId();
    void FreePointId(int id);
    bool FindAugmentingPath(int row, int n);

    int m_nextId;
    std::vector<TrackPoint> m_lastPoints;
    bool m_idUsed[kMaxPoints];
    int m_weights[kMaxPoints][kMaxPoints];
    bool m_edges[kMaxPoints][kMaxPoints];
    bool m_rowVisited[kMaxPoints];
    bool m_colVisited[kMaxPoints];
    int m_colMatch[kMaxPoints];
};

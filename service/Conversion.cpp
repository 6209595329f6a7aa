#include "Conversion.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ConfigXML.h"
#include "ScreenSize.h"

namespace {

inline int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// A double truncated toward zero into an int; beyond the int range the nearest int, not a number
// 0.
int TruncToInt(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// Corners and points of the projective converter: within +-2^30, so that the polygon test's
// products stay within 64 bits.
constexpr double kCoordLimit = 1073741824.0;

bool TruncInRange(double v, int* out)
{
    if (!std::isfinite(v) || !(v > -kCoordLimit && v < kCoordLimit)) return false;
    *out = static_cast<int>(v);
    return true;
}

// A result truncated into an int; false when it is not a finite number within the int range.
bool TruncResult(double v, int* out)
{
    if (!std::isfinite(v) || !(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0))
        return false;
    *out = static_cast<int>(v);
    return true;
}

// The corners of a cell with a projective map: no three of them (nearly) on one line. Each
// triangle of three corners must be at least this high, relative to its longest side.
constexpr double kMinCornerHeight = 0.01;
// A solved map sends each corner of its cell to the corner's target; one that misses by more than
// this many pixels came from an ill-conditioned system.
constexpr double kMaxCornerMiss = 0.1;

// The height of the triangle a b c on its longest side, relative to that side: 0 for points on
// one line (not a number when all three are one point).
double RelativeHeight(const double* a, const double* b, const double* c)
{
    const double cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    const double ab = std::hypot(b[0] - a[0], b[1] - a[1]);
    const double bc = std::hypot(c[0] - b[0], c[1] - b[1]);
    const double ca = std::hypot(a[0] - c[0], a[1] - c[1]);
    const double longest = std::max(ab, std::max(bc, ca));
    return std::fabs(cross) / (longest * longest);
}

// Four corners in their order around the cell: every three of them span a triangle.
bool CornersSpanACell(const double* const corners[4])
{
    for (int q = 0; q < 4; ++q) {
        const double h = RelativeHeight(corners[q], corners[(q + 1) % 4], corners[(q + 2) % 4]);
        if (!(h >= kMinCornerHeight)) return false;
    }
    return true;
}

// The map (a .. h) sends each corner to its target.
bool MapHitsCorners(const double map[8], const double* const corners[4], const double* const targets[4])
{
    for (int q = 0; q < 4; ++q) {
        const double x = corners[q][0], y = corners[q][1];
        const double w = map[6] * x + map[7] * y + 1;
        const double X = (map[0] * x + map[1] * y + map[2]) / w;
        const double Y = (map[3] * x + map[4] * y + map[5]) / w;
        if (!(std::fabs(X - targets[q][0]) <= kMaxCornerMiss && std::fabs(Y - targets[q][1]) <= kMaxCornerMiss))
            return false;
    }
    return true;
}

}  // namespace

int RoundAndClamp(double v, int limit)
{
    int r = 0;
    if (std::isfinite(v) && v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0) {
        const double t = std::trunc(v);
        r = static_cast<int>(t);
        if (v - t > 0.5 && r < INT_MAX) ++r;
    }
    if (r < 0) r = 0;
    if (r > limit) r = limit;
    return r;
}

// ---------------------------------------------------------------------------------------------

CConversionBase* CConversionBase::CreateConversion(const wxString& section, const wxString& key, ConverterKind kind)
{
    if (kind == CONVERTER_PROJECTIVE) return new CConversionATF(section, key);
    return new CConversion(section, key);
}

CConversionBase::CConversionBase(const wxString& section, const wxString& key)
    : m_DotNum(0), m_section(section), m_key(key), m_screenWidth(0), m_screenHeight(0), m_rows(3), m_cols(3)
{
    std::memset(m_dots, 0, sizeof m_dots);
    std::memset(m_targets, 0, sizeof m_targets);
    std::memset(m_effectiveArea, 0, sizeof m_effectiveArea);
}

CConversionBase::~CConversionBase() = default;

void CConversionBase::GridSize(int dotNum, int* cols, int* rows)
{
    int c = 3, r = 3;
    switch (dotNum) {
    case 4: c = 2; r = 2; break;
    case 12: c = 4; r = 3; break;
    case 20: c = 5; r = 4; break;
    case 25: c = 5; r = 5; break;
    default: break;
    }
    *cols = c;
    *rows = r;
}

void CConversionBase::UpdateScreenSize()
{
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_screenWidth = w;
    m_screenHeight = h;
}

void CConversionBase::Refresh()
{
    UpdateScreenSize();
    Update();
}

void CConversionBase::Update()
{
    // The file is read without the lock (a load may retry for seconds), then applied at once.
    Calibration cal;
    const bool loaded = ReadCalibration(&cal);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (loaded) ApplyLocked(cal);
    ReadPositionLocked();
    UpdateLocked();
}

void CConversionBase::Load()
{
    Calibration cal;
    if (!ReadCalibration(&cal)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ApplyLocked(cal);
}

void CConversionBase::ReadPosition()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReadPositionLocked();
}

bool CConversionBase::ReadCalibration(Calibration* cal)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cal->dotNum = m_DotNum;
        std::memcpy(cal->dots, m_dots, sizeof m_dots);
    }
    CConfigXML cfg;
    if (!cfg.Open(QV_CONFIG_FILE)) return false;
    const wxScopedCharBuffer section = m_section.utf8_str();
    const wxScopedCharBuffer key = m_key.utf8_str();
    std::printf("%s\n", section.data());
    cfg.QueryInt(section.data(), key.data(), "dotNum", &cal->dotNum, 0);
    // The tables hold 25 points; a larger count reads the first 25. Points not read keep their
    // previous values.
    const int count = Clamp(cal->dotNum, 0, CONVERSION_MAX_DOTS);
    DoublePair pairs[CONVERSION_MAX_DOTS];
    for (int k = 0; k < count; ++k) pairs[k] = {cal->dots[k][0], cal->dots[k][1]};
    if (count > 0 && cfg.QueryDoublePairList(section.data(), key.data(), "dot", count, pairs)) {
        for (int k = 0; k < count; ++k) {
            cal->dots[k][0] = pairs[k].x;
            cal->dots[k][1] = pairs[k].y;
        }
    }
    cfg.Close();
    return true;
}

void CConversionBase::ApplyLocked(const Calibration& cal)
{
    m_DotNum = cal.dotNum;
    std::memcpy(m_dots, cal.dots, sizeof m_dots);
}

void CConversionBase::ReadPositionLocked()
{
    std::printf("In ReadPosition: m_DotNum = %d\n", m_DotNum);
    GridSize(m_DotNum, &m_cols, &m_rows);
    const double W = m_screenWidth;
    const double H = m_screenHeight;
    for (int i = 0; i < m_cols; ++i) {
        for (int j = 0; j < m_rows; ++j) {
            const int k = i * m_rows + j;
            m_targets[k][0] = std::trunc(0.04 * W + i * 0.92 * W / (m_cols - 1));
            m_targets[k][1] = std::trunc(0.04 * H + j * 0.92 * H / (m_rows - 1));
        }
    }
    const int shown = Clamp(m_DotNum, 0, CONVERSION_MAX_DOTS);
    for (int k = 0; k < shown; ++k) std::printf("(%g,%g)\n", m_targets[k][0], m_targets[k][1]);
}

bool CConversionBase::ConvertChecked(const double pt[2], int out[2])
{
    const ScreenPoint p = Convert(pt);
    out[0] = p.x;
    out[1] = p.y;
    return true;
}

void CConversionBase::ComputeEffectiveAreaLocked()
{
    const int cols = m_cols;
    const int rows = m_rows;
    const double* first = m_dots[0];
    const double* last = m_dots[cols * rows - 1];

    // x from the outer columns, y from the outer rows, whichever way the camera sees the screen.
    int xMin = 65535, xMax = 0, yMin = 65535, yMax = 0;
    const bool xUp = last[0] > first[0];
    const int minCol = xUp ? 0 : cols - 1;
    const int maxCol = xUp ? cols - 1 : 0;
    for (int j = 0; j < rows; ++j) {
        xMin = std::min(xMin, TruncToInt(m_dots[minCol * rows + j][0]));
        xMax = std::max(xMax, TruncToInt(m_dots[maxCol * rows + j][0]));
    }
    const bool yUp = last[1] > first[1];
    const int minRow = yUp ? 0 : rows - 1;
    const int maxRow = yUp ? rows - 1 : 0;
    for (int i = 0; i < cols; ++i) {
        yMin = std::min(yMin, TruncToInt(m_dots[i * rows + minRow][1]));
        yMax = std::max(yMax, TruncToInt(m_dots[i * rows + maxRow][1]));
    }

    // The screen's 4 % margin beyond the outer targets, 2.5 times in y and 2.3 times in x.
    const double my = std::fabs(static_cast<double>(yMax) - yMin) / 0.92 * 0.04 * 2.5;
    const double mx = std::fabs(static_cast<double>(xMax) - xMin) / 0.92 * 0.04 * 2.3;
    double v = std::trunc(yMin - my);
    yMin = v > 0 ? static_cast<int>(v) : 0;
    v = std::trunc(yMax + my);
    yMax = v < CConversionATF::kFrameHeight ? static_cast<int>(v) : CConversionATF::kFrameHeight;
    v = std::trunc(xMin - mx);
    xMin = v > 0 ? static_cast<int>(v) : 0;
    v = std::trunc(xMax + mx);
    xMax = v < CConversionATF::kFrameWidth ? static_cast<int>(v) : CConversionATF::kFrameWidth;

    // Camera pixels, halves away from zero.
    m_effectiveArea[0] = static_cast<int>(std::lround(xMax / 10.0));
    m_effectiveArea[1] = static_cast<int>(std::lround(xMin / 10.0));
    m_effectiveArea[2] = static_cast<int>(std::lround(yMin / 10.0));
    m_effectiveArea[3] = static_cast<int>(std::lround(yMax / 10.0));
}

void CConversionBase::GetEffectiveArea(int area[4])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memcpy(area, m_effectiveArea, sizeof m_effectiveArea);
}

int CConversionBase::GetDotNum()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_DotNum;
}

int CConversionBase::GetScreenWidth()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_screenWidth;
}

int CConversionBase::GetScreenHeight()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_screenHeight;
}

// ---------------------------------------------------------------------------------------------

CConversion::CConversion(const wxString& section, const wxString& key) : CConversionBase(section, key) {}

bool CConversion::BandCell(const double (*dots)[2], int cols, int rows, double x, double y, Cell* cell)
{
    // P(c, r) is point c * rows + r. A column band's row limits are the inner points of the column
    // to its right (the last band uses the last inner column); a row band's column limits come
    // from the inner row at its top (the top band uses row 1).
    auto P = [&](int c, int r) { return dots[c * rows + r]; };
    auto colLimit = [&](int boundary, int rowBand) { return P(boundary, Clamp(rowBand, 1, rows - 2))[0]; };
    auto rowLimit = [&](int colBand, int boundary) { return P(Clamp(colBand + 1, 1, cols - 2), boundary)[1]; };
    auto make = [&](int b, int r) {
        cell->tl = b * rows + r;
        cell->tr = (b + 1) * rows + r;
        cell->bl = b * rows + r + 1;
        cell->br = (b + 1) * rows + r + 1;
    };

    for (int b = 0; b < cols - 1; ++b) {
        for (int r = 0; r < rows - 1; ++r) {
            if (b > 0 && !(colLimit(b, r) <= x)) continue;
            if (b < cols - 2 && !(x < colLimit(b + 1, r))) continue;
            if (r > 0 && !(rowLimit(b, r) <= y)) continue;
            if (r < rows - 2 && !(y < rowLimit(b, r + 1))) continue;
            make(b, r);
            return true;
        }
    }

    // A gap between bands: the column band counts the boundaries left of x (each boundary at the
    // mean of its limits), the row band the row limits of that band above y.
    int b = 0;
    for (int k = 1; k <= cols - 2; ++k) {
        double sum = 0;
        for (int j = 1; j <= rows - 2; ++j) sum += P(k, j)[0];
        if (sum / (rows - 2) <= x) ++b;
    }
    int r = 0;
    for (int k = 1; k <= rows - 2; ++k)
        if (rowLimit(b, k) <= y) ++r;
    make(b, r);
    return false;
}

CConversion::Cell CConversion::ChooseCell(double x, double y)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ChooseCellLocked(x, y);
}

CConversion::Cell CConversion::ChooseCellLocked(double x, double y)
{
    Cell cell;
    switch (m_DotNum) {
    case 4:
        cell = {0, 2, 1, 3};
        break;
    case 20:
        BandCell(m_dots, 5, 4, x, y, &cell);
        break;
    case 25:
        BandCell(m_dots, 5, 5, x, y, &cell);
        break;
    default: {
        // The 3 x 3 layout around the centre point; ties go to the left and to the top.
        const double cx = m_dots[4][0];
        const double cy = m_dots[4][1];
        if (x <= cx)
            cell = y <= cy ? Cell{0, 3, 1, 4} : Cell{1, 4, 2, 5};
        else
            cell = y <= cy ? Cell{3, 6, 4, 7} : Cell{4, 7, 5, 8};
        break;
    }
    }
    return cell;
}

bool CConversion::ConvertLocked(const double pt[2], double* X, double* Y)
{
    const double x = pt[0];
    const double y = pt[1];
    const Cell c = ChooseCellLocked(x, y);
    const double* TL = m_dots[c.tl];
    const double* TR = m_dots[c.tr];
    const double* BL = m_dots[c.bl];
    const double* BR = m_dots[c.br];
    const double* tTL = m_targets[c.tl];
    const double* tTR = m_targets[c.tr];
    const double* tBL = m_targets[c.bl];
    const double* tBR = m_targets[c.br];

    // Top edge through TL and TR.
    const double Yb = TL[1] + (x - TL[0]) * (TR[1] - TL[1]) / (TR[0] - TL[0]);
    double d1 = std::hypot(x - TL[0], Yb - TL[1]);
    if (!(x >= TL[0])) d1 = -d1;
    const double Xb = tTL[0] + d1 * std::fabs(tTL[0] - tTR[0]) / std::hypot(TR[0] - TL[0], TR[1] - TL[1]);

    // Bottom edge through BL and BR.
    const double Yt = BL[1] + (x - BL[0]) * (BR[1] - BL[1]) / (BR[0] - BL[0]);
    double d2 = std::hypot(x - BR[0], Yt - BR[1]);
    if (!(x >= BR[0])) d2 = -d2;
    const double Xt = tBR[0] + d2 * std::fabs(tBR[0] - tBL[0]) / std::hypot(BR[0] - BL[0], BR[1] - BL[1]);

    if (y != Yt) {
        const double f = (y - Yb) / (Yt - Yb);
        *X = Xb + f * (Xt - Xb);
        *Y = tTL[1] + f * (tBR[1] - tTL[1]);
    } else {
        *X = Xt;
        *Y = tBR[1];
    }
    return std::isfinite(*X) && std::isfinite(*Y);
}

ScreenPoint CConversion::Convert(const double pt[2])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    double X = 0, Y = 0;
    ConvertLocked(pt, &X, &Y);
    return ScreenPoint{RoundAndClamp(X, m_screenWidth), RoundAndClamp(Y, m_screenHeight)};
}

bool CConversion::ConvertChecked(const double pt[2], int out[2])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    double X = 0, Y = 0;
    const bool finite = ConvertLocked(pt, &X, &Y);
    out[0] = RoundAndClamp(X, m_screenWidth);
    out[1] = RoundAndClamp(Y, m_screenHeight);
    return finite;
}

// ---------------------------------------------------------------------------------------------

CConversionATF::CConversionATF(const wxString& section, const wxString& key)
    : CConversionBase(section, key), m_cellCount(0)
{
    std::memset(m_cells, 0, sizeof m_cells);
}

CConversionATF::~CConversionATF()
{
    std::printf("...........in CConversionATF::~CConversionATF()\n");
}

void CConversionATF::UpdateLocked()
{
    ComputeEffectiveAreaLocked();
    std::printf("CConversionATF::Update()\n");
    ComputeCellTransformsLocked();
    ExtendOuterGridLocked();
}

bool CConversionATF::SolveLinearSystem(double a[][8], double b[], int n)
{
    int pivotRow[8], pivotCol[8];
    bool used[8] = {false, false, false, false, false, false, false, false};
    for (int step = 0; step < n; ++step) {
        // The largest element among the columns not yet pivots (and their rows); on ties the
        // last one found.
        double big = 0;
        int row = -1, col = -1;
        for (int j = 0; j < n; ++j) {
            if (used[j]) continue;
            for (int k = 0; k < n; ++k) {
                if (used[k]) continue;
                if (std::fabs(a[j][k]) >= big) {
                    big = std::fabs(a[j][k]);
                    row = j;
                    col = k;
                }
            }
        }
        if (row < 0 || big == 0) {
            // Singular (or not a number): no map.
            for (int i = 0; i < n; ++i) b[i] = std::nan("");
            return false;
        }
        used[col] = true;
        if (row != col) {
            for (int l = 0; l < n; ++l) std::swap(a[row][l], a[col][l]);
            std::swap(b[row], b[col]);
        }
        pivotRow[step] = row;
        pivotCol[step] = col;
        const double inverse = 1.0 / a[col][col];
        a[col][col] = 1.0;
        for (int l = 0; l < n; ++l) a[col][l] *= inverse;
        b[col] *= inverse;
        for (int r = 0; r < n; ++r) {
            if (r == col) continue;
            const double f = a[r][col];
            a[r][col] = 0;
            for (int l = 0; l < n; ++l) a[r][l] -= a[col][l] * f;
            b[r] -= b[col] * f;
        }
    }
    // The matrix holds the inverse once the column interchanges are undone.
    for (int step = n - 1; step >= 0; --step) {
        if (pivotRow[step] == pivotCol[step]) continue;
        for (int k = 0; k < n; ++k) std::swap(a[k][pivotRow[step]], a[k][pivotCol[step]]);
    }
    return true;
}

bool CConversionATF::PointInPolygon(const int (*corners)[2], int n, int x, int y)
{
    // A ray to the right crosses the edges whose y range holds y (lower end included, upper end
    // not) strictly right of the point.
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const int64_t xi = corners[i][0], yi = corners[i][1];
        const int64_t xj = corners[j][0], yj = corners[j][1];
        if ((yi > y) == (yj > y)) continue;
        // x < xi + (y - yi) (xj - xi) / (yj - yi), without the division.
        const int64_t lhs = (x - xi) * (yj - yi);
        const int64_t rhs = (y - yi) * (xj - xi);
        if (yj > yi ? lhs < rhs : lhs > rhs) inside = !inside;
    }
    return inside;
}

void CConversionATF::ComputeCellTransformsLocked()
{
    m_cellCount = 0;
    if (m_cols < 2 || m_rows < 2) return;
    const int rows = m_rows;
    int count = 0;
    for (int i = 0; i + 1 < m_cols; ++i) {
        for (int j = 0; j + 1 < rows && count < kMaxCells; ++j) {
            // Corners TL, TR, BR, BL.
            const int k[4] = {i * rows + j, (i + 1) * rows + j, (i + 1) * rows + j + 1, i * rows + j + 1};
            const double* const corners[4] = {m_dots[k[0]], m_dots[k[1]], m_dots[k[2]], m_dots[k[3]]};
            const double* const targets[4] = {m_targets[k[0]], m_targets[k[1]], m_targets[k[2]], m_targets[k[3]]};
            double a[8][8];
            double b[8];
            std::memset(a, 0, sizeof a);
            for (int q = 0; q < 4; ++q) {
                const double x = corners[q][0], y = corners[q][1];
                const double X = targets[q][0], Y = targets[q][1];
                const double top[8] = {x, y, 1, 0, 0, 0, -x * X, -y * X};
                const double bottom[8] = {0, 0, 0, x, y, 1, -x * Y, -y * Y};
                std::memcpy(a[q], top, sizeof top);
                std::memcpy(a[4 + q], bottom, sizeof bottom);
                b[q] = X;
                b[4 + q] = Y;
            }
            // Corners (nearly) on one line have no map, though rounding may leave the system a
            // pivot that is not quite 0: such a cell, like a singular one, converts nothing.
            const bool solved =
                CornersSpanACell(corners) && SolveLinearSystem(a, b, 8) && MapHitsCorners(b, corners, targets);
            if (!solved) {
                for (double& v : b) v = std::nan("");
                std::printf("CConversionATF::Update(): cell %d has no map (corners on one line?)\n", count);
            }
            std::memcpy(m_cells[count].map, b, sizeof b);
            ++count;
        }
    }
    m_cellCount = count;
}

void CConversionATF::ExtendOuterGridLocked()
{
    const int cols = m_cols;
    const int rows = m_rows;
    const int n = cols * rows;
    double pts[CONVERSION_MAX_DOTS][2];
    std::memcpy(pts, m_dots, sizeof pts);
    const bool yDown = m_dots[0][1] <= m_dots[n - 1][1];
    const bool xRight = m_dots[0][0] <= m_dots[n - 1][0];
    for (int i = 0; i < cols; ++i) {
        pts[i * rows][1] = yDown ? 0 : kFrameHeight;
        pts[i * rows + rows - 1][1] = yDown ? kFrameHeight : 0;
    }
    for (int j = 0; j < rows; ++j) {
        pts[j][0] = xRight ? 0 : kFrameWidth;
        pts[(cols - 1) * rows + j][0] = xRight ? kFrameWidth : 0;
    }

    int c = 0;
    for (int i = 0; i + 1 < cols; ++i) {
        for (int j = 0; j + 1 < rows && c < m_cellCount; ++j, ++c) {
            Cell& cell = m_cells[c];
            const int k[4] = {i * rows + j, (i + 1) * rows + j, (i + 1) * rows + j + 1, i * rows + j + 1};
            cell.usable = true;
            for (int q = 0; q < 4; ++q) {
                cell.usable = cell.usable && TruncInRange(pts[k[q]][0], &cell.corners[q][0]) &&
                              TruncInRange(pts[k[q]][1], &cell.corners[q][1]);
            }
            if (!cell.usable) continue;
            cell.xMin = cell.xMax = cell.corners[0][0];
            cell.yMin = cell.yMax = cell.corners[0][1];
            for (int q = 1; q < 4; ++q) {
                cell.xMin = std::min(cell.xMin, cell.corners[q][0]);
                cell.xMax = std::max(cell.xMax, cell.corners[q][0]);
                cell.yMin = std::min(cell.yMin, cell.corners[q][1]);
                cell.yMax = std::max(cell.yMax, cell.corners[q][1]);
            }
        }
    }
}

int CConversionATF::FindCellLocked(int x, int y) const
{
    for (int c = 0; c < m_cellCount; ++c) {
        const Cell& cell = m_cells[c];
        if (!cell.usable || x < cell.xMin || x > cell.xMax || y < cell.yMin || y > cell.yMax) continue;
        if (PointInPolygon(cell.corners, 4, x, y)) return c;
    }
    return -1;
}

bool CConversionATF::ConvertLocked(const double pt[2], double* X, double* Y)
{
    int px, py;
    if (!TruncInRange(pt[0], &px) || !TruncInRange(pt[1], &py)) return false;
    const int c = FindCellLocked(px, py);
    if (c < 0) return false;
    const double* m = m_cells[c].map;
    const double w = m[6] * px + m[7] * py + 1;
    if (w == 0) return false;
    *X = (m[0] * px + m[1] * py + m[2]) / w;
    *Y = (m[3] * px + m[4] * py + m[5]) / w;
    return true;
}

bool CConversionATF::ConvertChecked(const double pt[2], int out[2])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    double X = 0, Y = 0;
    int x, y;
    if (!ConvertLocked(pt, &X, &Y) || !TruncResult(X, &x) || !TruncResult(Y, &y)) return false;
    out[0] = x;
    out[1] = y;
    return x >= 0 && x <= m_screenWidth && y >= 0 && y <= m_screenHeight;
}

ScreenPoint CConversionATF::Convert(const double pt[2])
{
    int out[2] = {0, 0};
    if (!ConvertChecked(pt, out)) return ScreenPoint{0, 0};
    return ScreenPoint{out[0], out[1]};
}

int CConversionATF::CellCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cellCount;
}

void CConversionATF::CellMap(int cell, double map[8])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (cell < 0 || cell >= m_cellCount) return;
    std::memcpy(map, m_cells[cell].map, sizeof m_cells[cell].map);
}

bool CConversionATF::CellCorners(int cell, int corners[4][2])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (cell < 0 || cell >= m_cellCount || !m_cells[cell].usable) return false;
    std::memcpy(corners, m_cells[cell].corners, sizeof m_cells[cell].corners);
    return true;
}

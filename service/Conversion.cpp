#include "Conversion.h"

#include <climits>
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
    if (kind == CONVERTER_PROJECTIVE)
        std::printf("[Server]no projective converter is built yet; %s uses the grid converter\n",
                    static_cast<const char*>(section.utf8_str()));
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

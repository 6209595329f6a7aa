// Conversion of board (device) points into screen pixels through the calibration grid stored in
// the board type's section of the configuration file: by interpolation over the grid's cells, or,
// for the camera board, by a projective map per cell.
#pragma once

#include <wx/string.h>

#include <mutex>

#include "BoardFamily.h"

// Pixel on the default screen.
struct ScreenPoint {
    int x;
    int y;
};

enum {
    CONVERSION_MAX_DOTS = 25,
};

class CConversionBase {
public:
    // The converter of a kind for a handler's section; the caller owns it.
    static CConversionBase* CreateConversion(const wxString& section, const wxString& key, ConverterKind kind);

    CConversionBase(const wxString& section, const wxString& key);
    virtual ~CConversionBase();
    CConversionBase(const CConversionBase&) = delete;
    CConversionBase& operator=(const CConversionBase&) = delete;

    // Reloads the calibration and recomputes the targets (after a capture saved new points).
    virtual void Update();
    // Board point -> screen pixel, rounded and clamped to the screen.
    virtual ScreenPoint Convert(const double pt[2]) = 0;
    // As Convert; false when the board point has no finite screen point (no usable calibration).
    virtual bool ConvertChecked(const double pt[2], int out[2]);
    virtual void Load();

    void UpdateScreenSize();
    // Reads the screen size, then Update.
    void Refresh();
    void ReadPosition();

    // The camera work rectangle (xMax, xMin, yMin, yMax) in camera pixels, as the last Update
    // derived it from the calibration (the camera board's converter only; else all 0).
    void GetEffectiveArea(int area[4]);

    int GetDotNum();
    int GetScreenWidth();
    int GetScreenHeight();
    // Columns and rows of the grid for a count of calibration points.
    static void GridSize(int dotNum, int* cols, int* rows);

protected:
    struct Calibration {
        int dotNum;
        double dots[CONVERSION_MAX_DOTS][2];
    };
    // The stored calibration over the current one; false when the file could not be loaded.
    bool ReadCalibration(Calibration* cal);
    // Under m_mutex.
    void ApplyLocked(const Calibration& cal);
    void ReadPositionLocked();
    // The part of the camera frame the calibration covers, with a margin, into m_effectiveArea.
    void ComputeEffectiveAreaLocked();
    // Update's own step for a kind of converter, under m_mutex after the grid is laid out.
    virtual void UpdateLocked() {}
    virtual bool ConvertLocked(const double pt[2], double* X, double* Y) = 0;

    double m_dots[CONVERSION_MAX_DOTS][2];
    int m_DotNum;
    double m_targets[CONVERSION_MAX_DOTS][2];
    wxString m_section;
    wxString m_key;
    int m_screenWidth;
    int m_screenHeight;
    int m_rows;
    int m_cols;
    int m_effectiveArea[4];

    // Update and Refresh run where a capture ends (the handler's thread) while timer actions
    // convert on the main thread.
    std::mutex m_mutex;
};

// Piecewise interpolation over the cells of the calibration grid.
class CConversion : public CConversionBase {
public:
    CConversion(const wxString& section, const wxString& key);

    ScreenPoint Convert(const double pt[2]) override;
    bool ConvertChecked(const double pt[2], int out[2]) override;

    // The cell of the grid a board point converts through: indexes of its top-left, top-right,
    // bottom-left and bottom-right calibration points.
    struct Cell {
        int tl, tr, bl, br;
    };
    Cell ChooseCell(double x, double y);

    // The band rule of a cols x rows grid (20 and 25 points): ties go to the right and downward.
    // Returns false when the point meets none of the cells' conditions (a gap left by a skewed
    // grid); cell is then the nearest band cell.
    static bool BandCell(const double (*dots)[2], int cols, int rows, double x, double y, Cell* cell);

protected:
    bool ConvertLocked(const double pt[2], double* X, double* Y) override;
    Cell ChooseCellLocked(double x, double y);
};

// The camera board's converter: the camera sees the screen in perspective, so every cell of the
// calibration grid gets its own projective map from camera points (tenths of a camera pixel) to
// screen pixels, and a point converts through the map of the cell that holds it. The outer cells
// reach out to the edges of the camera frame. Update also derives the effective area.
class CConversionATF : public CConversionBase {
public:
    static constexpr int kMaxCells = 20;
    // The camera frame in tenths of a pixel.
    static constexpr int kFrameWidth = 3200;
    static constexpr int kFrameHeight = 2400;

    CConversionATF(const wxString& section, const wxString& key);
    ~CConversionATF() override;

    ScreenPoint Convert(const double pt[2]) override;
    // The map of the first cell holding the point (its coordinates truncated), its result
    // truncated into out: true when that lies on the screen (0 .. size, both included). A point
    // in no cell, and a result that is not a finite number within the int range, leave out as it
    // was; a result off the screen is written and refused.
    bool ConvertChecked(const double pt[2], int out[2]) override;

    // Gauss-Jordan elimination with full pivoting of the n x n system a (rows of 8) with the
    // right-hand side b, which becomes the solution; a holds the inverse. False for a singular
    // system: the solution is then not a number.
    static bool SolveLinearSystem(double a[][8], double b[], int n);
    // Even-odd rule on integer corners: a point on a left or top edge is inside, on a right or
    // bottom edge outside, so neighbouring cells share none of their points.
    static bool PointInPolygon(const int (*corners)[2], int n, int x, int y);

    // For tests and diagnostics: the number of cells, a cell's map (a .. h) and its corners
    // (TL, TR, BR, BL) after the outer ones were moved to the frame edges.
    int CellCount();
    void CellMap(int cell, double map[8]);
    bool CellCorners(int cell, int corners[4][2]);

protected:
    void UpdateLocked() override;
    bool ConvertLocked(const double pt[2], double* X, double* Y) override;

private:
    struct Cell {
        double map[8];
        int corners[4][2];
        int xMin, xMax, yMin, yMax;  // bounds of the corners
        bool usable;                 // every corner is within range
    };
    // The cell holding the integer point; -1 for none.
    int FindCellLocked(int x, int y) const;
    void ComputeCellTransformsLocked();
    // The cells' corners from the calibrated points, the outer ones moved to the frame edges.
    // The calibrated points themselves stay: a later Update maps from them again.
    void ExtendOuterGridLocked();

    Cell m_cells[kMaxCells];
    int m_cellCount;
};

// Rounds to nearest with ties toward zero (2.5 gives 2, 2.51 gives 3) and clamps to 0..limit;
// a value that is not finite or does not fit an int gives 0.
int RoundAndClamp(double v, int limit);

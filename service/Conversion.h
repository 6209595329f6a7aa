// Conversion of board (device) points into screen pixels through the calibration grid stored in
// the board type's section of the configuration file.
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

    // The camera work rectangle (xMax, xMin, yMin, yMax).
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

// Rounds to nearest with ties toward zero (2.5 gives 2, 2.51 gives 3) and clamps to 0..limit;
// a value that is not finite or does not fit an int gives 0.
int RoundAndClamp(double v, int limit);

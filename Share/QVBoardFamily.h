// What every program knows of a board family without its handler. A family is found by its type
// name: the name the service records as Global/CurrentRun@TYPE while it works a board of the
// family, which also names the family's section of the configuration file. The service's own
// table of board types (service/BoardFamily.h) points at these rows, so a type name is written
// once.
#pragma once

// Calibration target counts, as a set.
enum QVOrientCount {
    QV_ORIENT_4 = 1 << 0,
    QV_ORIENT_9 = 1 << 1,
    QV_ORIENT_12 = 1 << 2,
    QV_ORIENT_20 = 1 << 3,
};

struct QVFamilyFacts {
    const char* typeName;   // "QVBoardWorkGAPD"; empty in the row of unknown names
    unsigned orientCounts;  // the target counts the calibration tool offers (QVOrientCount)
    int orientDefault;      // the count it selects at start
    int orientBorder;       // border around each offered count's radio button, in pixels
    int sideKeyCount;       // soft side keys the side-key tool pairs
    bool trayKeyChoice;     // the side-key tool offers the role of pen-tray key 4 (Flag@bKeyPen)
    bool penButtons;        // the pen has front and back buttons (the pen-button tool serves it)
    bool touchRecognition;  // the touch-recognition tool serves it
};

extern const QVFamilyFacts kFamilyGAPD;  // GA and GAPD boards share one type name
extern const QVFamilyFacts kFamilyMO;
extern const QVFamilyFacts kFamilyMOD;
extern const QVFamilyFacts kFamilyHE;
extern const QVFamilyFacts kFamilyVU;
extern const QVFamilyFacts kFamilyVUX;
extern const QVFamilyFacts kFamilyWOB;
extern const QVFamilyFacts kFamilyNY;

// The row whose type name equals typeName (whole text); for null, empty or any other text, a row
// with an empty type name and what the tools offer an unknown board.
const QVFamilyFacts& QVFamilyByTypeName(const char* typeName);

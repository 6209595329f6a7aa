// Handlers of the eight-byte electronic-pen boards: GAPD (two pens, dual mode) and GA.
#pragma once

#include "QVBoardWorkBase.h"

// Report decoding, byte 0 first. GA: 12-bit coordinates, six bits from each of bytes 3-4 (x) and
// 5-6 (y). GAPD: mirrored 14-bit coordinates, 16384 minus seven bits from each byte; byte 0 names
// the pen (0xEE first, 0xAA second).
void GaReportPoint(const uint8_t* report, double* x, double* y);
int GaReportType(const uint8_t* report);
void GapdReportPoint(const uint8_t* report, double* x, double* y);
int GapdReportType(const uint8_t* report);

// The factories of the board-type table.
CQVBoardWorkBase* CreateWorkGA(const BoardFamily& row);
CQVBoardWorkBase* CreateWorkGAPD(const BoardFamily& row);

class CQVBoardWorkGAPD : public CQVBoardWorkBase {
public:
    // Without a row: the GAPD board's (type 1).
    explicit CQVBoardWorkGAPD(const BoardFamily& row = *BoardFamilyOf(1));
    ~CQVBoardWorkGAPD() override;

    bool ParseData() override;
    int GetDataType() override;
    void OnPenDown() override;
    // In dual mode the second pen drives the remote pointer; outside it, the first pen's.
    void OnPen2Down() override;
    void OnPenUp() override;
    void OnPen2Up() override;
    void OnFrontKey() override { FrontButton(); }
    void OnBackKey() override { BackButton(); }
};

class CQVBoardWorkGA : public CQVBoardWorkGAPD {
public:
    // Without a row: the GA board's (type 0).
    explicit CQVBoardWorkGA(const BoardFamily& row = *BoardFamilyOf(0)) : CQVBoardWorkGAPD(row) {}

    bool ParseData() override;
    int GetDataType() override;
};

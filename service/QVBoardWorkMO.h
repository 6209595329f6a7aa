// Handler of the pressure-sensing board MO: one pen whose pen-down, pen-up and size reports drive
// the pointer and tell the whiteboard application whether an eraser, a finger or a pen touches (or,
// while the touch-recognition tool's live test runs, tell the tool the size instead), and an
// optional pen tray.
#pragma once

#include "PressureReport.h"
#include "QVBoardWorkBase.h"

// The factory of the board-type table.
CQVBoardWorkBase* CreateWorkMO(const BoardFamily& row);

class CQVBoardWorkMO : public CQVBoardWorkBase {
public:
    // Without a row: the MO board's (type 2).
    explicit CQVBoardWorkMO(const BoardFamily& row = *BoardFamilyOf(2));

    bool ParseData() override;
    int GetDataType() override;
    // The base's set-up, then the thresholds.
    bool Init(CDeviceBase* device) override;
    void OnPenDown() override;
    void OnPenUp() override;
    void OnSizeReport() override;
    // CMD_DRIVERSET reloads the thresholds, CMD_SHOW_DATA switches the live size display; the
    // rest are the base's.
    bool DoCommand(int cmd, int arg) override;

    // Reads the thresholds of the type section's DriverSet; the UDP link takes the family's gesture
    // style when GESTURE_T is exactly 1, else its plain style. Always true.
    bool LoadDriverSet();
    // Pen 0 ("_T") or 1 ("_S"): the thresholds in use.
    ToolThresholds Thresholds(int pen = 0) const { return m_detection.Pen(pen); }
    bool ShowsSize() const { return m_detection.ShowSize(); }

protected:
    // A handler of the family with pens sets of thresholds (1 or 2).
    CQVBoardWorkMO(const BoardFamily& row, int pens);

    // A size report of a pen: in MODE_NORMAL only, the size to the tool while the live display is
    // on, else the pen's tool word (one for every report) while its detection is on.
    void SizeReport(int size, int pen);
    // An eraser touches: the whiteboard application hears "earh" and, while it has not answered
    // yet, is started.
    virtual void Eraser();

    CToolDetection m_detection;
};

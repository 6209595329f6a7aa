// Handler of the two-touch board with pen-tray keys, VUX (board types 10 and 11): the two-touch
// core of QVBoardWorkWOB.h with its own report id and start command, tray keys in byte 1, and
// thresholds compared with five times the size value.
#pragma once

#include "QVBoardWorkWOB.h"

// The word of a pen-tray key code (byte 1: 0x0A to 0x0D); null for any other byte. Key 0x0D is
// the eraser when the tray's fourth key is set to be one (Flag@bKeyPen), else the fourth pen.
const char* VuxTrayWord(uint8_t code, bool keyPenIsEraser);

// The factory of the board-type table.
CQVBoardWorkBase* CreateWorkVUX(const BoardFamily& row);

class CQVBoardWorkVUX : public CQVBoardWorkTwoTouch {
public:
    // Without a row: the VUX board's (type 10).
    explicit CQVBoardWorkVUX(const BoardFamily& row = *BoardFamilyOf(10));

    // The thresholds, the base set-up and Flag@bKeyPen. No start command: the read loop sends it.
    bool Init(CDeviceBase* device) override;
    bool DoCommand(int cmd, int arg) override;

    int KeyPen() const { return m_bKeyPen; }

protected:
    // A tray key's report sends its word and goes no further (outside the capture modes).
    void ProcessReport(bool handKeys) override;

private:
    void ReadKeyPen();

    std::atomic<int> m_bKeyPen;
};

// Handlers of the eight-byte electronic-pen boards: GAPD (two pens, dual mode) and GA.
#pragma once

#include "QVBoardWorkBase.h"

// Pen-button action words, indexed by GAPANSET@FRONT and GAPANSET@BACK.
extern const char* const g_penActionWords[11];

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
    bool Init(CDeviceBase* device) override;
    bool HitSideKey(int x, int y, int pointer) override;
    void OnPenDown() override;
    void OnPen2Down() override;
    void OnPenUp() override;
    void OnPen2Up() override;
    void OnFrontKey() override;
    void OnBackKey() override;
    bool DoCommand(int cmd, int arg) override;

    bool LoadPenButtons();

    bool IsDual() const { return m_bDual; }
    wxString FrontWord() const;
    wxString BackWord() const;

protected:
    // The device point truncated toward zero.
    int DevXInt() const { return static_cast<int>(static_cast<double>(m_devX)); }
    int DevYInt() const { return static_cast<int>(static_cast<double>(m_devY)); }

    mutable wxMutex m_wordsLock;  // the words are reloaded on the main thread
    wxString m_front;
    wxString m_back;
    std::atomic<bool> m_bDual;
};

class CQVBoardWorkGA : public CQVBoardWorkGAPD {
public:
    // Without a row: the GA board's (type 0).
    explicit CQVBoardWorkGA(const BoardFamily& row = *BoardFamilyOf(0)) : CQVBoardWorkGAPD(row) {}
    bool ParseData() override;
    int GetDataType() override;
};

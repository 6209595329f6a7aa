// Base of the board-family work handlers: one joinable thread per worked board that reads the
// board's fixed-length reports, checks, parses and classifies each one and dispatches it.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "BoardFamily.h"
#include "DeviceBase.h"
#include "DualPointer.h"
#include "WorkHost.h"
#include "WorkTypes.h"

// The report check of the eight-byte boards: byte 0 is 0xEE or 0xAA and byte 7 the XOR of
// bytes 0 to 6.
bool CheckEightByteReport(const uint8_t* report);

// Pen-button action words, indexed by GAPANSET@FRONT and GAPANSET@BACK.
extern const char* const g_penActionWords[11];

class CMouseCtrlBase;
class CConversionBase;
class COrientProcess;
class CSidekeyProcess;

// The application owns a handler: it creates it with CreateWork, creates its thread, calls Init
// (which takes the device at once, whatever it returns), runs it, and stops it with Delete(),
// which waits for Entry to return, before deleting the object.
class CQVBoardWorkBase : public wxThread {
public:
    // A new, not yet started handler for the board type; null when the type has no handler.
    static CQVBoardWorkBase* CreateWork(int boardType);
    // Class name of the board type's handler; null when the type has none.
    static const char* HandlerName(int boardType);

    // The family's row gives the type name, the report length and everything else in which the
    // families differ outside their own operations.
    explicit CQVBoardWorkBase(const BoardFamily& family);
    ~CQVBoardWorkBase() override;

    virtual bool ParseData() = 0;
    virtual bool CheckData();
    virtual int SendStartCommand();
    virtual int GetDataType() = 0;
    virtual int Reserved() { return 0; }
    // Takes the device, builds the companions and records the device and the board type in the
    // configuration; false, with nothing recorded, for a board unplugged meanwhile.
    virtual bool Init(CDeviceBase* device);
    virtual int ReadData(uint8_t* buf, int len);
    virtual int WriteData(const uint8_t* buf, int len);
    // The soft side key under (x, y), touched by a pointer (2 the second pen or touch, any other
    // value the first), is taken (true) and fires once per stroke of the pointer the dual mode
    // gives it (CDualPointer::KeyFor).
    virtual bool HitSideKey(int x, int y, int pointer);
    virtual void OnPenDown() {}
    virtual void OnPen2Down() {}
    virtual void OnPenUp() {}
    virtual void OnPen2Up() {}
    virtual void OnFrontKey() {}
    virtual void OnBackKey() {}
    virtual void OnSizeReport() {}
    virtual void OnSizeReport2() {}
    virtual void OnPen2AutoRelease() {}
    virtual void OnPenAutoRelease() {}
    virtual bool DoCommand(int cmd, int arg);
    // How the family's reports are framed in a byte stream: Init hands it to the device. The
    // eight-byte pen boards' rule unless a family has another.
    virtual ReportFrame GetReportFrame() const;

    bool IsDevice(const DeviceInfo* info);
    void DoTimerAction(int n);
    // The armed release of a pointer expired (see CWorkHost::ArmRelease); on the main thread.
    virtual void DoTimedRelease(int pointer, unsigned generation) {}
    void LookupKeyCode();
    void SaveDevicePath();
    void Release();

    // Board type of the worked device (the UDP style of the board); -1 without a device.
    int GetBoardType() const { return m_pDev ? m_pDev->BoardType() : -1; }
    const wxString& GetRunType() const { return m_runType; }
    const BoardFamily& Family() const { return *m_family; }
    // What the handler reaches outside itself; the process's own unless set before it runs.
    void SetContext(const WorkContext& context) { m_context = context; }
    CDeviceBase* GetDevice() const { return m_pDev; }

    int GetMode() const { return m_mode; }

    // The whiteboard application's dual-pointer mode (the families whose row has one), as the
    // last command left it.
    bool IsDual() const { return m_dual.IsDual(); }
    bool IsSplit() const { return m_dual.IsSplit(); }
    // The split line as the application gave it; 0 or less: half the screen.
    int Mid() const { return m_dual.Line(); }

    // The pen buttons' action words (GAPANSET), for the families that have pen buttons.
    wxString FrontWord() const;
    wxString BackWord() const;

protected:
    ExitCode Entry() override;
    // Delete() was called: the loop ends at its next pass and timer actions do nothing.
    void OnDelete() override;
    void OnExit() override;

    // The loop is asked to end (or, for a family that works the board in Init, the start is).
    virtual bool ShouldStop();
    // The board was unplugged meanwhile. Only while Init runs, on the thread that sets the
    // handler up.
    bool BoardGone();
    // A timer action may act: the handler is set up and not being stopped.
    bool AcceptsTimerAction() const { return !m_bStopRequested && m_bInitDone && m_pMouse && m_pOrient; }
    // The converter applied to (m_devX, m_devY), stored in (m_screenX, m_screenY).
    void ConvertDevicePoint();
    // Reads and drops reports while the byte at offset is one of the codes (the rest of a
    // touch), until a read fails or the loop is asked to end.
    void DrainTouch(int offset, const uint8_t* codes, int count);
    // Sleeps ms milliseconds unless the loop is asked to end first; false when it was.
    bool SleepUnlessStopped(int ms);
    // Dispatch of one checked and parsed report.
    void Dispatch(int dataType, bool handKeys);
    // One full report of the read loop, handled wholly in the dual mode of the moment: the mode is
    // taken once (FollowDualMode), then the family's ProcessReport.
    void HandleReport(bool handKeys);
    // A full report: checked, parsed and dispatched. A family whose reports carry more than one
    // pointer replaces it with its own dispatch.
    virtual void ProcessReport(bool handKeys);
    // Lets go of every button the pointer control holds (both pointers): the touch will get no
    // pen-up because the handler stops or the board is gone.
    void ReleaseButtons();
    // The report's mode is taken; after a change the strokes it gave to the other pointer end.
    void FollowDualMode();
    // The main thread's part of a change of mode (above).
    void LetGoOfMovedPointers(const DualMode& before, const DualMode& after);
    // The second-pen link is about to be replaced (main thread): the remote pointer's release
    // record goes out on the old link.
    void LetGoOfRemoteForNewLink();
    int ScreenWidth() const;

    // ---- Steps the families share; how they differ comes from the family's row. ----

    // The device point truncated toward zero (what side keys and captures are given).
    int DevXInt() const { return static_cast<int>(static_cast<double>(m_devX)); }
    int DevYInt() const { return static_cast<int>(static_cast<double>(m_devY)); }
    // The family's operation for the first pointer (its row's pointer), at (m_screenX, m_screenY).
    void PointerAction(int action) { PointerAction(m_family->pointer, action); }
    void PointerAction(PointerOp op, int action);
    // Pen down of the first pointer in MODE_NORMAL: a soft side key takes the touch (true), or
    // else the converted point presses or drags (false).
    bool SideKeyOrPress();
    // A pen-down sample (x, y) in a capture mode; a stroke that holds pointer 1 ends first. The
    // orientation process takes it; once it has the last target the capture ends as the row says:
    // "....return true", a pause, the pointer to the last sample, the rest of the touch drained,
    // another pause, the new calibration or key positions loaded, and back to MODE_NORMAL unless a
    // tool started another capture meanwhile.
    void CaptureSample(int x, int y);
    // A report that a capture takes ends the strokes that hold pointer 1, and pointer 2 too when
    // the capture takes the second pen's or touch's reports as well: their pens serve the capture
    // now, which takes their lifts too.
    void LetGoForCapture(bool pointer2);
    // After the capture's last pause: the rest of the captured touch is read and dropped (the
    // row's drain unless the family tells the touch's end otherwise).
    virtual void DrainCapturedTouch();
    // After the capture's reload, before the mode goes back (the camera board's work rectangle).
    virtual void OnCaptureReloaded(int mode) {}
    // The first pointer's touch has ended: the orientation process starts a new touch and the
    // next stroke may fire a key again.
    void EndTouch();
    // EndTouch, then the first pointer is released at its last point.
    void ReleaseTouch();
    // A soft side key fires once per stroke of a pointer (1 or 2; any other fires nothing), with
    // the words of a pointer (2 puts the second pen's prefix before a tool word).
    void FireSideKey(int index, int strokeOf, int wordsOf);
    // The whiteboard application's dual commands (CMD_START_DUAL, CMD_START_DUAL_SPLIT,
    // CMD_SHUTDOWN_DUAL, CMD_WORK_RECT), as the row's dual mode takes them: the mode changes, the
    // second-pen link opens or closes, the board is told and the command's line printed. False for
    // a command the family does not take.
    bool DualCommand(int cmd, int arg);
    // The second (remote) pointer at a screen point: pressed, or dragged while pressed; released,
    // which ends its stroke (a soft key may fire again).
    void PressPointer2(int x, int y);
    void ReleasePointer2(int x, int y);

    // ---- A stroke that a dual or split command gives to the other pointer. ----
    // At the command (main thread): the pointer it held lets go at once, its key flag is cleared,
    // and pointer 2's release record goes out while the second-pen link is still open. At the
    // first report in the new mode (handler's thread), before anything is pressed: the family ends
    // that stroke (LetGoOfStroke), which also lets go of a pointer that a report handled meanwhile
    // in the old mode pressed again.

    // The mode of the report being handled (taken by HandleReport).
    const DualMode& ReportMode() const { return m_reportMode; }
    // True once after the report's mode changed which touch drives which pointer: the family
    // brings what it binds to the pointers in line with the strokes that kept them.
    bool BindingsExpired()
    {
        const bool expired = m_bindingsExpired;
        m_bindingsExpired = false;
        return expired;
    }
    // Ends the stroke of a pointer that went to the other pointer: pointer 1's touch ends and the
    // pointer is released; pointer 2 is released at its last point. A family with more stroke
    // state adds its own.
    virtual void LetGoOfStroke(int pointer);

    // The pen buttons, each once per press (m_bKeyDone, cleared at pen-up).
    void FrontButton();
    void BackButton();
    // Reads the pen-button words (GAPANSET) and hands them to the side-key processor.
    bool LoadPenButtons();

    const BoardFamily* m_family;
    WorkContext m_context;
    CDeviceBase* m_pDev;
    CMouseCtrlBase* m_pMouse;
    CConversionBase* m_pConversion;
    COrientProcess* m_pOrient;
    CSidekeyProcess* m_pSidekey;
    std::map<uint8_t, wxString> m_keyMap;
    // Written by the handler's thread, read by timer actions on the main thread.
    std::atomic<double> m_devX;
    std::atomic<double> m_devY;
    std::atomic<int> m_screenX;
    std::atomic<int> m_screenY;
    uint8_t* m_pData;
    int m_dataLen;
    std::atomic<int> m_bKeyDone;
    std::atomic<int> m_bKeyDone2;
    std::atomic<int> m_mode;
    wxString m_runType;
    // The second pointer: dual and split mode, the split line, the soft keys of each pointer, the
    // strokes that hold the pointers.
    CDualPointer m_dual;
    // The last screen point of the second pointer: written by the handler's thread, read also by
    // timed releases on the main thread.
    std::atomic<int> m_screen2X;
    std::atomic<int> m_screen2Y;
    // The pen of the report being handled (2: a second pen's data type, else 1): the stroke a press
    // of the first pointer belongs to. The handler's thread.
    int m_reportPen;

private:
    // The command's capture begins: a new generation of the given mode.
    void StartCapture(int mode);
    // The capture of this generation is over: back to MODE_NORMAL, unless another began since.
    void EndCapture(unsigned generation);
    unsigned CaptureGeneration();
    // A pen button's report: false when it does not act (another pen's header, or the press has
    // fired already); otherwise the board window flag is cleared and, for the families that do
    // so, the pointer moves to the report's point.
    bool ButtonPressStarts();
    // "bard" to the whiteboard application and 20 ms for its answer, when it is connected;
    // whether it was.
    bool SendBoardWordAndWait();

    // Mode changes of the capture commands and the capture's end, with their generation.
    std::mutex m_captureMutex;
    unsigned m_captureGeneration;
    // Pen-button words; reloaded on the main thread.
    mutable std::mutex m_wordsMutex;
    wxString m_front;
    wxString m_back;

    std::atomic<bool> m_bStopRequested;
    std::atomic<bool> m_bExited;
    std::atomic<bool> m_bInitDone;  // Init recorded the start: the end records it too

    // The handler's thread: the mode of the report being handled and whether a change of it has
    // yet to end the families' bindings.
    DualMode m_reportMode;
    bool m_bindingsExpired;
};

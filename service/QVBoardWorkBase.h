// Base of the board-family work handlers: one joinable thread per worked board that reads the
// board's fixed-length reports, checks, parses and classifies each one and dispatches it.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <map>

#include "DeviceBase.h"

class CMouseCtrlBase;
class CConversionBase;
class COrientProcess;
class CSidekeyProcess;

enum WorkMode {
    MODE_NORMAL = 0,
    MODE_ORIENT = 1,
    MODE_SIDEKEY = 2,
    MODE_STOP = 3,
};

enum DataType {
    DATA_PEN_DOWN = 0,
    DATA_PEN2_DOWN = 1,
    DATA_PEN_UP = 2,
    DATA_PEN2_UP = 3,
    DATA_FRONT_KEY = 4,
    DATA_BACK_KEY = 5,
    DATA_SIZE = 6,
    DATA_SIZE2 = 7,
    DATA_PEN_AUTO = 8,
    DATA_PEN2_AUTO = 9,
    DATA_OTHER = 10,
};

enum WorkCommand {
    CMD_END_CAPTURE = 0,
    CMD_ORIENT = 1,
    CMD_SIDEKEY_PLACE = 2,
    CMD_SIDEKEY_ENABLE = 3,
    CMD_PENSET = 4,
    CMD_DRIVERSET = 5,
    CMD_SHOW_DATA = 6,
    CMD_AUTO_SIZE = 7,
    CMD_START_DUAL = 8,
    CMD_START_DUAL_SPLIT = 9,
    CMD_SHUTDOWN_DUAL = 10,
    CMD_WORK_RECT = 11,
    CMD_SET_SPEED = 12,
    CMD_DATA_HEAD_CHECK = 13,
};

enum TimerAction {
    TIMER_RELEASE = 0,
    TIMER_RELEASE2 = 1,
    TIMER_SIDEKEY = 2,
    TIMER_REPRESS = 3,
};

// The application owns a handler: it creates it with CreateWork, creates its thread, calls Init
// (which takes the device at once, whatever it returns), runs it, and stops it with Delete(),
// which waits for Entry to return, before deleting the object.
class CQVBoardWorkBase : public wxThread {
public:
    // A new, not yet started handler for the board type; null when the type has no handler.
    static CQVBoardWorkBase* CreateWork(int boardType);
    // Class name of the board type's handler; null when the type has none.
    static const char* HandlerName(int boardType);

    CQVBoardWorkBase();
    ~CQVBoardWorkBase() override;

    virtual bool ParseData() = 0;
    virtual bool CheckData();
    virtual int SendStartCommand();
    virtual int GetDataType() = 0;
    virtual int Reserved() { return 0; }
    virtual bool Init(CDeviceBase* device);
    virtual int ReadData(uint8_t* buf, int len);
    virtual int WriteData(const uint8_t* buf, int len);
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
    void LookupKeyCode();
    void SaveDevicePath();
    void Release();

    // Board type of the worked device (the UDP style of the board); -1 without a device.
    int GetBoardType() const { return m_pDev ? m_pDev->BoardType() : -1; }
    const wxString& GetRunType() const { return m_runType; }
    CDeviceBase* GetDevice() const { return m_pDev; }

    int GetMode() const { return m_mode; }

protected:
    ExitCode Entry() override;
    // Delete() was called: the loop ends at its next pass and timer actions do nothing.
    void OnDelete() override;
    void OnExit() override;

    // On the handler's thread: the loop is asked to end.
    bool ShouldStop();
    // The converter applied to (m_devX, m_devY), stored in (m_screenX, m_screenY).
    void ConvertDevicePoint();
    // Reads and drops reports until byte 2 is none of the codes (the rest of a touch), a read
    // fails or the loop is asked to end.
    void DrainTouch(const uint8_t* codes, int count);
    // Sleeps ms milliseconds unless the loop is asked to end first; false when it was.
    bool SleepUnlessStopped(int ms);
    // Dispatch of one checked and parsed report.
    void Dispatch(int dataType, bool handKeys);
    // Lets go of every button the pointer control holds (both pointers): the touch will get no
    // pen-up because the handler stops or the board is gone.
    void ReleaseButtons();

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

private:
    std::atomic<bool> m_bStopRequested;
    std::atomic<bool> m_bExited;
    std::atomic<bool> m_bInitDone;
};

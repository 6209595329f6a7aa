#include "QVBoardWorkBase.h"
#include "QVBoardWorkGAPD.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Clock.h"
#include "ConfigXML.h"
#include "Conversion.h"
#include "MouseCtrlBase.h"
#include "OrientProcess.h"
#include "QVBoardGlobals.h"
#include "SidekeyProcess.h"
#include "WorkHost.h"

namespace {

// Board type -> handler class. Types not listed have no handler.
struct HandlerEntry {
    int boardType;
    const char* name;
};

const HandlerEntry kHandlers[] = {
    {0, "CQVBoardWorkGA"},   {1, "CQVBoardWorkGAPD"},  {18, "CQVBoardWorkGAPD"}, {19, "CQVBoardWorkGAPD"},
    {2, "CQVBoardWorkMO"},   {4, "CQVBoardWorkMOD"},   {7, "CQVBoardWorkVU"},    {10, "CQVBoardWorkVUX"},
    {11, "CQVBoardWorkVUX"}, {12, "CQVBoardWorkHE"},   {13, "CQVBoardWorkNY"},   {14, "CQVBoardWorkNY"},
    {16, "CQVBoardWorkWOB"},
};

constexpr int kMaxOrientTargets = 25;
constexpr int kMaxSideKeys = 28;
constexpr int kStopPollMs = 20;

// Retry limit of the read loop, fixed by the first loop of the process.
std::once_flag g_retryOnce;
int g_retryLimit = 3;

}  // namespace

const char* CQVBoardWorkBase::HandlerName(int boardType)
{
    for (const HandlerEntry& e : kHandlers)
        if (e.boardType == boardType) return e.name;
    return nullptr;
}

CQVBoardWorkBase* CQVBoardWorkBase::CreateWork(int boardType)
{
    const char* name = HandlerName(boardType);
    if (!name) return nullptr;
    switch (boardType) {
    case 0: return new CQVBoardWorkGA();
    case 1: case 18: case 19: return new CQVBoardWorkGAPD();
    default: break;
    }
    // The other board families' handlers are not part of the service yet.
    std::printf("[Server]%s for board type %d is not built yet\n", name, boardType);
    return nullptr;
}

CQVBoardWorkBase::CQVBoardWorkBase()
    : wxThread(wxTHREAD_JOINABLE), m_pDev(nullptr), m_pMouse(nullptr), m_pConversion(nullptr),
      m_pOrient(nullptr), m_pSidekey(nullptr), m_devX(0), m_devY(0), m_screenX(0), m_screenY(0),
      m_pData(nullptr), m_dataLen(8), m_bKeyDone(0), m_bKeyDone2(0), m_mode(MODE_NORMAL),
      m_bStopRequested(false), m_bExited(false), m_bInitDone(false)
{
}

CQVBoardWorkBase::~CQVBoardWorkBase()
{
    Release();
}

bool CQVBoardWorkBase::CheckData()
{
    if (!m_pData || m_dataLen < 8) return false;
    return CheckXorReport(m_pData, 8);
}

ReportFrame CQVBoardWorkBase::GetReportFrame() const
{
    return EightByteFrame();
}

int CQVBoardWorkBase::SendStartCommand()
{
    return m_pDev ? m_pDev->SendStartCommand() : -1;
}

bool CQVBoardWorkBase::Init(CDeviceBase* device)
{
    m_pDev = device;
    m_bInitDone = true;
    // A device that reads a stream reassembles the reports by the family's rule.
    if (m_pDev) m_pDev->SetReportFrame(GetReportFrame());
    SaveDevicePath();

    m_pConversion = CConversionBase::CreateConversion(m_runType, wxT("coordinate"));
    m_pConversion->Refresh();

    m_pMouse = CMouseCtrlBase::Create(m_runType);
    m_pMouse->LoadSettings();

    m_pOrient = new COrientProcess(m_runType);

    const bool handKeys = m_pDev && m_pDev->HasHandKeys();
    m_pSidekey = new CSidekeyProcess(handKeys, m_runType);
    m_pSidekey->SetRightClick([this] {
        if (m_pMouse) m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_RIGHT_CLICK);
    });
    m_pSidekey->LoadConfig();

    {
        const wxScopedCharBuffer runType = m_runType.utf8_str();
        CConfigXML cfg;
        cfg.Open(QV_CONFIG_FILE);
        cfg.SetString("Global", "CurrentRun", "TYPE", runType.data());
        cfg.SetInt(runType.data(), "Flag", "Is_Had_Hand", handKeys ? 1 : 0);
        cfg.Save();
        cfg.Close();
    }

    if (m_dataLen < 1) m_dataLen = 1;
    m_pData = new uint8_t[m_dataLen]();
    return true;
}

int CQVBoardWorkBase::ReadData(uint8_t* buf, int len)
{
    return m_pDev ? m_pDev->Read(buf, len) : -1;
}

int CQVBoardWorkBase::WriteData(const uint8_t* buf, int len)
{
    if (!m_pDev) {
        std::printf("m_pDev = NULL\n");
        return -1;
    }
    return m_pDev->Write(buf, len);
}

bool CQVBoardWorkBase::HitSideKey(int x, int y, int pointer)
{
    if (!m_pSidekey) return false;
    const int index = m_pSidekey->HitTest(x, y);
    if (index < 0) return false;
    if (pointer == 1) {
        if (m_bKeyDone == 0) {
            m_pSidekey->OnKeyIndex(index, 1);
            m_bKeyDone = 1;
        }
    } else if (pointer == 2) {
        if (m_bKeyDone2 == 0) {
            m_pSidekey->OnKeyIndex(index, 2);
            m_bKeyDone2 = 1;
        }
    }
    return true;
}

bool CQVBoardWorkBase::DoCommand(int cmd, int arg)
{
    switch (cmd) {
    case CMD_END_CAPTURE:
        if (arg == 0) m_mode = MODE_NORMAL;
        return true;
    case CMD_ORIENT:
        // The count comes from any local client: the capture starts before the mode changes,
        // and only for a count the tools can ask for.
        if (arg < 1 || arg > kMaxOrientTargets || !m_pOrient) return false;
        if (!m_pOrient->Begin(arg, CAPTURE_ORIENT)) return false;
        m_mode = MODE_ORIENT;
        return true;
    case CMD_SIDEKEY_PLACE:
        if (arg < 1 || arg > kMaxSideKeys || !m_pOrient) return false;
        if (!m_pOrient->Begin(arg, CAPTURE_SIDEKEY)) return false;
        m_mode = MODE_SIDEKEY;
        return true;
    case CMD_SIDEKEY_ENABLE:
        if (m_pSidekey) m_pSidekey->ReloadEnable();
        return true;
    default:
        return false;
    }
}

bool CQVBoardWorkBase::IsDevice(const DeviceInfo* info)
{
    return m_pDev && m_pDev->IsDevice(info);
}

void CQVBoardWorkBase::ConvertDevicePoint()
{
    if (!m_pConversion) return;
    const double pt[2] = {m_devX, m_devY};
    const ScreenPoint p = m_pConversion->Convert(pt);
    m_screenX = p.x;
    m_screenY = p.y;
}

void CQVBoardWorkBase::DoTimerAction(int n)
{
    // A handler that is being stopped, or was never set up, is left alone.
    if (m_bStopRequested || !m_bInitDone || !m_pMouse || !m_pOrient) return;
    switch (n) {
    case TIMER_RELEASE:
        m_pOrient->ResetTouch();
        m_bKeyDone = 0;
        m_pMouse->DoActionSmoothed(m_screenX, m_screenY, MOUSE_RELEASE);
        if (m_mode == MODE_NORMAL) {
            ConvertDevicePoint();
            m_pMouse->DoActionSmoothed(m_screenX, m_screenY, MOUSE_MOVE);
        }
        break;
    case TIMER_RELEASE2:
        m_bKeyDone2 = 0;
        ConvertDevicePoint();
        m_pMouse->DoRemoteAction(m_screenX, m_screenY, MOUSE_RELEASE);
        if (m_pSidekey) m_pSidekey->ExecutePending();
        break;
    case TIMER_SIDEKEY:
        if (m_pSidekey) m_pSidekey->ExecutePending();
        break;
    case TIMER_REPRESS:
        m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_REPRESS);
        break;
    default:
        break;
    }
}

void CQVBoardWorkBase::LookupKeyCode()
{
    if (!m_pData || m_dataLen < 3 || !m_pSidekey) return;
    auto it = m_keyMap.find(m_pData[2]);
    if (it != m_keyMap.end()) m_pSidekey->OnKey(it->second);
}

void CQVBoardWorkBase::SaveDevicePath()
{
    if (!m_pDev || !m_pDev->Path() || !*m_pDev->Path()) return;
    CConfigXML cfg;
    cfg.Open(QV_CONFIG_FILE);
    cfg.SetString("Global", "Device", "path", m_pDev->Path());
    cfg.Save();
    cfg.Close();
}

void CQVBoardWorkBase::ReleaseButtons()
{
    if (m_pMouse) m_pMouse->ReleaseAll();
}

void CQVBoardWorkBase::Release()
{
    ReleaseButtons();
    if (m_bInitDone) {
        m_bInitDone = false;
        CConfigXML cfg;
        cfg.Open(QV_CONFIG_FILE);
        cfg.SetString("Global", "CurrentRun", "TYPE", "");
        cfg.Save();
        cfg.Close();
    }
    if (m_pDev) {
        m_pDev->Close();
        delete m_pDev;
        m_pDev = nullptr;
    }
    // The side-key processor holds a right click on the pointer control: it goes first.
    delete m_pSidekey;
    m_pSidekey = nullptr;
    delete m_pOrient;
    m_pOrient = nullptr;
    delete m_pMouse;
    m_pMouse = nullptr;
    delete m_pConversion;
    m_pConversion = nullptr;
    delete[] m_pData;
    m_pData = nullptr;
}

void CQVBoardWorkBase::OnDelete()
{
    m_bStopRequested = true;
    // A joinable thread that was created but never run would delete its own object once woken,
    // under its owner's feet. Run it instead (Entry ends at once) and join it here, so that the
    // owner's delete stays the only one.
    if (!IsRunning() && !IsPaused() && !m_bExited) {
        if (Run() == wxTHREAD_NO_ERROR) Wait();
    }
}

void CQVBoardWorkBase::OnExit()
{
    // Whatever ended the loop, no button stays down (the second pointer's link still exists here).
    ReleaseButtons();
    m_bExited = true;
}

bool CQVBoardWorkBase::ShouldStop()
{
    if (m_bStopRequested || m_mode == MODE_STOP) return true;
    return wxThread::This() == this && TestDestroy();
}

bool CQVBoardWorkBase::SleepUnlessStopped(int ms)
{
    while (ms > 0) {
        if (ShouldStop()) return false;
        const int step = std::min(ms, kStopPollMs);
        GetClock().SleepMs(step);
        ms -= step;
    }
    return !ShouldStop();
}

void CQVBoardWorkBase::DrainTouch(const uint8_t* codes, int count)
{
    if (!m_pData || m_dataLen < 3) return;
    for (;;) {
        if (ShouldStop()) return;
        std::memset(m_pData, 0, m_dataLen);
        ReadData(m_pData, m_dataLen);
        if (std::find(codes, codes + count, m_pData[2]) == codes + count) return;
    }
}

void CQVBoardWorkBase::Dispatch(int dataType, bool handKeys)
{
    switch (dataType) {
    case DATA_PEN_DOWN: OnPenDown(); break;
    case DATA_PEN2_DOWN: OnPen2Down(); break;
    case DATA_PEN_UP: OnPenUp(); break;
    case DATA_PEN2_UP: OnPen2Up(); break;
    case DATA_FRONT_KEY: OnFrontKey(); break;
    case DATA_BACK_KEY: OnBackKey(); break;
    case DATA_SIZE: OnSizeReport(); break;
    case DATA_SIZE2: OnSizeReport2(); break;
    case DATA_PEN_AUTO: OnPenAutoRelease(); break;
    case DATA_PEN2_AUTO: OnPen2AutoRelease(); break;
    default:
        if (dataType > DATA_PEN2_AUTO && handKeys) LookupKeyCode();
        break;
    }
}

wxThread::ExitCode CQVBoardWorkBase::Entry()
{
    if (ShouldStop() || !m_pData) return 0;
    const bool handKeys = m_pDev && m_pDev->HasHandKeys();

    std::call_once(g_retryOnce, [this] {
        const int timeout = m_pDev ? m_pDev->Timeout() : 500;
        g_retryLimit = 2000 / std::max(1, timeout) - 1;
    });
    const int R = g_retryLimit;
    std::printf("ggg:%d\n", R);

    const bool isHE = m_runType == wxT("QVBoardWorkHE");
    const bool isVU = m_runType == wxT("QVBoardWorkVU") || m_runType == wxT("QVBoardWorkVUD");
    if (!isHE) SendStartCommand();

    bool linked = true;
    int failures = 0;
    // The failure count stops once the disconnection has been announced.
    const int countLimit = std::max(3 * R, R + 1);
    for (;;) {
        if (ShouldStop()) return 0;
        std::memset(m_pData, 0, m_dataLen);
        const int got = ReadData(m_pData, m_dataLen);
        if (got != m_dataLen) {
            if (isHE) continue;
            GetClock().SleepMs(1);
            const int next = failures < countLimit ? failures + 1 : failures;
            if (next > R) SendStartCommand();
            if (linked && next == 3 * R) {
                // A board that fell silent mid-stroke sends no pen-up any more.
                ReleaseButtons();
                GetWorkHost().NotifyLocalSock(false);
                g_bAppConnected = false;
                linked = false;
            }
            failures = next;
            continue;
        }
        if (!linked) {
            if (isVU) DoCommand(CMD_DATA_HEAD_CHECK, 0);
            GetWorkHost().NotifyLocalSock(true);
            linked = true;
        }
        if (CheckData() && ParseData()) Dispatch(GetDataType(), handKeys);
        failures = 0;
    }
}

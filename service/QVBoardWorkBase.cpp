#include "QVBoardWorkBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Clock.h"
#include "ConfigXML.h"
#include "Conversion.h"
#include "MouseCtrlBase.h"
#include "OrientProcess.h"
#include "SidekeyProcess.h"
#include "WorkHost.h"

namespace {

constexpr int kMaxOrientTargets = 25;
constexpr int kMaxSideKeys = 28;
constexpr int kStopPollMs = 20;
constexpr int kBoardWordWaitMs = 20;

// Retry limit of the read loop, fixed by the first loop of the process.
std::once_flag g_retryOnce;
int g_retryLimit = 3;

}  // namespace

const char* const g_penActionWords[11] = {"anew", "save", "prev", "next", "moue", "pend",
                                          "earh", "pend", "pend", "pend", "pend"};

const char* CQVBoardWorkBase::HandlerName(int boardType)
{
    const BoardFamily* row = BoardFamilyOf(boardType);
    return row ? row->handlerName : nullptr;
}

CQVBoardWorkBase* CQVBoardWorkBase::CreateWork(int boardType)
{
    const BoardFamily* row = BoardFamilyOf(boardType);
    if (!row || !row->handlerName) return nullptr;
    if (row->create) return row->create(*row);
    std::printf("[Server]%s for board type %d is not built yet\n", row->handlerName, boardType);
    return nullptr;
}

CQVBoardWorkBase::CQVBoardWorkBase(const BoardFamily& family)
    : wxThread(wxTHREAD_JOINABLE), m_family(&family), m_pDev(nullptr), m_pMouse(nullptr), m_pConversion(nullptr),
      m_pOrient(nullptr), m_pSidekey(nullptr), m_devX(0), m_devY(0), m_screenX(0), m_screenY(0),
      m_pData(nullptr), m_dataLen(family.reportLength), m_bKeyDone(0), m_bKeyDone2(0), m_mode(MODE_NORMAL),
      m_runType(wxString::FromUTF8(family.TypeName())), m_dual(family.dual), m_screen2X(0), m_screen2Y(0),
      m_reportPen(1), m_captureGeneration(0), m_bStopRequested(false), m_bExited(false), m_bInitDone(false),
      m_bindingsExpired(false)
{
}

CQVBoardWorkBase::~CQVBoardWorkBase()
{
    Release();
}

bool CheckEightByteReport(const uint8_t* r)
{
    if (r[0] != 0xEE && r[0] != 0xAA) return false;
    uint8_t x = 0;
    for (int i = 0; i < 7; ++i) x ^= r[i];
    return x == r[7];
}

bool CQVBoardWorkBase::CheckData()
{
    return m_pData && m_dataLen >= 8 && CheckEightByteReport(m_pData);
}

ReportFrame CQVBoardWorkBase::GetReportFrame() const
{
    return EightByteFrame();
}

int CQVBoardWorkBase::SendStartCommand()
{
    if (m_family->startFrame) return WriteData(m_family->startFrame, m_family->startFrameLength);
    return m_pDev ? m_pDev->SendStartCommand() : -1;
}

bool CQVBoardWorkBase::Init(CDeviceBase* device)
{
    m_pDev = device;
    // The notifier's stop request served its identification; the handler stops by its own.
    if (m_pDev) m_pDev->SetAbortFlag(nullptr);
    // A device that reads a stream reassembles the reports by the family's rule.
    if (m_pDev) m_pDev->SetReportFrame(GetReportFrame());

    m_pConversion = CConversionBase::CreateConversion(m_runType, wxT("coordinate"), m_family->converter);
    m_pConversion->Refresh();

    m_pMouse = CMouseCtrlBase::Create(m_runType);
    m_pMouse->LoadSettings();

    m_pOrient = new COrientProcess(m_runType, m_family->capture.skip);

    const bool handKeys = m_pDev && m_pDev->HasHandKeys();
    m_pSidekey = new CSidekeyProcess(handKeys, m_runType, m_family->sideKeySizeFromGaps);
    m_pSidekey->SetRightClick([this] {
        if (m_pMouse) m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_RIGHT_CLICK);
    });
    m_pSidekey->LoadConfig();

    // A board unplugged since it was identified is not worked: nothing is recorded for it, at its
    // start or at its end.
    if (BoardGone()) return false;
    m_bInitDone = true;
    SaveDevicePath();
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
    if (m_family->facts && m_family->facts->penButtons && m_family->penButtons.loadAtInit) return LoadPenButtons();
    return true;
}

int CQVBoardWorkBase::ReadData(uint8_t* buf, int len)
{
    if (!m_pDev) return -1;
    return m_family->readIo == REPORT_IO_RAW ? m_pDev->ReadRaw(buf, len) : m_pDev->Read(buf, len);
}

int CQVBoardWorkBase::WriteData(const uint8_t* buf, int len)
{
    const bool raw = m_family->writeIo == REPORT_IO_RAW;
    if (!m_pDev) {
        if (!raw) std::printf("m_pDev = NULL\n");
        return -1;
    }
    return raw ? m_pDev->WriteRaw(buf, len) : m_pDev->Write(buf, len);
}

bool CQVBoardWorkBase::HitSideKey(int x, int y, int pointer)
{
    if (!m_pSidekey) return false;
    const int index = m_pSidekey->HitTest(x, y);
    if (index < 0) return false;
    // Which pointer's key it is depends on the report's dual mode; a key is taken in any case.
    const SideKeyStroke key = m_dual.KeyFor(index, pointer, m_reportMode);
    FireSideKey(index, key.stroke, key.words);
    return true;
}

void CQVBoardWorkBase::FireSideKey(int index, int strokeOf, int wordsOf)
{
    std::atomic<int>* done = strokeOf == 1 ? &m_bKeyDone : strokeOf == 2 ? &m_bKeyDone2 : nullptr;
    if (!done || *done != 0 || !m_pSidekey) return;
    m_pSidekey->OnKeyIndex(index, wordsOf);
    *done = 1;
}

bool CQVBoardWorkBase::DualCommand(int cmd, int arg)
{
    const DualMode before = m_dual.Mode();
    if (!m_dual.Command(cmd, arg)) return false;
    const DualMode after = m_dual.Mode();
    // Before the link closes: pointer 2's release record is the last one on it.
    if (after.generation != before.generation) LetGoOfMovedPointers(before, after);
    const DualPointerSteps& steps = m_family->dual;
    const bool print = steps.shutdownLine != nullptr;
    switch (cmd) {
    case CMD_START_DUAL:
    case CMD_START_DUAL_SPLIT:
        // A new link takes the place of an open one: a stroke of the remote pointer ends on the
        // old link and, as the pen goes on, begins again with a press on the new one.
        if (before.dual) LetGoOfRemoteForNewLink();
        // A refused port or a failed connection is not reported: the mode is on all the same.
        m_context.Host().OpenDualSock(arg);
        if (steps.onFrame) WriteData(steps.onFrame, steps.frameLength);
        if (print) std::printf(cmd == CMD_START_DUAL ? "bbbbbbbbbbbbb\n" : "aaaaaaaaaaaaaaaa\n");
        break;
    case CMD_SHUTDOWN_DUAL:
        m_context.Host().CloseDualSock();
        if (steps.offFrame) WriteData(steps.offFrame, steps.frameLength);
        if (print) std::printf("%s\n", steps.shutdownLine);
        break;
    case CMD_WORK_RECT:
        if (print) std::printf("mid = %d\n", arg);
        break;
    default:
        break;
    }
    return true;
}

void CQVBoardWorkBase::PressPointer2(int x, int y)
{
    m_screen2X = x;
    m_screen2Y = y;
    m_dual.NoteHold(2, m_reportPen, x);
    m_pMouse->DoRemoteAction(x, y, MOUSE_PRESS);
}

void CQVBoardWorkBase::ReleasePointer2(int x, int y)
{
    m_dual.NoteLetGo(2);
    m_pMouse->DoRemoteAction(x, y, MOUSE_RELEASE);
    m_bKeyDone2 = 0;
}

int CQVBoardWorkBase::ScreenWidth() const
{
    return m_pConversion ? m_pConversion->GetScreenWidth() : 0;
}

void CQVBoardWorkBase::LetGoOfMovedPointers(const DualMode& before, const DualMode& after)
{
    // A handler that is not set up, or is being stopped, has nothing to let go of here.
    if (!AcceptsTimerAction()) return;
    const int moved = m_dual.MovedStrokes(before, after, ScreenWidth());
    if (moved & 1) {
        m_pMouse->ReleasePointer(1);
        m_bKeyDone = 0;
    }
    if (moved & 2) {
        m_pMouse->ReleasePointer(2, true);
        m_bKeyDone2 = 0;
    }
}

void CQVBoardWorkBase::LetGoOfRemoteForNewLink()
{
    // The stroke keeps the remote pointer (its key flag too); only its press on the old link ends.
    if (AcceptsTimerAction()) m_pMouse->ReleasePointer(2, true);
}

void CQVBoardWorkBase::FollowDualMode()
{
    const DualMode now = m_dual.Mode();
    if (now.generation == m_reportMode.generation) return;
    const int moved = m_dual.MovedStrokes(m_reportMode, now, ScreenWidth());
    m_reportMode = now;
    m_bindingsExpired = true;
    if ((moved & 1) && m_dual.Held(1)) LetGoOfStroke(1);
    if ((moved & 2) && m_dual.Held(2)) LetGoOfStroke(2);
}

void CQVBoardWorkBase::LetGoOfStroke(int pointer)
{
    if (pointer == 1)
        ReleaseTouch();
    else
        ReleasePointer2(m_screen2X, m_screen2Y);
}

bool CQVBoardWorkBase::DoCommand(int cmd, int arg)
{
    switch (cmd) {
    case CMD_END_CAPTURE:
        if (arg == 0) {
            std::lock_guard<std::mutex> lock(m_captureMutex);
            m_mode = MODE_NORMAL;
        }
        return true;
    case CMD_ORIENT:
        // The count comes from any local client: the capture starts before the mode changes,
        // and only for a count the tools can ask for.
        if (arg < 1 || arg > kMaxOrientTargets || !m_pOrient) return false;
        if (!m_pOrient->Begin(arg, CAPTURE_ORIENT)) return false;
        StartCapture(MODE_ORIENT);
        return true;
    case CMD_SIDEKEY_PLACE:
        if (arg < 1 || arg > kMaxSideKeys || !m_pOrient) return false;
        if (!m_pOrient->Begin(arg, CAPTURE_SIDEKEY)) return false;
        StartCapture(MODE_SIDEKEY);
        return true;
    case CMD_SIDEKEY_ENABLE:
        if (m_pSidekey) m_pSidekey->ReloadEnable();
        return true;
    case CMD_PENSET:
        // The families with pen buttons reload their words.
        if (!m_family->facts || !m_family->facts->penButtons) return false;
        return LoadPenButtons();
    case CMD_START_DUAL:
    case CMD_START_DUAL_SPLIT:
    case CMD_SHUTDOWN_DUAL:
    case CMD_WORK_RECT:
        return DualCommand(cmd, arg);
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
    if (!AcceptsTimerAction()) return;
    switch (n) {
    case TIMER_RELEASE:
        m_pOrient->ResetTouch();
        m_bKeyDone = 0;
        PointerAction(POINTER_OP_SMOOTHED, MOUSE_RELEASE);
        if (m_mode == MODE_NORMAL) {
            ConvertDevicePoint();
            m_pMouse->DoActionSmoothed(m_screenX, m_screenY, MOUSE_MOVE);
        }
        break;
    case TIMER_RELEASE2:
        ConvertDevicePoint();
        ReleasePointer2(m_screenX, m_screenY);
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
    m_dual.NoteLetGo(1);
    m_dual.NoteLetGo(2);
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
    // A read waiting for the board returns now: the loop sees the stop without waiting for data.
    if (m_pDev) m_pDev->CancelReads();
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

bool CQVBoardWorkBase::BoardGone()
{
    return m_pDev && !m_context.Host().BoardPresent(m_pDev);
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

void CQVBoardWorkBase::DrainTouch(int offset, const uint8_t* codes, int count)
{
    if (!m_pData || offset < 0 || offset >= m_dataLen) return;
    for (;;) {
        if (ShouldStop()) return;
        std::memset(m_pData, 0, m_dataLen);
        ReadData(m_pData, m_dataLen);
        if (std::find(codes, codes + count, m_pData[offset]) == codes + count) return;
    }
}

// ---- Shared steps -------------------------------------------------------------------------

void CQVBoardWorkBase::PointerAction(PointerOp op, int action)
{
    // The stroke that holds the first pointer, for a change of the dual mode.
    if (action == MOUSE_PRESS)
        m_dual.NoteHold(1, m_reportPen, m_screenX);
    else if (action == MOUSE_RELEASE)
        m_dual.NoteLetGo(1);
    switch (op) {
    case POINTER_OP_SMOOTHED: m_pMouse->DoActionSmoothed(m_screenX, m_screenY, action); break;
    case POINTER_OP_FILTERED: m_pMouse->DoActionFiltered(m_screenX, m_screenY, action); break;
    default: m_pMouse->DoAction(m_screenX, m_screenY, action); break;
    }
}

bool CQVBoardWorkBase::SideKeyOrPress()
{
    if (HitSideKey(DevXInt(), DevYInt(), 1)) return true;
    ConvertDevicePoint();
    PointerAction(MOUSE_PRESS);
    return false;
}

void CQVBoardWorkBase::StartCapture(int mode)
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    m_mode = mode;
    ++m_captureGeneration;
}

void CQVBoardWorkBase::EndCapture(unsigned generation)
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    if (generation == m_captureGeneration) m_mode = MODE_NORMAL;
}

unsigned CQVBoardWorkBase::CaptureGeneration()
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    return m_captureGeneration;
}

void CQVBoardWorkBase::CaptureSample(int x, int y)
{
    // The capture this sample belongs to: a tool may end it and start another (of the same kind,
    // too) on the main thread while its end runs here.
    const unsigned generation = CaptureGeneration();
    const int mode = m_mode;
    LetGoForCapture(false);
    if (!m_pOrient->AddSample(x, y)) return;

    const CaptureSteps& steps = m_family->capture;
    if (steps.printDone) std::printf("....return true\n");
    if (steps.pauseBeforeMoveMs > 0 && !SleepUnlessStopped(steps.pauseBeforeMoveMs)) return;
    ConvertDevicePoint();
    PointerAction(steps.moveOp, MOUSE_MOVE);
    if (steps.pauseAfterMoveMs > 0 && !SleepUnlessStopped(steps.pauseAfterMoveMs)) return;
    DrainCapturedTouch();
    if (mode == MODE_ORIENT) {
        m_pConversion->Update();
    } else if (m_pSidekey) {
        m_pSidekey->LoadConfig();
        if (steps.pointSizeAfterSideKeys) m_pSidekey->ComputePointSize();
    }
    OnCaptureReloaded(mode);
    EndCapture(generation);
}

void CQVBoardWorkBase::LetGoForCapture(bool pointer2)
{
    if (m_dual.Held(1)) LetGoOfStroke(1);
    if (pointer2 && m_dual.Held(2)) LetGoOfStroke(2);
}

void CQVBoardWorkBase::DrainCapturedTouch()
{
    const CaptureSteps& steps = m_family->capture;
    if (steps.drainOffset >= 0) DrainTouch(steps.drainOffset, steps.drainCodes, steps.drainCodeCount);
}

void CQVBoardWorkBase::EndTouch()
{
    m_pOrient->ResetTouch();
    m_bKeyDone = 0;
}

void CQVBoardWorkBase::ReleaseTouch()
{
    EndTouch();
    PointerAction(MOUSE_RELEASE);
}

bool CQVBoardWorkBase::SendBoardWordAndWait()
{
    if (!m_context.AppConnected()) return false;
    m_context.Host().SendToLocalSock("bard", 4);
    GetClock().SleepMs(kBoardWordWaitMs);
    return true;
}

bool CQVBoardWorkBase::ButtonPressStarts()
{
    const PenButtonSteps& steps = m_family->penButtons;
    if ((steps.header >= 0 && m_pData[0] != steps.header) || m_bKeyDone) return false;
    m_context.InBoardFrm() = false;
    if (steps.moveFirst) {
        ConvertDevicePoint();
        PointerAction(MOUSE_MOVE);
    }
    return true;
}

void CQVBoardWorkBase::FrontButton()
{
    if (!ButtonPressStarts()) return;
    const PenButtonSteps& steps = m_family->penButtons;
    if (!steps.moveFirst && steps.frontConverts) ConvertDevicePoint();
    if (steps.frontOwnWord) {
        // Its own word at every press: no double-press window.
        const std::string word = FrontWord().utf8_string().substr(0, 4);
        if (!word.empty()) m_context.Host().SendToLocalSock(word.data(), static_cast<int>(word.size()));
    } else if (m_pSidekey) {
        m_pSidekey->OnKey(wxT("front"));
    }
    // The click waits for the whiteboard application's answer: none when its board window came
    // to the front meanwhile.
    if (!SendBoardWordAndWait() || !m_context.InBoardFrm()) PointerAction(MOUSE_CLICK);
    m_bKeyDone = 1;
}

void CQVBoardWorkBase::BackButton()
{
    if (!ButtonPressStarts()) return;
    SendBoardWordAndWait();
    if (m_pSidekey) m_pSidekey->OnKey(wxT("back"));
    m_bKeyDone = 1;
}

bool CQVBoardWorkBase::LoadPenButtons()
{
    const wxScopedCharBuffer section = m_runType.utf8_str();
    CConfigXML cfg;
    cfg.Open(QV_CONFIG_FILE);
    const int missing = m_family->penButtons.isDefaultWhenMissing;
    int isDefault = missing;
    cfg.QueryInt(section.data(), "GAPANSET", "Is_Default", &isDefault, missing);
    wxString front, back;
    {
        std::lock_guard<std::mutex> lock(m_wordsMutex);
        if (isDefault == 1) {
            m_front = wxT("elfc");
            m_back = wxT("elbc");
        } else if (isDefault == 0) {
            int f = 0, b = 0;
            cfg.QueryInt(section.data(), "GAPANSET", "FRONT", &f, 0);
            cfg.QueryInt(section.data(), "GAPANSET", "BACK", &b, 0);
            if (f >= 0 && f <= 10 && b >= 0 && b <= 10) {
                m_front = wxString::FromAscii(g_penActionWords[f]);
                m_back = wxString::FromAscii(g_penActionWords[b]);
            }
        }
        front = m_front;
        back = m_back;
    }
    std::printf("front:%s back:%s\n", static_cast<const char*>(front.utf8_str()),
                static_cast<const char*>(back.utf8_str()));
    cfg.Close();
    if (m_pSidekey) m_pSidekey->SetButtonWords(front, back);
    return true;
}

wxString CQVBoardWorkBase::FrontWord() const
{
    std::lock_guard<std::mutex> lock(m_wordsMutex);
    return m_front;
}

wxString CQVBoardWorkBase::BackWord() const
{
    std::lock_guard<std::mutex> lock(m_wordsMutex);
    return m_back;
}

void CQVBoardWorkBase::Dispatch(int dataType, bool handKeys)
{
    const bool secondPen = dataType == DATA_PEN2_DOWN || dataType == DATA_PEN2_UP || dataType == DATA_SIZE2 ||
                           dataType == DATA_PEN2_AUTO;
    m_reportPen = secondPen ? 2 : 1;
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

void CQVBoardWorkBase::HandleReport(bool handKeys)
{
    FollowDualMode();
    ProcessReport(handKeys);
}

void CQVBoardWorkBase::ProcessReport(bool handKeys)
{
    if (CheckData() && ParseData()) Dispatch(GetDataType(), handKeys);
}

wxThread::ExitCode CQVBoardWorkBase::Entry()
{
    if (ShouldStop() || !m_pData) return 0;
    const ReadLoopPolicy& policy = m_family->loop;
    const bool handKeys = m_pDev && m_pDev->HasHandKeys();

    std::call_once(g_retryOnce, [this] {
        const int timeout = m_pDev ? m_pDev->Timeout() : 500;
        g_retryLimit = 2000 / std::max(1, timeout) - 1;
    });
    const int R = g_retryLimit;
    if (policy.printRetryLimit) std::printf("ggg:%d\n", R);

    if (policy.startCommand) SendStartCommand();

    bool linked = true;
    int failures = 0;
    // The failure count stops once the disconnection has been announced.
    const int countLimit = std::max(3 * R, R + 1);
    auto announceGone = [&] {
        // A board that fell silent mid-stroke sends no pen-up any more.
        ReleaseButtons();
        m_context.Host().NotifyLocalSock(false);
        m_context.AppConnected() = false;
        linked = false;
    };
    // False when a stop ended the handshake: the board is not announced again.
    auto announceBack = [&] {
        if (policy.handshakeOnReconnect) {
            DoCommand(CMD_DATA_HEAD_CHECK, 0);
            if (ShouldStop()) return false;
        }
        m_context.Host().NotifyLocalSock(true);
        linked = true;
        return true;
    };
    for (;;) {
        if (ShouldStop()) return 0;
        std::memset(m_pData, 0, m_dataLen);
        const int got = ReadData(m_pData, m_dataLen);
        if (got != m_dataLen) {
            if (policy.failedReadIsLoss) {
                if (got < 0 && linked) announceGone();
                if (got >= 0 && !linked && !announceBack()) return 0;
            }
            if (policy.shortReadPauseUs > 0) GetClock().SleepUs(policy.shortReadPauseUs);
            if (!policy.countFailures) continue;
            const int next = failures < countLimit ? failures + 1 : failures;
            if (next > R) SendStartCommand();
            if (linked && next == 3 * R) announceGone();
            failures = next;
            continue;
        }
        if (!linked && !announceBack()) return 0;
        HandleReport(handKeys);
        failures = 0;
        if (policy.reportPauseUs > 0) GetClock().SleepUs(policy.reportPauseUs);
    }
}

#include "QVBoardWorkGAPD.h"

#include <cstdio>

#include "Clock.h"
#include "ConfigXML.h"
#include "Conversion.h"
#include "MouseCtrlBase.h"
#include "OrientProcess.h"
#include "QVBoardGlobals.h"
#include "SidekeyProcess.h"
#include "WorkHost.h"

const char* const g_penActionWords[11] = {"anew", "save", "prev", "next", "moue", "pend",
                                          "earh", "pend", "pend", "pend", "pend"};

namespace {

// Report type codes (byte 2).
constexpr uint8_t kGaPenDown = 0x51;
constexpr uint8_t kGaPenUp = 0x61;
constexpr uint8_t kGapdPenDown = 0x81;
constexpr uint8_t kGapdPenUp = 0x83;
constexpr uint8_t kFrontKey = 0x85;
constexpr uint8_t kBackKey = 0x87;
constexpr uint8_t kFirstPen = 0xEE;
constexpr uint8_t kSecondPen = 0xAA;

constexpr int kCaptureEndPauseMs = 1000;
constexpr int kBoardWordWaitMs = 20;

// Pen-tray key codes: two ranges carry the same fourteen names.
const struct {
    const char* name;
    uint8_t code;
    uint8_t second;
} kKeys[] = {
    {"anew", 0xFA, 0xDA}, {"save", 0xFB, 0xDB}, {"prev", 0xFC, 0xDC}, {"next", 0xFD, 0xDD},
    {"mous", 0xFE, 0xDE}, {"bpen", 0xFF, 0xDF}, {"rpen", 0xF2, 0xD2}, {"lpen", 0xF3, 0xD3},
    {"gpen", 0xF4, 0xD4}, {"eare", 0xF5, 0xD5}, {"cust", 0xF6, 0xD6}, {"cusp", 0xF7, 0xD7},
    {"orient", 0xF8, 0xD8}, {"board", 0xF9, 0xD9},
};

}  // namespace

CQVBoardWorkBase* CreateWorkGA(const BoardFamily& row)
{
    return new CQVBoardWorkGA(row);
}

CQVBoardWorkBase* CreateWorkGAPD(const BoardFamily& row)
{
    return new CQVBoardWorkGAPD(row);
}

CQVBoardWorkGAPD::CQVBoardWorkGAPD(const BoardFamily& row) : CQVBoardWorkBase(row), m_bDual(false)
{
    for (const auto& k : kKeys) {
        m_keyMap[k.code] = wxString::FromAscii(k.name);
        m_keyMap[k.second] = wxString::FromAscii(k.name);
    }
}

CQVBoardWorkGAPD::~CQVBoardWorkGAPD()
{
    GetWorkHost().CloseDualSock();
}

bool CQVBoardWorkGAPD::ParseData()
{
    // Mirrored 14-bit coordinates: a raw value v gives 16384 - v.
    const uint8_t* d = m_pData;
    m_devX = static_cast<double>(0x4000 - ((d[3] & 0x7F) << 7) - (d[4] & 0x7F));
    m_devY = static_cast<double>(0x4000 - ((d[5] & 0x7F) << 7) - (d[6] & 0x7F));
    return true;
}

int CQVBoardWorkGAPD::GetDataType()
{
    switch (m_pData[2]) {
    case kGapdPenDown:
        if (m_pData[0] == kFirstPen) return DATA_PEN_DOWN;
        if (m_pData[0] == kSecondPen) return DATA_PEN2_DOWN;
        return DATA_OTHER;
    case kGapdPenUp:
        if (m_pData[0] == kFirstPen) return DATA_PEN_UP;
        if (m_pData[0] == kSecondPen) return DATA_PEN2_UP;
        return DATA_OTHER;
    case kFrontKey: return DATA_FRONT_KEY;
    case kBackKey: return DATA_BACK_KEY;
    default: return DATA_OTHER;
    }
}

bool CQVBoardWorkGA::ParseData()
{
    const uint8_t* d = m_pData;
    m_devX = static_cast<double>(((d[3] & 0x3F) << 6) | (d[4] & 0x3F));
    m_devY = static_cast<double>(((d[5] & 0x3F) << 6) | (d[6] & 0x3F));
    return true;
}

int CQVBoardWorkGA::GetDataType()
{
    switch (m_pData[2]) {
    case kGaPenDown: return DATA_PEN_DOWN;
    case kGaPenUp: return DATA_PEN_UP;
    case kFrontKey: return DATA_FRONT_KEY;
    case kBackKey: return DATA_BACK_KEY;
    default: return DATA_OTHER;
    }
}

bool CQVBoardWorkGAPD::Init(CDeviceBase* device)
{
    if (!CQVBoardWorkBase::Init(device)) return false;
    return LoadPenButtons();
}

bool CQVBoardWorkGAPD::LoadPenButtons()
{
    const wxScopedCharBuffer section = m_runType.utf8_str();
    CConfigXML cfg;
    cfg.Open(QV_CONFIG_FILE);
    int isDefault = 0;
    cfg.QueryInt(section.data(), "GAPANSET", "Is_Default", &isDefault, 0);
    wxString front, back;
    {
        wxMutexLocker lock(m_wordsLock);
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

wxString CQVBoardWorkGAPD::FrontWord() const
{
    wxMutexLocker lock(m_wordsLock);
    return m_front;
}

wxString CQVBoardWorkGAPD::BackWord() const
{
    wxMutexLocker lock(m_wordsLock);
    return m_back;
}

bool CQVBoardWorkGAPD::HitSideKey(int x, int y, int pointer)
{
    if (!m_pSidekey) return false;
    const int i = m_pSidekey->HitTest(x, y);
    if (i < 0) return false;
    if (m_bDual) {
        // Keys 14 to 27 (the right column) belong to the second pen, 0 to 13 to the first.
        const bool secondPenKey = i > 13;
        if (secondPenKey != (pointer == 2)) return true;
        if (pointer == 2) {
            if (m_bKeyDone2 == 0) {
                m_pSidekey->OnKeyIndex(i, 2);
                m_bKeyDone2 = 1;
            }
            return true;
        }
    }
    if (m_bKeyDone == 0) {
        m_pSidekey->OnKeyIndex(i, 1);
        m_bKeyDone = 1;
    }
    return true;
}

void CQVBoardWorkGAPD::OnPenDown()
{
    switch (m_mode) {
    case MODE_NORMAL:
        if (HitSideKey(DevXInt(), DevYInt(), 1)) return;
        ConvertDevicePoint();
        m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_PRESS);
        return;
    case MODE_ORIENT:
    case MODE_SIDEKEY: {
        const int mode = m_mode;
        if (!m_pOrient->AddSample(DevXInt(), DevYInt())) return;
        std::printf("....return true\n");
        if (!SleepUnlessStopped(kCaptureEndPauseMs)) return;
        ConvertDevicePoint();
        m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_MOVE);
        static const uint8_t touchCodes[] = {kGaPenDown, kGapdPenDown};
        DrainTouch(touchCodes, 2);
        if (mode == MODE_ORIENT) {
            m_pConversion->Update();
        } else if (m_pSidekey) {
            m_pSidekey->LoadConfig();
        }
        // Back to normal mode, unless a tool started a new capture meanwhile.
        int finished = mode;
        m_mode.compare_exchange_strong(finished, MODE_NORMAL);
        return;
    }
    default:
        return;
    }
}

void CQVBoardWorkGAPD::OnPenUp()
{
    m_pOrient->ResetTouch();
    m_bKeyDone = 0;
    m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_RELEASE);
    if (m_pData[2] == kGaPenUp && m_mode == MODE_NORMAL) {
        ConvertDevicePoint();
        m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_MOVE);
    }
}

void CQVBoardWorkGAPD::OnPen2Down()
{
    if (!m_bDual) {
        OnPenDown();
        return;
    }
    ConvertDevicePoint();
    if (!HitSideKey(DevXInt(), DevYInt(), 2)) m_pMouse->DoRemoteAction(m_screenX, m_screenY, MOUSE_PRESS);
}

void CQVBoardWorkGAPD::OnPen2Up()
{
    if (!m_bDual) {
        OnPenUp();
        return;
    }
    m_bKeyDone2 = 0;
    ConvertDevicePoint();
    m_pMouse->DoRemoteAction(m_screenX, m_screenY, MOUSE_RELEASE);
}

void CQVBoardWorkGAPD::OnFrontKey()
{
    if (m_pData[0] != kFirstPen || m_bKeyDone) return;
    g_bInBoardFrm = false;
    ConvertDevicePoint();
    if (m_pSidekey) m_pSidekey->OnKey(wxT("front"));
    if (g_bAppConnected) {
        GetWorkHost().SendToLocalSock("bard", 4);
        GetClock().SleepMs(kBoardWordWaitMs);
        if (!g_bInBoardFrm) m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_CLICK);
    } else {
        m_pMouse->DoAction(m_screenX, m_screenY, MOUSE_CLICK);
    }
    m_bKeyDone = 1;
}

void CQVBoardWorkGAPD::OnBackKey()
{
    if (m_pData[0] != kFirstPen || m_bKeyDone) return;
    g_bInBoardFrm = false;
    if (g_bAppConnected) {
        GetWorkHost().SendToLocalSock("bard", 4);
        GetClock().SleepMs(kBoardWordWaitMs);
    }
    if (m_pSidekey) m_pSidekey->OnKey(wxT("back"));
    m_bKeyDone = 1;
}

bool CQVBoardWorkGAPD::DoCommand(int cmd, int arg)
{
    switch (cmd) {
    case CMD_PENSET:
        return LoadPenButtons();
    case CMD_START_DUAL:
    case CMD_START_DUAL_SPLIT:
        m_bDual = true;
        GetWorkHost().OpenDualSock(arg);
        return true;
    case CMD_SHUTDOWN_DUAL:
        GetWorkHost().CloseDualSock();
        m_bDual = false;
        return true;
    default:
        return CQVBoardWorkBase::DoCommand(cmd, arg);
    }
}

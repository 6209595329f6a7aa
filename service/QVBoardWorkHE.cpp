#include "QVBoardWorkHE.h"

#include <algorithm>
#include <cmath>

#include "Clock.h"
#include "ConfigXML.h"
#include "MouseCtrlBase.h"

namespace {

constexpr uint8_t kReportId = 3;
constexpr uint8_t kDropMark = 0xA0;
constexpr uint8_t kTypeBase = 0x60;
constexpr int kBOffset = 16384;
constexpr int kFailedReadPauseUs = 1000;

// Acceptance thresholds: a (speed mode, plain), quality, jump of b.
constexpr double kSpeedA = 2200;
constexpr double kPlainA = 2048;
constexpr int kGoodQuality = 32;
constexpr int kBestQuality = 80;
constexpr double kGoodJump = 512;
constexpr double kBestJump = 1000;

// The board's angle offset (not quite pi/4).
constexpr double kAngle = 0.7853975;
const double kSinAngle = std::sin(kAngle);
const double kCosAngle = std::cos(kAngle);

// Drag weight of the new sample: 0.4 in the middle, 0.3 less at |b| = 9500, and no less than 0.1
// further out (a smaller or negative weight would leave the pointer behind the pen or push it
// away from it).
constexpr double kWeightMiddle = 0.4;
constexpr double kWeightSlope = 0.3 / 9500;
constexpr double kWeightFloor = 0.1;

// The previous report's b, for the whole process.
std::atomic<double> g_previousB{0};

}  // namespace

bool HeReportChecked(const uint8_t* r)
{
    return r[0] == kReportId && r[5] != kDropMark;
}

HeSample HeReportSample(const uint8_t* r)
{
    return HeSample{static_cast<double>(r[1] | (r[2] << 8)), static_cast<double>((r[3] | (r[4] << 8)) - kBOffset),
                    r[7]};
}

int HeReportType(const uint8_t* r)
{
    switch (static_cast<uint8_t>(r[6] - kTypeBase)) {
    case 0: return DATA_PEN_DOWN;
    case 1: return DATA_PEN_UP;
    case 5: return DATA_BACK_KEY;
    case 9: return DATA_FRONT_KEY;
    default: return DATA_OTHER;
    }
}

bool HeAccepts(const HeSample& s, double previousB, bool speedFirst)
{
    const double jump = std::fabs(s.b - previousB);
    return (speedFirst && s.a < kSpeedA) || (s.quality >= kGoodQuality && jump < kGoodJump) ||
           (s.quality >= kBestQuality && jump < kBestJump) || s.a < kPlainA;
}

void HeDevicePoint(double a, double b, double* x, double* y)
{
    // The polar form r sin t, r cos t with t = offset - arctan(b / a), written as the rotation it
    // is: defined for a = 0 too.
    *x = a * kSinAngle - b * kCosAngle;
    *y = a * kCosAngle + b * kSinAngle;
}

void HeWeights(double b, float* rc1, float* rc2)
{
    const double w = std::max(kWeightFloor, kWeightMiddle - kWeightSlope * std::fabs(b));
    *rc1 = static_cast<float>(w);
    *rc2 = static_cast<float>(1.0 - w);
}

CQVBoardWorkBase* CreateWorkHE(const BoardFamily& row)
{
    return new CQVBoardWorkHE(row);
}

void CQVBoardWorkHE::ResetPreviousB()
{
    g_previousB.store(0, std::memory_order_relaxed);
}

CQVBoardWorkHE::CQVBoardWorkHE(const BoardFamily& row)
    : CQVBoardWorkBase(row), m_rawA(0), m_rawB(0), m_bSpeedFirst(false)
{
}

bool CQVBoardWorkHE::CheckData()
{
    return m_pData && m_dataLen >= 8 && HeReportChecked(m_pData);
}

bool CQVBoardWorkHE::ParseData()
{
    const HeSample s = HeReportSample(m_pData);
    m_rawA = s.a;
    m_rawB = s.b;
    const double previous = g_previousB.exchange(s.b, std::memory_order_relaxed);
    if (!HeAccepts(s, previous, m_bSpeedFirst)) return false;
    double x, y;
    HeDevicePoint(s.a, s.b, &x, &y);
    m_devX = x;
    m_devY = y;
    return true;
}

int CQVBoardWorkHE::GetDataType()
{
    return HeReportType(m_pData);
}

void CQVBoardWorkHE::ProcessReport(bool handKeys)
{
    if (!CheckData()) return;
    if (ParseData()) {
        Dispatch(GetDataType(), handKeys);
    } else if (GetDataType() == DATA_PEN_UP) {
        OnPenUp();
    }
}

bool CQVBoardWorkHE::Init(CDeviceBase* device)
{
    int speedFirst = 0;
    {
        const wxScopedCharBuffer section = m_runType.utf8_str();
        CConfigXML cfg;
        cfg.Open(QV_CONFIG_FILE);
        cfg.QueryInt(section.data(), "Flag", "Is_SpeedFirst", &speedFirst, 0);
        cfg.Close();
    }
    m_bSpeedFirst = speedFirst != 0;
    // The framework's start, with the pen-button words.
    return CQVBoardWorkBase::Init(device);
}

int CQVBoardWorkHE::ReadData(uint8_t* buf, int len)
{
    const int got = CQVBoardWorkBase::ReadData(buf, len);
    if (got < 0) GetClock().SleepUs(kFailedReadPauseUs);
    return got;
}

void CQVBoardWorkHE::OnPenDown()
{
    ConvertDevicePoint();
    switch (m_mode) {
    case MODE_NORMAL: {
        float rc1, rc2;
        HeWeights(m_rawB, &rc1, &rc2);
        m_pMouse->SetWeights(rc1, rc2);
        if (!HitSideKey(DevXInt(), DevYInt(), 1)) PointerAction(MOUSE_PRESS);
        return;
    }
    case MODE_ORIENT:
    case MODE_SIDEKEY: CaptureSample(DevXInt(), DevYInt()); return;
    default: return;
    }
}

void CQVBoardWorkHE::OnPenUp()
{
    ReleaseTouch();
}

bool CQVBoardWorkHE::DoCommand(int cmd, int arg)
{
    if (cmd == CMD_SET_SPEED) {
        if (arg == 0 || arg == 1) m_bSpeedFirst = arg == 1;
        return true;
    }
    return CQVBoardWorkBase::DoCommand(cmd, arg);
}

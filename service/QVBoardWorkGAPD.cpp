/*
 * Decodes the two eight-byte report layouts of the GA and GAPD pen boards and handles their pen
 * and button events. GA reports take six bits from each coordinate byte; GAPD reports take seven
 * bits from each and count down from 0x4000, and their byte 0 says which of two pens wrote them.
 * CQVBoardWorkGA inherits every event handler from CQVBoardWorkGAPD and only swaps the decoding,
 * so both boards share one set of pen-tray key names. In dual mode the second pen drives the
 * remote pointer, and outside dual mode it acts as the first pen.
 */
#include "QVBoardWorkGAPD.h"

#include "MouseCtrlBase.h"
#include "WorkHost.h"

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

// Each coordinate ranges from 0 to 4095. For example, r[3] = 0x01 and r[4] = 0x02 give x = (1 <<
// 6) | 2 = 66.
void GaReportPoint(const uint8_t* r, double* x, double* y)
{
    *x = static_cast<double>(((r[3] & 0x3F) << 6) | (r[4] & 0x3F));
    *y = static_cast<double>(((r[5] & 0x3F) << 6) | (r[6] & 0x3F));
}

int GaReportType(const uint8_t* r)
{
    switch (r[2]) {
    case kGaPenDown: return DATA_PEN_DOWN;
    case kGaPenUp: return DATA_PEN_UP;
    case kFrontKey: return DATA_FRONT_KEY;
    case kBackKey: return DATA_BACK_KEY;
    default: return DATA_OTHER;
    }
}

// Each coordinate ranges from 1 to 16384. All-zero bytes give 16384, and 0x7F, 0x7F gives 16384 -
// 16256 - 127 = 1.
void GapdReportPoint(const uint8_t* r, double* x, double* y)
{
    *x = static_cast<double>(0x4000 - ((r[3] & 0x7F) << 7) - (r[4] & 0x7F));
    *y = static_cast<double>(0x4000 - ((r[5] & 0x7F) << 7) - (r[6] & 0x7F));
}

int GapdReportType(const uint8_t* r)
{
    switch (r[2]) {
    case kGapdPenDown:
        // A pen report whose byte 0 names neither pen falls through to DATA_OTHER, so it is not
        // dispatched as a pen event.
        if (r[0] == kFirstPen) return DATA_PEN_DOWN;
        if (r[0] == kSecondPen) return DATA_PEN2_DOWN;
        return DATA_OTHER;
    case kGapdPenUp:
        if (r[0] == kFirstPen) return DATA_PEN_UP;
        if (r[0] == kSecondPen) return DATA_PEN2_UP;
        return DATA_OTHER;
    case kFrontKey: return DATA_FRONT_KEY;
    case kBackKey: return DATA_BACK_KEY;
    default: return DATA_OTHER;
    }
}

CQVBoardWorkBase* CreateWorkGA(const BoardFamily& row)
{
    return new CQVBoardWorkGA(row);
}

CQVBoardWorkBase* CreateWorkGAPD(const BoardFamily& row)
{
    return new CQVBoardWorkGAPD(row);
}

CQVBoardWorkGAPD::CQVBoardWorkGAPD(const BoardFamily& row) : CQVBoardWorkBase(row)
{
    // Both code ranges map to the same fourteen names, so a key reported in either range fires the
    // same action.
    for (const auto& k : kKeys) {
        m_keyMap[k.code] = wxString::FromAscii(k.name);
        m_keyMap[k.second] = wxString::FromAscii(k.name);
    }
}

CQVBoardWorkGAPD::~CQVBoardWorkGAPD()
{
    // Closes the host's dual-mode socket when the handler goes away.
    m_context.Host().CloseDualSock();
}

bool CQVBoardWorkGAPD::ParseData()
{
    double x, y;
    // Every report's point is stored, whatever its type, and the parse never rejects one.
    GapdReportPoint(m_pData, &x, &y);
    m_devX = x;
    m_devY = y;
    return true;
}

int CQVBoardWorkGAPD::GetDataType()
{
    return GapdReportType(m_pData);
}

bool CQVBoardWorkGA::ParseData()
{
    double x, y;
    GaReportPoint(m_pData, &x, &y);
    m_devX = x;
    m_devY = y;
    return true;
}

int CQVBoardWorkGA::GetDataType()
{
    return GaReportType(m_pData);
}

void CQVBoardWorkGAPD::OnPenDown()
{
    switch (m_mode) {
    case MODE_NORMAL: SideKeyOrPress(); return;
    case MODE_ORIENT:
    case MODE_SIDEKEY: CaptureSample(DevXInt(), DevYInt()); return;
    default: return;
    }
}

void CQVBoardWorkGAPD::OnPenUp()
{
    ReleaseTouch();
    // The GA pen-up also moves the pointer to its own point; a GAPD pen-up only releases.
    if (m_pData[2] == kGaPenUp && m_mode == MODE_NORMAL) {
        ConvertDevicePoint();
        PointerAction(MOUSE_MOVE);
    }
}

void CQVBoardWorkGAPD::OnPen2Down()
{
    // Outside dual mode the second pen's down event takes the first pen's path, including
    // captures.
    if (!ReportMode().dual) {
        OnPenDown();
        return;
    }
    // No capture applies to the second pen.
    ConvertDevicePoint();
    // Checks the point against the side keys as pen 2. Only a miss presses the remote pointer, at
    // the converted screen point.
    if (!HitSideKey(DevXInt(), DevYInt(), 2)) PressPointer2(m_screenX, m_screenY);
}

void CQVBoardWorkGAPD::OnPen2Up()
{
    if (!ReportMode().dual) {
        OnPenUp();
        return;
    }
    // Releases the remote pointer at this pen-up's own converted point.
    ConvertDevicePoint();
    ReleasePointer2(m_screenX, m_screenY);
}

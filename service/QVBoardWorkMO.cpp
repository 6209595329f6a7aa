/*
 * Handles the single-pen pressure board MO: it decodes pen, size and key reports and keeps
 * threshold sets for its pens in m_detection. Init runs the base set-up first and then
 * LoadDriverSet, which reloads the thresholds and picks the local socket style; CMD_DRIVERSET
 * repeats that load later. Size reports reach the client as text while the live size display is
 * on, and otherwise become tool words or an eraser notice.
 */
#include "QVBoardWorkMO.h"

#include "MouseCtrlBase.h"
#include "WorkHost.h"

CQVBoardWorkBase* CreateWorkMO(const BoardFamily& row)
{
    return new CQVBoardWorkMO(row);
}

// Delegates with one threshold set for the single pen.
CQVBoardWorkMO::CQVBoardWorkMO(const BoardFamily& row) : CQVBoardWorkMO(row, 1)
{
}

CQVBoardWorkMO::CQVBoardWorkMO(const BoardFamily& row, int pens) : CQVBoardWorkBase(row), m_detection(pens)
{
    AddPressureKeys(m_keyMap, kPressureKeys);
}

bool CQVBoardWorkMO::ParseData()
{
    double x, y;
    PressureReportPoint(m_pData, &x, &y);
    m_devX = x;
    m_devY = y;
    return true;
}

int CQVBoardWorkMO::GetDataType()
{
    return PressureReportType(m_pData);
}

bool CQVBoardWorkMO::Init(CDeviceBase* device)
{
    if (!CQVBoardWorkBase::Init(device)) return false;
    return LoadDriverSet();
}

bool CQVBoardWorkMO::LoadDriverSet()
{
    m_detection.Load(m_family->TypeName());
    // The gesture style is used only when pen 0's gesture setting is exactly 1 and the family has
    // a non-negative gestureStyle. A family with gestureStyle -1 always gets its plain style.
    const bool gesture = m_detection.Pen(0).gesture == 1 && m_family->gestureStyle >= 0;
    m_context.Host().SetLocalSockStyle(gesture ? m_family->gestureStyle : m_family->style);
    return true;
}

bool CQVBoardWorkMO::DoCommand(int cmd, int arg)
{
    switch (cmd) {
    case CMD_DRIVERSET: return LoadDriverSet();
    case CMD_SHOW_DATA: return m_detection.SetShowSize(arg);
    default: return CQVBoardWorkBase::DoCommand(cmd, arg);
    }
}

void CQVBoardWorkMO::OnPenDown()
{
    switch (m_mode) {
    case MODE_NORMAL: SideKeyOrPress(); return;
    case MODE_ORIENT:
    case MODE_SIDEKEY: CaptureSample(DevXInt(), DevYInt()); return;
    default: return;
    }
}

void CQVBoardWorkMO::OnPenUp()
{
    // Released where the stroke last was: the pen-up's own point is not converted.
    ReleaseTouch();
}

void CQVBoardWorkMO::OnSizeReport()
{
    // The 8-bit size of the report, always for pen 0.
    SizeReport(PressureSize8(m_pData), 0);
}

void CQVBoardWorkMO::SizeReport(int size, int pen)
{
    // Size reports are ignored during orientation or side-key captures.
    if (m_mode != MODE_NORMAL) return;
    if (m_detection.ShowSize()) {
        char text[4];
        SizeNoticeText(size, text);
        m_context.Host().SendToClient(text);
        return;
    }
    const ToolClass tool = ClassifySize(size, m_detection.Pen(pen));
    if (tool == TOOL_ERASER) {
        Eraser();
    } else if (const char* word = ToolWord(tool)) {
        m_context.Host().SendToLocalSock(word, 4);
    }
}

void CQVBoardWorkMO::Eraser()
{
    // Once the application has answered, a stream of eraser sizes must not start one launcher per
    // report.
    if (!m_context.AppConnected()) m_context.Host().PostAppEvent(APP_RUN_BOARD_SOFTWARE);
    m_context.Host().SendToLocalSock("earh", 4);
}

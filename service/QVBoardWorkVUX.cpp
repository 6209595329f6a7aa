/*
 * Runs VUX reports through the two-touch core. In normal mode, a tray-key code in byte 1 becomes a
 * word sent to the side-key process, and that report goes no further. Flag@bKeyPen sets what the
 * fourth key means; it is read at Init and read again on the side-key enable command.
 */
#include "QVBoardWorkVUX.h"

#include <cstdio>

#include "ConfigXML.h"
#include "SidekeyProcess.h"

namespace {

const TwoTouchTraits kVuxTraits = {5, 5, true, false};

}  // namespace

const char* VuxTrayWord(uint8_t code, bool keyPenIsEraser)
{
    switch (code) {
    case 0x0A: return "bpen";
    case 0x0B: return "rpen";
    case 0x0C: return "gpen";
    case 0x0D: return keyPenIsEraser ? "eare" : "lpen";
    default: return nullptr;
    }
}

CQVBoardWorkBase* CreateWorkVUX(const BoardFamily& row)
{
    return new CQVBoardWorkVUX(row);
}

CQVBoardWorkVUX::CQVBoardWorkVUX(const BoardFamily& row) : CQVBoardWorkTwoTouch(row, kVuxTraits), m_bKeyPen(0) {}

void CQVBoardWorkVUX::ReadKeyPen()
{
    // The section is the run type, so each board type keeps its own bKeyPen.
    const wxScopedCharBuffer section = m_runType.utf8_str();
    int keyPen = 0;
    CConfigXML cfg;
    cfg.Open(QV_CONFIG_FILE);
    // A missing key leaves 0, which makes key 0x0D the fourth pen.
    cfg.QueryInt(section.data(), "Flag", "bKeyPen", &keyPen, 0);
    cfg.Close();
    m_bKeyPen = keyPen;
}

bool CQVBoardWorkVUX::Init(CDeviceBase* device)
{
    LoadDriverSet();  // never fails: a file that does not load leaves the thresholds 0
    // Flag@bKeyPen is read whether or not the base set-up succeeded, and that result is still
    // returned.
    const bool ok = CQVBoardWorkBase::Init(device);
    ReadKeyPen();
    return ok;
}

bool CQVBoardWorkVUX::DoCommand(int cmd, int arg)
{
    if (cmd != CMD_SIDEKEY_ENABLE) return CQVBoardWorkTwoTouch::DoCommand(cmd, arg);
    std::printf("before bKeyPen=%d\n", static_cast<int>(m_bKeyPen));
    // The side-key process reloads its enable state before the flag is read again.
    if (m_pSidekey) m_pSidekey->ReloadEnable();
    ReadKeyPen();
    std::printf("bKeyPen=%d\n", static_cast<int>(m_bKeyPen));
    return true;
}

void CQVBoardWorkVUX::ProcessReport(bool)
{
    if (!CheckData() || !ParseData()) return;
    if (m_mode == MODE_NORMAL) {
        // Only normal mode checks tray keys. In the capture modes a report with a tray byte still
        // reaches DispatchParsed. For example, byte 1 = 0x0D with bKeyPen = 1 sends "eare".
        if (const char* word = VuxTrayWord(m_pData[1], m_bKeyPen != 0)) {
            if (m_pSidekey) m_pSidekey->SendAction(wxString::FromAscii(word), true);
            return;
        }
    }
    DispatchParsed();
}

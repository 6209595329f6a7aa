/*
 * Decodes the pressure boards' reports, fills key maps from the tray tables, classifies touch
 * sizes and holds each pen's thresholds. CToolDetection::Load reads the file outside the lock and
 * publishes all pens under it, so Pen always returns a complete set.
 */
#include "PressureReport.h"

#include <cstdio>

#include "ConfigXML.h"
#include "WorkTypes.h"

namespace {

// DriverSet attributes of each pen, in the order read.
const char* const kAttributes[CToolDetection::MAX_PENS][3] = {
    {"VALUE1_T", "VALUE2_T", "GESTURE_T"},
    {"VALUE1_S", "VALUE2_S", "GESTURE_S"},
};

}  // namespace

const PressureKey kPressureKeys[PRESSURE_KEY_COUNT] = {
    {0xA9, "anew"}, {0xAA, "save"}, {0xAB, "prev"}, {0xAC, "next"}, {0xC1, "mous"},
    {0xC6, "bpen"}, {0xC5, "rpen"}, {0xC4, "lpen"}, {0xC3, "gpen"}, {0xC2, "eare"},
    {0xAD, "cust"}, {0xAE, "cusp"}, {0xA2, "orient"}, {0xA1, "board"},
};

const PressureKey kPressureKeys2[PRESSURE_KEY_COUNT] = {
    {0xB9, "anew"}, {0xBA, "save"}, {0xBB, "prev"}, {0xBC, "next"}, {0xE1, "mous"},
    {0xE6, "bpen"}, {0xE5, "rpen"}, {0xE4, "lpen"}, {0xE3, "gpen"}, {0xE2, "eare"},
    {0xBD, "cust"}, {0xBE, "cusp"}, {0xB2, "orient"}, {0xB1, "board"},
};

// Example: r[3] 0x01 and r[4] 0x02 give y = (1 << 6) | 2 = 66; the top two bits of each byte are
// ignored.
void PressureReportPoint(const uint8_t* r, double* x, double* y)
{
    *y = static_cast<double>(((r[3] & 0x3F) << 6) | (r[4] & 0x3F));
    *x = static_cast<double>(((r[5] & 0x3F) << 6) | (r[6] & 0x3F));
}

int PressureReportType(const uint8_t* r)
{
    switch (r[2]) {
    case PRESSURE_PEN_DOWN: return DATA_PEN_DOWN;
    case PRESSURE_PEN_UP: return DATA_PEN_UP;
    case PRESSURE_SIZE: return DATA_SIZE;
    default: return DATA_OTHER;
    }
}

int PressureSize8(const uint8_t* r)
{
    return r[4];
}

int PressureSize16(const uint8_t* r)
{
    // Example: r[4] 1 and r[5] 44 give 256 + 44 = 300.
    return (r[4] << 8) | r[5];
}

void AddPressureKeys(std::map<uint8_t, wxString>& keyMap, const PressureKey (&keys)[PRESSURE_KEY_COUNT])
{
    // A code already in the map takes the table's name, replacing the earlier one.
    for (const PressureKey& k : keys) keyMap[k.code] = wxString::FromAscii(k.name);
}

ToolClass ClassifySize(int size, const ToolThresholds& t)
{
    // Detection off wins over any size. Example with value1 10 and value2 50: 10 is an eraser, 30
    // a finger, 51 a pen.
    if (t.gesture == 0) return TOOL_NONE;
    if (size <= t.value1) return TOOL_ERASER;
    if (size > t.value2) return TOOL_PEN;
    return TOOL_FINGER;
}

const char* ToolWord(ToolClass c)
{
    switch (c) {
    case TOOL_ERASER: return "earh";
    case TOOL_FINGER: return "moue";
    case TOOL_PEN: return "pend";
    default: return nullptr;
    }
}

void SizeNoticeText(int size, char (&text)[4])
{
    // Clamping keeps the text to three digits, which with the terminator fill the four bytes.
    if (size < 0) size = 0;
    if (size > 999) size = 999;
    std::snprintf(text, sizeof text, "%i", size);
}

// The pen count is clamped to 1..2, so 0 gives 1 and 5 gives 2, and Load never reads past the
// attribute table.
CToolDetection::CToolDetection(int pens)
    : m_pens(pens < 1 ? 1 : pens > MAX_PENS ? MAX_PENS : pens), m_pen(), m_bShowPressure(false)
{
}

void CToolDetection::Load(const char* section)
{
    ToolThresholds values[MAX_PENS];
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int p = 0; p < MAX_PENS; ++p) values[p] = m_pen[p];
    }
    // Read into the copies, so that no report sees a half-loaded set.
    CConfigXML cfg;
    cfg.Open(QV_CONFIG_FILE);
    // Only the first m_pens pens are read and published; the others stay as they were.
    for (int p = 0; p < m_pens; ++p) {
        cfg.QueryInt(section, "DriverSet", kAttributes[p][0], &values[p].value1, 0);
        cfg.QueryInt(section, "DriverSet", kAttributes[p][1], &values[p].value2, 0);
        cfg.QueryInt(section, "DriverSet", kAttributes[p][2], &values[p].gesture, 0);
    }
    cfg.Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int p = 0; p < m_pens; ++p) m_pen[p] = values[p];
}

ToolThresholds CToolDetection::Pen(int pen) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any pen other than 1 reads pen 0.
    return m_pen[pen == 1 ? 1 : 0];
}

bool CToolDetection::SetShowSize(int arg)
{
    if (arg != 0 && arg != 1) return false;
    // Relaxed order is enough for a flag that guards no other data.
    m_bShowPressure.store(arg == 1, std::memory_order_relaxed);
    return true;
}

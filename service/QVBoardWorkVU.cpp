/*
 * Handles the VU board's 16-byte frames: every report and every frame written ends in the XOR of
 * its first 15 bytes, and byte 2 marks a touch (high nibble 0xB), a lift (0xAA) or a handshake
 * reply. Init loads the driver settings and runs DataHeadCheck, which drops stale input, queries
 * the board until it acknowledges, answers its size exchange through VuSizeAnswer and posts the
 * not-touch event when it closes. In normal mode VuReportTouch decodes each touch report into a
 * size and a point whose low byte is a fraction. OnPenDown presses by type: 0xB1 runs tool
 * detection and the size measurement, 0xB2 presses only from its second counted report, and other
 * touch types press at once. OnPenUp releases and resets the per-touch state that these read.
 */
#include "QVBoardWorkVU.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Clock.h"
#include "ConfigXML.h"
#include "MouseCtrlBase.h"
#include "WorkHost.h"

namespace {

// Every report, reply and written frame has this length; CheckVuUnit refuses a unit of any other
// length.
constexpr int kFrameLength = 16;

// Type bytes (byte 2) of reports and replies.
constexpr uint8_t kTouchFirst = 0xB1;   // pen down: tool detection, measurement, size display
constexpr uint8_t kTouchSecond = 0xB2;  // pen down: first of a run skipped
constexpr uint8_t kPenUp = 0xAA;
constexpr uint8_t kReplyQuery = 0xF8;   // byte 3 '5': query taken; ';': size taken
constexpr uint8_t kReplyAgain = 0xC0;   // query again
constexpr uint8_t kReplyDone = 0xCF;    // handshake over
constexpr uint8_t kReplySize = 0xD0;    // byte 3 '[': size code in byte 4; 'W': answer a size frame

// Frame type bytes the handler writes.
constexpr uint8_t kWakeType = 0x40;
constexpr uint8_t kAckType = 0xEB;
constexpr uint8_t kSizeType = 0xF5;
constexpr uint8_t kGestureOnType = 0xAB;
constexpr uint8_t kGestureOffType = 0xAC;

// Handshake timing, in milliseconds.
constexpr int kBeforeHandshakeMs = 1000;
constexpr int kFlushLimitMs = 2000;
constexpr int kAfterWakeMs = 100;
constexpr int kHandshakeStepMs = 1;
constexpr int kHandshakeLimitMs = 10000;
constexpr int kAfterHandshakeMs = 2000;
constexpr int kFrameWrites = 3;

// A frame the handler writes: EE CC, the type, the two parameters, zeros, the XOR of bytes 0-14.
struct Frame {
    uint8_t bytes[kFrameLength];
};
constexpr Frame MakeFrame(uint8_t type, uint8_t p = 0, uint8_t q = 0)
{
    // Bytes 5-15 start at zero, so the loop's XOR into byte 15 leaves exactly the checksum that
    // CheckVuReport tests.
    Frame f{{0xEE, 0xCC, type, p, q}};
    for (int i = 0; i < kFrameLength - 1; ++i) f.bytes[kFrameLength - 1] ^= f.bytes[i];
    return f;
}
constexpr Frame kWakeFrame = MakeFrame(kWakeType);
constexpr Frame kAckFrame = MakeFrame(kAckType);
constexpr Frame kGestureOnFrame = MakeFrame(kGestureOnType);
constexpr Frame kGestureOffFrame = MakeFrame(kGestureOffType);

// A big-endian 16-bit value from bytes i and i+1: bytes 0x01 0x2C give 300.
uint16_t Word(const uint8_t* r, int i)
{
    return static_cast<uint16_t>((r[i] << 8) | r[i + 1]);
}

// The fraction of an edge pair from its weights: 255 wA / (wA + wB), 0 without weight.
int Fraction(int wA, int wB)
{
    if (wA + wB == 0) return 0;
    // Example: weights 1 and 3 give 255 * 1 / 4 = 63.75, truncated to 63.
    return static_cast<int>(255.0 * wA / (wA + wB));
}

// The integer part of the square root of n.
int64_t IntSqrt(int64_t n)
{
    // The double root can round either way for large n; the two loops step it to the largest r
    // with r*r <= n.
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

bool IsBoardType(uint8_t type)
{
    return (type & 0xF0) == 0xB0 || type == kPenUp || type == kReplyQuery || type == kReplyAgain ||
           type == kReplyDone || type == kReplySize;
}

}  // namespace

// Rows of code, p and q for VuSizeAnswer; code 20 has two rows, which the answer walks in order.
const VuSizeRow g_sizeTable[10] = {{11, 6, 5},  {12, 7, 5},  {13, 8, 5},  {14, 8, 6},  {17, 10, 7},
                                   {18, 10, 8}, {20, 13, 7}, {20, 12, 8}, {22, 14, 8}, {24, 15, 9}};

// Shared by every VU handler, not kept per instance: PressAfterFirst counts 0xB2 reports here.
std::atomic<int> CQVBoardWorkVU::s_b2Count{0};

VuTouch VuReportTouch(const uint8_t* r)
{
    // Two edge pairs, each a big-endian start, its weight, a big-endian end and its weight: bytes
    // 3-8 for x, bytes 9-14 for y.
    const int l1 = Word(r, 3), wA = r[5], r1 = Word(r, 6), wB = r[8];
    const int l2 = Word(r, 9), wC = r[11], r2 = Word(r, 12), wD = r[14];
    const int dx = r1 - l1, dy = r2 - l2;
    VuTouch t;
    // Both edges may lie 65535 apart: the sum of the squares needs more than an int.
    t.size = static_cast<int>(IntSqrt(int64_t(dx) * dx + int64_t(dy) * dy));
    const int tx = Fraction(wA, wB), ty = Fraction(wC, wD);
    const int adx = std::abs(dx), ady = std::abs(dy);
    // The integer part is the start plus half the span modulo 256. Worked: l1 10, r1 14 and
    // weights 1 and 3 give adx 4 (even) and tx 63 < 128, so fx is 189 and ix is 10 + 2 - 1 = 11,
    // which makes x = 3005. With r1 13 the span is odd, so ix is 11 and fx is tx itself.
    int ix = l1 + (adx / 2) % 256;
    int fx;
    if (adx % 2 == 1) {
        fx = tx;
    } else if (adx == 0) {
        fx = 0;
    } else if (tx >= 128) {
        fx = tx - 126;
    } else {
        fx = tx + 126;
        ix -= 1;
    }
    t.x = ix * 256 + fx;
    // y always takes the plain fraction ty, with no adjustment for an even span.
    t.y = (l2 + (ady / 2) % 256) * 256 + ty;
    return t;
}

int VuReportType(const uint8_t* r)
{
    if ((r[2] & 0xF0) == 0xB0) return DATA_PEN_DOWN;
    if (r[2] == kPenUp) return DATA_PEN_UP;
    return DATA_OTHER;
}

bool CheckVuReport(const uint8_t* r)
{
    uint8_t x = 0;
    for (int i = 0; i < kFrameLength - 1; ++i) x ^= r[i];
    return x == r[kFrameLength - 1];
}

bool CheckVuUnit(const uint8_t* unit, int length)
{
    // The unit test handed to the framework through GetReportFrame: a null unit or a length other
    // than 16 fails before any byte is read.
    return unit && length == kFrameLength && IsBoardType(unit[2]) && CheckVuReport(unit);
}

// Fills bytes 3-4 of the size frame for the board's code k and its last answer r4, r5, and returns
// true when the frame is to be sent. Code 19 always gets the fixed answer 12, 7.
bool VuSizeAnswer(int k, uint8_t r4, uint8_t r5, bool sizeSent, uint8_t* frame)
{
    if (k == 19) {
        frame[3] = 12;
        frame[4] = 7;
        return true;
    }
    for (const VuSizeRow& row : g_sizeTable) {
        if (row.code != k) continue;
        const uint8_t p = row.p, q = row.q;
        frame[3] = p;
        frame[4] = q;
        // Worked: k 20, r4 13 and r5 20 match the first row on p, so bytes 3-4 become 0x8D and
        // 0x87. With r4 12 and r5 8, the first row matches neither p nor k and the second matches
        // p but not r5, so the walk ends with 0x8C and 8 and returns sizeSent.
        if (r4 == 0 && r5 == 0) return true;
        if (r4 == p) {
            frame[3] = static_cast<uint8_t>(p + 0x80);
            if (r5 == 0) return true;
            if (r5 == k) {
                frame[4] = static_cast<uint8_t>(q + 0x80);
                return true;
            }
            continue;
        }
        if (r4 == k) {
            frame[3] = static_cast<uint8_t>(q + 0x80);
            return true;
        }
    }
    // No row answered: the last size frame goes again, as the walk left it.
    return sizeSent;
}

void VuSizeNotice(int value, char text[4])
{
    // Clamped to 0-999 so that three digits and the terminator fit the four bytes: -5 gives 0 and
    // 1500 gives 999.
    std::snprintf(text, 4, "%i", std::min(std::max(value, 0), 999));
}

CQVBoardWorkBase* CreateWorkVU(const BoardFamily& row)
{
    return new CQVBoardWorkVU(row);
}

CQVBoardWorkVU::CQVBoardWorkVU(const BoardFamily& row)
    : CQVBoardWorkBase(row), m_value1(0), m_value2(0), m_bGesture(0), m_bShowPressure(false), m_iSize(0),
      m_bFirstSample(true), m_bB2Started(false), m_iAutoLevel(0), m_iAutoMin(0), m_iAutoMax(0), m_iAutoCount(0),
      m_iAutoSamples{}, m_pInitStop(nullptr), m_bSettingUp(false)
{
}

CQVBoardWorkVU::~CQVBoardWorkVU() = default;

bool CQVBoardWorkVU::ParseData()
{
    // Runs after CheckData, so all 16 bytes are present; the size and the device point are kept
    // for the press and for the measurement.
    const VuTouch t = VuReportTouch(m_pData);
    m_iSize = t.size;
    m_devX = t.x;
    m_devY = t.y;
    return true;
}

bool CQVBoardWorkVU::CheckData()
{
    return m_pData && m_dataLen >= kFrameLength && CheckVuReport(m_pData);
}

int CQVBoardWorkVU::GetDataType()
{
    return VuReportType(m_pData);
}

ReportFrame CQVBoardWorkVU::GetReportFrame() const
{
    return ReportFrame{kFrameLength, &CheckVuUnit};
}

bool CQVBoardWorkVU::ShouldStop()
{
    // The init flag is set only while Init runs, so a device abort also ends the handshake's waits
    // and reads.
    return CQVBoardWorkBase::ShouldStop() || (m_pInitStop && m_pInitStop->load());
}

bool CQVBoardWorkVU::Init(CDeviceBase* device)
{
    // The handshake runs on the notifier's thread: a shut-down of the notifier ends it.
    m_pInitStop = device ? device->AbortFlag() : nullptr;
    bool ok = CQVBoardWorkBase::Init(device);
    if (ok) {
        LoadDriverSet();
        // Set only for the handshake that Init runs: BoardGone is tested then, not for a handshake
        // asked for by CMD_DATA_HEAD_CHECK.
        m_bSettingUp = true;
        ok = DataHeadCheck();
        m_bSettingUp = false;
    }
    m_pInitStop = nullptr;
    return ok;
}

int CQVBoardWorkVU::WriteFrame(const uint8_t* frame)
{
    // Up to three tries; the last write's result is returned, so a caller compares it with 16.
    int result = -1;
    for (int i = 0; i < kFrameWrites; ++i) {
        result = WriteData(frame, kFrameLength);
        if (result == kFrameLength) break;
    }
    return result;
}

bool CQVBoardWorkVU::LoadDriverSet()
{
    const wxScopedCharBuffer section = m_runType.utf8_str();
    int value1 = m_value1, value2 = m_value2, gesture = m_bGesture;
    {
        CConfigXML cfg;
        cfg.Open(QV_CONFIG_FILE);
        cfg.QueryInt(section.data(), "DriverSet", "VALUE1_T", &value1, 0);
        cfg.QueryInt(section.data(), "DriverSet", "VALUE2_T", &value2, 0);
        cfg.QueryInt(section.data(), "DriverSet", "GESTURE_T", &gesture, 0);
        cfg.Close();
    }
    // The values are stored relaxed, after the file is closed; DetectTool reads them without the
    // lock.
    m_value1.store(value1, std::memory_order_relaxed);
    m_value2.store(value2, std::memory_order_relaxed);
    m_bGesture.store(gesture, std::memory_order_relaxed);
    // The board is told the gesture setting on every load: 1 turns it on, and any other value
    // turns it off.
    WriteFrame(gesture == 1 ? kGestureOnFrame.bytes : kGestureOffFrame.bytes);
    std::printf("VALUE1=%d VALUE2=%d m_bGesture=%d\n", value1, value2, gesture);
    return true;
}

bool CQVBoardWorkVU::CloseHandshake(bool result)
{
    // Only a gesture setting of 1 is sent again here; with gesture off, no frame is written.
    if (m_bGesture == 1) WriteFrame(kGestureOnFrame.bytes);
    if (!SleepUnlessStopped(kAfterHandshakeMs)) return false;
    // A board unplugged while it is set up is not worked: nothing more is started for it.
    if (m_bSettingUp && BoardGone()) return false;
    m_context.Host().PostAppEvent(APP_RUN_NOT_TOUCH);
    return result;
}

bool CQVBoardWorkVU::DataHeadCheck()
{
    // A handshake that ends early (a stop, or a read that fails: the board is gone or going)
    // returns false and starts nothing more.
    if (!m_pData || m_dataLen < kFrameLength) return false;
    CClock& clock = GetClock();
    // Nothing is started for a board unplugged while it is set up.
    if (m_bSettingUp && BoardGone()) return false;
    m_context.Host().PostAppEvent(APP_RUN_NOT_TOUCH);
    if (!SleepUnlessStopped(kBeforeHandshakeMs)) return false;

    // What the board sent before is dropped; a board that never stops sending is not waited for.
    const int64_t flushStart = clock.NowMs();
    for (;;) {
        if (ShouldStop()) return false;
        std::memset(m_pData, 0, m_dataLen);
        const int n = ReadData(m_pData, m_dataLen);
        if (n < 0) return false;
        // A short read means the input is drained; the 2 s limit ends the flush even for a board
        // that keeps sending full frames.
        if (n != m_dataLen || clock.NowMs() - flushStart >= kFlushLimitMs) break;
    }

    if (m_pDev->Info().kind == DEVICE_KIND_HID) {
        // Only a HID device is woken, and a failed wake ends the handshake without the closing
        // steps.
        if (WriteFrame(kWakeFrame.bytes) != kFrameLength) return false;
        if (!SleepUnlessStopped(kAfterWakeMs)) return false;
    }

    // Bytes 3-4 and the checksum are filled per answer; bytes 5-14 stay zero.
    uint8_t sizeFrame[kFrameLength] = {0xEE, 0xCC, kSizeType};
    bool queryAcked = false, sizeSent = false;
    int emptyReads = 0, sizeCode = 0;
    // Set at the first query and never reset, so the 10 s limit counts from that query even across
    // re-queries.
    int64_t firstQuery = -1;
    for (;;) {
        if (!SleepUnlessStopped(kHandshakeStepMs)) return false;
        if (firstQuery >= 0 && clock.NowMs() - firstQuery >= kHandshakeLimitMs) {
            // The board took the query but never closed: it is worked as it is.
            std::printf("DataHeadCheck(): no closing reply in %d s\n", kHandshakeLimitMs / 1000);
            return CloseHandshake(true);
        }
        if (!queryAcked) {
            if (firstQuery < 0) firstQuery = clock.NowMs();
            if (SendStartCommand() != kFrameLength) return CloseHandshake(false);
        }
        std::memset(m_pData, 0, kFrameLength);
        const int n = ReadData(m_pData, m_dataLen);
        for (int i = 0; i < m_dataLen; ++i) std::printf("%02X ", m_pData[i]);
        std::printf("\n");
        if (n < 0) return false;
        if (n == 0) {
            // Every third consecutive empty read drops the acknowledgement, so the query is sent
            // again; a full read resets the count, and a short one leaves it.
            if (++emptyReads % 3 == 0) {
                std::printf("ggggggggg...\n");
                queryAcked = false;
            }
            continue;
        }
        if (n != m_dataLen) continue;
        emptyReads = 0;
        const bool ok = CheckData();
        std::printf("DataHeadCheck():....%d\n", ok ? 1 : 0);
        if (!ok) continue;
        const uint8_t what = m_pData[3];
        switch (m_pData[2]) {
        case kReplyQuery:
            // The acknowledgement is written only once per query; a failed write leaves the query
            // to be sent again.
            if (what == '5' && !queryAcked) {
                if (WriteData(kAckFrame.bytes, kFrameLength) == kFrameLength) queryAcked = true;
            } else if (what == ';') {
                return CloseHandshake(true);
            }
            break;
        case kReplyAgain: queryAcked = false; break;
        case kReplyDone: return CloseHandshake(true);
        case kReplySize:
            if (what == '[') {
                sizeCode = m_pData[4];
            } else if (what == 'W' && sizeCode != 0 &&
                       VuSizeAnswer(sizeCode, m_pData[4], m_pData[5], sizeSent, sizeFrame)) {
                // The checksum is recomputed because VuSizeAnswer changed bytes 3-4.
                sizeFrame[kFrameLength - 1] = 0;
                for (int i = 0; i < kFrameLength - 1; ++i) sizeFrame[kFrameLength - 1] ^= sizeFrame[i];
                WriteData(sizeFrame, kFrameLength);
                sizeSent = true;
            }
            break;
        default: break;
        }
    }
}

int CQVBoardWorkVU::AutoLevel()
{
    std::lock_guard<std::mutex> lock(m_autoMutex);
    return m_iAutoLevel;
}

bool CQVBoardWorkVU::DoCommand(int cmd, int arg)
{
    switch (cmd) {
    case CMD_DRIVERSET: return LoadDriverSet();
    case CMD_SHOW_DATA:
        if (arg != 0 && arg != 1) return false;
        m_bShowPressure.store(arg == 1, std::memory_order_relaxed);
        return true;
    case CMD_AUTO_SIZE: {
        // The size window of each level.
        static const int kWindows[4][2] = {{0, 0}, {0, 10}, {3, 20}, {10, 80}};
        if (arg < 0 || arg > 3) return false;
        std::lock_guard<std::mutex> lock(m_autoMutex);
        m_iAutoLevel = arg;
        m_iAutoMin = kWindows[arg][0];
        m_iAutoMax = kWindows[arg][1];
        // A new level starts its measurement with no samples.
        m_iAutoCount = 0;
        return true;
    }
    case CMD_DATA_HEAD_CHECK: return DataHeadCheck();
    default: return CQVBoardWorkBase::DoCommand(cmd, arg);
    }
}

void CQVBoardWorkVU::PressFiltered()
{
    PointerAction(MOUSE_PRESS);
}

void CQVBoardWorkVU::PressAfterFirst()
{
    // Inside a run, each 0xB2 report presses and zeroes the shared count.
    if (m_bB2Started) {
        s_b2Count.store(0, std::memory_order_relaxed);
        PressFiltered();
        return;
    }
    // Outside a run the count rises, capped at INT_MAX. A count of 1 or less skips the press, so
    // with the count at 0 the first 0xB2 of a touch is dropped and the second starts the run.
    int count = s_b2Count.load(std::memory_order_relaxed);
    if (count < INT_MAX) ++count;
    s_b2Count.store(count, std::memory_order_relaxed);
    if (count <= 1) return;
    m_bB2Started = true;
    PressFiltered();
}

void CQVBoardWorkVU::DetectTool()
{
    // A soft key hit at the device point takes the report: there is no measurement, no notice and
    // no press.
    if (HitSideKey(DevXInt(), DevYInt(), 1)) return;

    bool measuring;
    bool measured = false;
    char notice[4];
    {
        std::lock_guard<std::mutex> lock(m_autoMutex);
        measuring = m_iAutoLevel != 0;
        if (measuring) {
            // Only sizes inside the level's window are kept. The first report after kAutoSamples
            // sizes are kept averages them, sends the result and turns measuring off, without
            // adding a sample of its own.
            if (m_iAutoCount < kAutoSamples) {
                if (m_iSize >= m_iAutoMin && m_iSize <= m_iAutoMax) m_iAutoSamples[m_iAutoCount++] = m_iSize;
            } else {
                int sum = 0;
                for (int s : m_iAutoSamples) sum += s;
                VuSizeNotice(sum / kAutoSamples, notice);
                measured = true;
                m_iAutoLevel = 0;
                m_iAutoCount = 0;
            }
        }
    }
    if (measured) m_context.Host().SendToClient(notice);

    // The tool notice comes only on the first report of a touch and never while measuring,
    // including the report that finished a measurement.
    if (!measuring && m_bFirstSample) {
        if (m_bShowPressure.load(std::memory_order_relaxed)) {
            VuSizeNotice(m_iSize, notice);
            m_context.Host().SendToClient(notice);
        } else if (m_bGesture.load(std::memory_order_relaxed) != 0) {
            // Worked: size 20 gives 100; with VALUE1 at 80 and VALUE2 at 150, 100 is neither at
            // most 80 nor above 150, so moue is sent.
            const int v = 5 * m_iSize;
            if (v <= m_value1.load(std::memory_order_relaxed)) {
                m_context.Host().SendToLocalSock("pend", 4);
            } else if (v > m_value2.load(std::memory_order_relaxed)) {
                m_context.Host().PostAppEvent(APP_RUN_BOARD_SOFTWARE);
                m_context.Host().SendToLocalSock("earh", 4);
            } else {
                m_context.Host().SendToLocalSock("moue", 4);
            }
        }
    }
    PressFiltered();
}

void CQVBoardWorkVU::OnPenDown()
{
    const uint8_t type = m_pData[2];
    switch (m_mode) {
    case MODE_ORIENT:
    case MODE_SIDEKEY:
        // During a capture only 0xB1 reports are samples, taken in device coordinates; 0xB2 and
        // other touch types are ignored.
        if (type == kTouchFirst) CaptureSample(DevXInt(), DevYInt());
        break;
    case MODE_NORMAL:
        ConvertDevicePoint();
        if (type == kTouchFirst) {
            DetectTool();
            m_bB2Started = false;
        } else if (type == kTouchSecond) {
            PressAfterFirst();
        } else {
            // Other touch types press at once and also end a 0xB2 run.
            PressFiltered();
            m_bB2Started = false;
        }
        break;
    default: break;
    }
    // Cleared in every mode, so the later reports of a touch give no tool notice until OnPenUp
    // sets it again.
    m_bFirstSample = false;
}

void CQVBoardWorkVU::OnPenUp()
{
    ReleaseTouch();
    m_bB2Started = false;
    m_bFirstSample = true;
    std::lock_guard<std::mutex> lock(m_autoMutex);
    // A lift drops the samples of a partial measurement but keeps its level, so the next touch
    // measures from no samples.
    m_iAutoCount = 0;
}

// Board identification and the HID and serial devices, against a fake HID and bridge library
// (defined below, it takes the place of the real one in this program): what each device hands
// the library and what it makes of the library's answers.
#include <gtest/gtest.h>

#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Cp210xHid.h"
#include "DeviceBase.h"
#include "DeviceCam.h"
#include "DeviceCom.h"
#include "DeviceHid.h"

using Bytes = std::vector<uint8_t>;

namespace {

// What the fake library was asked and what it answers.
struct FakeLibrary {
    int opens = 0;
    int closes = 0;
    // When set, both hid_open and cp210x_open return nullptr, so a test can drive each device's
    // failed Open.
    bool openFails = false;
    unsigned short openVid = 0, openPid = 0;
    // Stays -1 unless cp210x_open was called, since hid_open takes no index.
    int openIndex = -1;
    // hid_read_timeout / cp210x_read: bytes placed and the result.
    Bytes readBytes;
    // Returned as is, whatever readBytes holds, so a test can report more or fewer bytes than it
    // placed, or an error.
    int readResult = 0;
    // Length and time-out of the latest read. cp210x_read in its unstreamed mode always passes 500
    // here.
    size_t readAsked = 0;
    int readTimeout = 0;
    // hid_write / cp210x_write.
    Bytes written;
    // Returned by every write whatever its length. For example, 18 for a 16-byte HID write that
    // carries two header bytes.
    int writeResult = 0;
    int writes = 0;
    // The bridge's line.
    int ifc = -1;
    // Handed out by cp210x_get_termios. setFlags and setBaud keep what cp210x_set_termios was
    // given.
    uint32_t reportedFlags = 0;
    uint32_t setFlags = 0;
    unsigned int setBaud = 0;
    // The bridge as a byte stream instead (when streamed): bytes as they arrive, and the pauses
    // that end a read at its time-out (the marker -1).
    bool streamed = false;
    // Non-negative entries are bytes. A negative entry is taken off the stream and ends that one
    // read, so the next read starts after it.
    std::deque<int> stream;
    int streamReads = 0;
    // When true, every streamed read fills the whole buffer with zeros and returns its full
    // length, so the line never runs dry.
    bool endlessZeros = false;  // a line that never stops sending zero bytes
};

// Shared by every fake function. DeviceTest::SetUp and the reassembly loop reset it; plain TEST
// cases here do not, and they do not touch it.
FakeLibrary g_lib;
// Only its address is used, as a non-null handle for both libraries; the fakes never dereference
// it.
int g_handle;  // the address is the handle

// Copies min(length, readBytes.size()) bytes from the start of readBytes, then returns readResult.
// For example, 10 bytes placed with a 10-byte request copies all 10, and then returns whatever
// readResult says.
int FakeRead(unsigned char* data, size_t length, int timeout)
{
    g_lib.readAsked = length;
    g_lib.readTimeout = timeout;
    if (!g_lib.readBytes.empty()) std::memcpy(data, g_lib.readBytes.data(), std::min(length, g_lib.readBytes.size()));
    return g_lib.readResult;
}

// Keeps only the latest write's bytes, so each check sees the last call alone; writes counts them
// all.
int FakeWrite(const unsigned char* data, size_t length)
{
    g_lib.writes++;
    g_lib.written.assign(data, data + length);
    return g_lib.writeResult;
}

}  // namespace

extern "C" {
// The serial-number argument is ignored; only vendor and product are recorded.
hid_device* hid_open(unsigned short vid, unsigned short pid, const wchar_t*)
{
    g_lib.opens++;
    g_lib.openVid = vid;
    g_lib.openPid = pid;
    return g_lib.openFails ? nullptr : reinterpret_cast<hid_device*>(&g_handle);
}
// Passes the caller's time-out through, so a test can see the HID device's 500 ms.
int hid_read_timeout(hid_device*, unsigned char* data, size_t length, int ms) { return FakeRead(data, length, ms); }
int hid_write(hid_device*, const unsigned char* data, size_t length) { return FakeWrite(data, length); }
void hid_close(hid_device*) { g_lib.closes++; }

// Records the index too, which the serial test expects to be 0.
cp210x_device* cp210x_open(unsigned short vid, unsigned short pid, int index)
{
    g_lib.opens++;
    g_lib.openVid = vid;
    g_lib.openPid = pid;
    g_lib.openIndex = index;
    return g_lib.openFails ? nullptr : reinterpret_cast<cp210x_device*>(&g_handle);
}
// Always succeeds; the value given is kept in ifc.
int cp210x_set_IFC(cp210x_device*, int enable)
{
    g_lib.ifc = enable;
    return 0;
}
int cp210x_get_termios(cp210x_device*, uint32_t* flags)
{
    *flags = g_lib.reportedFlags;
    return 0;
}
int cp210x_set_termios(cp210x_device*, uint32_t flags, unsigned int baud)
{
    g_lib.setFlags = flags;
    g_lib.setBaud = baud;
    return 0;
}
// Unstreamed, it behaves like the HID read with a fixed 500 ms time-out. Streamed, it feeds bytes
// one by one.
int cp210x_read(cp210x_device*, unsigned char* data, int length)
{
    if (!g_lib.streamed) return FakeRead(data, static_cast<size_t>(length), 500);
    // Waits for length bytes: a pause, or the end of the stream, ends the read with what came.
    g_lib.streamReads++;
    if (g_lib.endlessZeros) {
        std::memset(data, 0, static_cast<size_t>(length));
        return length;
    }
    // For example, stream {a0..a4, -1, a5..a7, b0..}: a read of 8 returns 5, and the next returns
    // a5..a7 followed by b0..b4.
    int got = 0;
    while (got < length && !g_lib.stream.empty()) {
        const int b = g_lib.stream.front();
        g_lib.stream.pop_front();
        if (b < 0) break;
        data[got++] = static_cast<unsigned char>(b);
    }
    // 0 when the stream is already empty, which the reassembly cases expect to surface as
    // Short(0).
    return got;
}
int cp210x_write(cp210x_device*, const unsigned char* data, int length) { return FakeWrite(data, static_cast<size_t>(length)); }
void cp210x_close(cp210x_device*) { g_lib.closes++; }
}

namespace {

// A writable array, so a test can change it after a device is built and check that the device kept
// its own copy.
char g_path[] = "/devices/1-1/1-1:1.0";

// HID kinds get vendor 0x1314 and product 0x1000; every other kind gets 0x10C4 and 0xEA60. The
// open tests check that these reach the library.
DeviceInfo MakeInfo(int kind, int boardType, int baud = 0)
{
    // Zero-initialised, so fields not set here start empty.
    DeviceInfo info = {};
    info.productId = kind == DEVICE_KIND_HID ? 0x1000 : 0xEA60;
    info.vendorId = kind == DEVICE_KIND_HID ? 0x1314 : 0x10C4;
    info.kind = kind;
    info.baud = baud;
    info.path = g_path;
    info.boardType = boardType;
    return info;
}

class DeviceTest : public ::testing::Test {
protected:
    // Gives each fixture test fresh counters and scripts, so counts such as closes == 1 are per
    // test.
    void SetUp() override { g_lib = FakeLibrary(); }
};

// A board that answers each query with the next scripted read (result and bytes); a result of 8
// carries the reply. It counts the queries.
class ScriptedDevice : public CDeviceBase {
public:
    // One scripted read: result is what Read returns, and bytes is what it copies into the
    // caller's buffer.
    struct Answer {
        int result;
        Bytes bytes;
    };
    // The board type given here is the one IdentifyBoard starts from. Answers are consumed front
    // to back.
    ScriptedDevice(int boardType, std::vector<Answer> answers)
        : CDeviceBase(MakeInfo(DEVICE_KIND_HID, boardType)), m_answers(answers.begin(), answers.end())
    {
    }
    bool Open() override { return true; }
    // Sets the base's ready flag and returns it, so IsReady behaves as for a configured real
    // device.
    bool Configure() override { return m_bReady = true; }
    void Close() override { m_bReady = false; }
    // Returns -1 once the script is used up, which IdentifyBoard treats as giving up. The result
    // is independent of the bytes copied, so short or failed reads can carry any bytes.
    int Read(uint8_t* buf, int len) override
    {
        if (m_answers.empty()) return -1;
        Answer a = m_answers.front();
        m_answers.pop_front();
        if (!a.bytes.empty()) std::memcpy(buf, a.bytes.data(), std::min<size_t>(static_cast<size_t>(len), a.bytes.size()));
        return a.result;
    }
    // Keeps every buffer written, so a test can count the queries and check each one's bytes.
    int Write(const uint8_t* buf, int len) override
    {
        written.emplace_back(buf, buf + len);
        return len;
    }
    std::vector<Bytes> written;

private:
    std::deque<Answer> m_answers;
};

// An 8-byte reply whose first two bytes are a and b, returned with result 8.
ScriptedDevice::Answer Reply(uint8_t a, uint8_t b) { return {8, {a, b, 0, 0, 0, 0, 0, 0}}; }

}  // namespace

TEST(IdentifyBoard, Table)
{
    // Each identification query is expected to be 0xCE followed by seven zeros.
    const Bytes query = {0xCE, 0, 0, 0, 0, 0, 0, 0};
    // placeholder is the board type at construction; type, handKeys and queries are what
    // IdentifyBoard must leave behind. For example, 21 with reply E5 ED becomes type 0 with hand
    // keys after one query; four 00 replies and then E9 ED take five queries.
    struct Case {
        const char* what;
        int placeholder;
        std::vector<ScriptedDevice::Answer> answers;
        bool result;
        int type;
        bool handKeys;
        size_t queries;
    };
    const std::vector<Case> cases = {
        {"21, E5 ED: GA with keys", 21, {Reply(0xE5, 0xED)}, true, 0, true, 1},
        {"21, C8 CA: MO with keys", 21, {Reply(0xC8, 0xCA)}, true, 2, true, 1},
        {"22, C8 EF: MOD without keys", 22, {Reply(0xC8, 0xEF)}, true, 4, false, 1},
        {"22, EC DA: GAPD without keys", 22, {Reply(0xEC, 0xDA)}, true, 1, false, 1},
        {"23, E5 55", 23, {Reply(0xE5, 0x55)}, true, 18, true, 1},
        {"23, E6 5F", 23, {Reply(0xE6, 0x5F)}, true, 18, false, 1},
        {"23, E8 A5", 23, {Reply(0xE8, 0xA5)}, true, 19, true, 1},
        {"23, E5 AF", 23, {Reply(0xE5, 0xAF)}, true, 19, false, 1},
        {"23, EA CC: stays 23", 23, {Reply(0xEA, 0xCC)}, true, 23, true, 1},
        {"23, C8 DD: stays 23", 23, {Reply(0xC8, 0xDD)}, true, 23, false, 1},
        {"a type mapped by an earlier reply stays", 21, {Reply(0xC8, 0x00), Reply(0xE5, 0xCE)}, true, 2, true, 2},
        {"00 is asked again until a valid reply", 21,
         {Reply(0, 0), Reply(0, 0), Reply(0, 0), Reply(0, 0), Reply(0xE9, 0xED)}, true, 0, true, 5},
        {"time-outs and short reads are asked again", 21, {{0, {}}, {5, {0xE5, 0xED}}, {-3, {}}, Reply(0xE5, 0xED)},
         true, 0, true, 4},
        {"-1 gives up", 21, {{-1, {}}}, false, 21, false, 1},
        {"22 changes at once, also when the reply is then rejected", 22, {Reply(0xE5, 0x12), {-1, {}}}, false, 1,
         false, 2},
        {"a real type is not asked", 12, {}, true, 12, false, 0},
    };
    for (const Case& c : cases) {
        ScriptedDevice dev(c.placeholder, c.answers);
        // A failed identification prints "quit" and a successful one prints nothing, so stdout is
        // captured per case.
        testing::internal::CaptureStdout();
        EXPECT_EQ(dev.IdentifyBoard(), c.result) << c.what;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(dev.BoardType(), c.type) << c.what;
        EXPECT_EQ(dev.HasHandKeys(), c.handKeys) << c.what;
        // ASSERT so the per-query comparison below never runs against a wrong count.
        ASSERT_EQ(dev.written.size(), c.queries) << c.what;
        for (const Bytes& w : dev.written) EXPECT_EQ(w, query) << c.what;
        EXPECT_EQ(out, c.result ? "" : "quit\n") << c.what;
    }
}

TEST(IdentifyBoard, GivesUpWhenAborted)
{
    // A thousand scripted replies would keep a retrying loop busy, so only the abort flag can end
    // it early.
    std::vector<ScriptedDevice::Answer> zeros(1000, Reply(0, 0));
    ScriptedDevice dev(21, zeros);
    // Already set before the call: IdentifyBoard must give up before writing a single query.
    std::atomic<bool> abort{true};
    dev.SetAbortFlag(&abort);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dev.IdentifyBoard());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quit\n");
    EXPECT_TRUE(dev.written.empty());
}

TEST(DeviceBase, IsDeviceComparesThePathExactly)
{
    // ScriptedDevice leaves ReadRaw and WriteRaw to the base, so the last checks here exercise the
    // base's versions.
    ScriptedDevice dev(21, {});
    char same[] = "/devices/1-1/1-1:1.0";
    char upper[] = "/DEVICES/1-1/1-1:1.0";
    DeviceInfo other = {};
    other.path = same;
    EXPECT_TRUE(dev.IsDevice(&other));
    // Same path in other case: the comparison is case-sensitive.
    other.path = upper;
    EXPECT_FALSE(dev.IsDevice(&other));
    // A null path never matches.
    other.path = nullptr;
    EXPECT_FALSE(dev.IsDevice(&other));
    // The device keeps a copy of the path.
    g_path[1] = 'X';
    EXPECT_STREQ(dev.Path(), "/devices/1-1/1-1:1.0");
    g_path[1] = 'd';
    // The base's raw calls return -1; WriteRaw also prints a marker line.
    EXPECT_EQ(dev.ReadRaw(nullptr, 8), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dev.WriteRaw(nullptr, 8), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "base.........\n");
}

TEST_F(DeviceTest, FactoryMakesTheKinds)
{
    // Create picks the subclass from info.kind; the caller owns and deletes the result.
    CDeviceBase* hid = CDeviceBase::Create(MakeInfo(DEVICE_KIND_HID, 21));
    CDeviceBase* com = CDeviceBase::Create(MakeInfo(DEVICE_KIND_SERIAL, 21, 19200));
    EXPECT_NE(dynamic_cast<CDeviceHid*>(hid), nullptr);
    EXPECT_NE(dynamic_cast<CDeviceCom*>(com), nullptr);
    EXPECT_EQ(hid->Timeout(), 500);
    delete hid;
    delete com;
    CDeviceBase* cam = CDeviceBase::Create(MakeInfo(DEVICE_KIND_CAMERA, 24));
    EXPECT_NE(dynamic_cast<CDeviceCam*>(cam), nullptr);
    delete cam;
    // An unknown kind gives nullptr.
    EXPECT_EQ(CDeviceBase::Create(MakeInfo(4, 21)), nullptr);
}

TEST_F(DeviceTest, HidOpenAndClose)
{
    CDeviceHid dev(MakeInfo(DEVICE_KIND_HID, 21));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dev.Open());
    // The trace lines come around Open whether or not it succeeds (see the failing case below).
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "in Open CDeviceHid::Open()\nout Open CDeviceHid::Open()\n");
    EXPECT_EQ(g_lib.openVid, 0x1314);
    EXPECT_EQ(g_lib.openPid, 0x1000);
    uint8_t buf[8];
    // Open alone is not enough: Read and Write need Configure, and a refused Write never reaches
    // the library.
    EXPECT_EQ(dev.Read(buf, 8), -1);  // open but not configured
    EXPECT_EQ(dev.Write(buf, 8), -1);
    EXPECT_EQ(g_lib.writes, 0);
    EXPECT_TRUE(dev.Configure());
    EXPECT_TRUE(dev.IsReady());

    testing::internal::CaptureStdout();
    dev.Close();
    // A second Close does nothing: one library close and one message.
    dev.Close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Server]close hid successfully!\n");
    EXPECT_EQ(g_lib.closes, 1);
    EXPECT_FALSE(dev.IsReady());
    // After Close: -2 and -1 are the serial device's; the HID device answers -1 to everything.
    EXPECT_EQ(dev.Read(buf, 8), -1);
    EXPECT_EQ(dev.Write(buf, 8), -1);
    EXPECT_EQ(dev.ReadRaw(buf, 8), -1);
    EXPECT_EQ(dev.WriteRaw(buf, 8), -1);
    EXPECT_EQ(g_lib.writes, 0);

    g_lib.openFails = true;
    // Open failure is reported through wxLog, so a buffer target catches it. The old target is
    // restored before the buffer is deleted, so the active target never points at freed memory.
    wxLogBuffer* log = new wxLogBuffer;
    wxLog* old = wxLog::SetActiveTarget(log);
    CDeviceHid failing(MakeInfo(DEVICE_KIND_HID, 21));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(failing.Open());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "in Open CDeviceHid::Open()\nout Open CDeviceHid::Open()\n");
    EXPECT_NE(log->GetBuffer().Find(wxT("open hid device failed!")), wxNOT_FOUND);
    wxLog::SetActiveTarget(old);
    delete log;
}

TEST_F(DeviceTest, HidReadDropsTheTwoHeaderBytes)
{
    CDeviceHid dev(MakeInfo(DEVICE_KIND_HID, 21));
    ASSERT_TRUE(dev.Open());
    dev.Configure();
    uint8_t buf[8];

    // The library hands back a report two bytes longer than the data: 02 08 and then 8 data bytes.
    g_lib.readBytes = {0x02, 0x08, 0xE5, 0xED, 0, 0, 0, 0, 0, 0};
    g_lib.readResult = 10;
    std::memset(buf, 0xAA, sizeof buf);
    // An 8-byte read asks the library for 10 bytes with a 500 ms time-out, and returns 8 after
    // dropping the first two.
    EXPECT_EQ(dev.Read(buf, 8), 8);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{0xE5, 0xED, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(g_lib.readAsked, 10u);
    EXPECT_EQ(g_lib.readTimeout, 500);

    // Short counts are handed up unchanged and nothing is copied.
    for (int result : {0, -1, 9, 2}) {
        g_lib.readResult = result;
        std::memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(dev.Read(buf, 8), result);
        EXPECT_EQ(Bytes(buf, buf + 8), Bytes(8, 0xAA)) << result;
    }

    // 48 data bytes at most.
    uint8_t big[64];
    g_lib.readBytes.assign(50, 7);
    g_lib.readResult = 50;
    // 48 data bytes ask for 50 from the library.
    EXPECT_EQ(dev.Read(big, 48), 48);
    EXPECT_EQ(g_lib.readAsked, 50u);
    // Cleared so that any library call by the 49-byte read would show.
    g_lib.readAsked = 0;
    EXPECT_EQ(dev.Read(big, 49), -1);
    EXPECT_EQ(g_lib.readAsked, 0u);

    // ReadRaw: the caller's length, the report as it came.
    g_lib.readBytes.assign(64, 3);
    g_lib.readResult = 64;
    // No header is stripped and no length is added: the request is passed on as the caller gave
    // it.
    EXPECT_EQ(dev.ReadRaw(big, 64), 64);
    EXPECT_EQ(g_lib.readAsked, 64u);
    EXPECT_EQ(big[0], 3);
}

TEST_F(DeviceTest, HidWriteHeaderByBoardType)
{
    struct Case {
        int type;
        Bytes header;
    };
    // The two header bytes depend on the board type: 02 08 for 21, 22, 23, 0 and 1; 02 10 for 6
    // and 7; zeros for the rest listed.
    for (const Case& c : std::vector<Case>{{21, {0x02, 0x08}}, {22, {0x02, 0x08}}, {23, {0x02, 0x08}},
                                           {0, {0x02, 0x08}}, {1, {0x02, 0x08}}, {6, {0x02, 0x10}}, {7, {0x02, 0x10}},
                                           // No header set: its two bytes stay zero.
                                           {2, {0, 0}}, {12, {0, 0}}, {18, {0, 0}}, {3, {0, 0}}}) {
        CDeviceHid dev(MakeInfo(DEVICE_KIND_HID, c.type));
        dev.Open();
        dev.Configure();
        Bytes data(16);
        for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(0x30 + i);
        // 18 is the 16 data bytes plus the two header bytes; Write is expected to report it back
        // as 16.
        g_lib.writeResult = 18;
        EXPECT_EQ(dev.Write(data.data(), 16), 16) << c.type;
        Bytes expected = c.header;
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(g_lib.written, expected) << c.type;
        // g_lib is not reset between these cases; the next write replaces written, and Close keeps
        // handles paired with opens.
        dev.Close();
    }

    CDeviceHid dev(MakeInfo(DEVICE_KIND_HID, 21));
    dev.Open();
    dev.Configure();
    g_lib.writeResult = 10;
    // The start command goes out as 02 08 CE and seven zeros, 10 bytes; a library result of 10 is
    // reported as 8.
    EXPECT_EQ(dev.SendStartCommand(), 8);
    EXPECT_EQ(g_lib.written, (Bytes{0x02, 0x08, 0xCE, 0, 0, 0, 0, 0, 0, 0}));
    g_lib.writeResult = -1;
    // A failing library write makes SendStartCommand return -3.
    EXPECT_EQ(dev.SendStartCommand(), -3);

    // 48 data bytes at most.
    uint8_t big[64] = {0};
    // Reset so the count shows that the 49-byte write is refused before reaching the library.
    g_lib.writes = 0;
    g_lib.writeResult = 50;
    EXPECT_EQ(dev.Write(big, 48), 48);
    EXPECT_EQ(g_lib.written.size(), 50u);
    EXPECT_EQ(dev.Write(big, 49), -1);
    EXPECT_EQ(g_lib.writes, 1);

    // WriteRaw: the caller's bytes, the library's result.
    g_lib.writeResult = 64;
    big[0] = 0x55;
    EXPECT_EQ(dev.WriteRaw(big, 64), 64);
    EXPECT_EQ(g_lib.written.size(), 64u);
    EXPECT_EQ(g_lib.written[0], 0x55);
}

TEST_F(DeviceTest, SerialConfigureSetsEightNoneOneRaw)
{
    // The baud given in DeviceInfo is the one Configure must pass to set_termios.
    CDeviceCom dev(MakeInfo(DEVICE_KIND_SERIAL, 21, 19200));
    ASSERT_TRUE(dev.Open());
    EXPECT_EQ(g_lib.openVid, 0x10C4);
    EXPECT_EQ(g_lib.openPid, 0xEA60);
    EXPECT_EQ(g_lib.openIndex, 0);
    // Hardware flow control, parity, two stop bits, 6 data bits on, the receiver off; hang-up and
    // the speed code 9600 must stay.
    g_lib.reportedFlags = 0x8000056D;
    EXPECT_TRUE(dev.Configure());
    // Configure enables the interface before setting the line.
    EXPECT_EQ(g_lib.ifc, 1);
    EXPECT_EQ(g_lib.setFlags, 0x00000CBDu);
    EXPECT_EQ(g_lib.setBaud, 19200u);
    EXPECT_TRUE(dev.IsReady());

    // With every bit reported set, the result shows which bits Configure clears or sets and which
    // it leaves as they were.
    g_lib.reportedFlags = 0xFFFFFFFF;
    dev.Configure();
    EXPECT_EQ(g_lib.setFlags, 0x7FFFFCBFu);
}

TEST_F(DeviceTest, SerialReadWriteAndClosedLines)
{
    CDeviceCom dev(MakeInfo(DEVICE_KIND_SERIAL, 21, 19200));
    uint8_t buf[8] = {0xCE};
    testing::internal::CaptureStdout();
    // Before Open, Read returns -2 and prints why; Write refuses with -1 instead.
    EXPECT_EQ(dev.Read(buf, 8), -2);  // not open
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Server]can not read:com not open or init\n");
    ASSERT_TRUE(dev.Open());
    testing::internal::CaptureStdout();
    EXPECT_EQ(dev.Write(buf, 8), -1);  // not configured
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Server]can not write:com not open or init\n");
    dev.Configure();

    // Once configured, each result, whether whole, short, 0 or error, passes through unchanged,
    // and each call asks for exactly 8 bytes.
    for (int result : {8, 3, 0, -1}) {
        g_lib.readResult = result;
        EXPECT_EQ(dev.Read(buf, 8), result);
        EXPECT_EQ(g_lib.readAsked, 8u);
        g_lib.writeResult = result;
        EXPECT_EQ(dev.Write(buf, 8), result);
        EXPECT_EQ(g_lib.written.size(), 8u);
    }

    testing::internal::CaptureStdout();
    dev.Close();
    // A second Close is silent and leaves the library close count at 1.
    dev.Close();
    EXPECT_EQ(dev.Read(buf, 8), -2);
    EXPECT_EQ(dev.Write(buf, 8), -1);
    // ReadRaw refuses with -1 without printing, as the captured output shows.
    EXPECT_EQ(dev.ReadRaw(buf, 8), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Server].........com closed!\n"
              "[Server]can not read:com not open or init\n"
              "[Server]can not write:com not open or init\n");
    EXPECT_EQ(g_lib.closes, 1);

    g_lib.openFails = true;
    CDeviceCom failing(MakeInfo(DEVICE_KIND_SERIAL, 21, 19200));
    EXPECT_FALSE(failing.Open());
}

namespace {

// An 8-byte pen report: head, type, x and y in the even slots, and a check byte that is the XOR of
// bytes 0 to 6. For example, PenReport(0x51, 1, 2) gets EE^51^01^02 = 0xBC.
Bytes PenReport(uint8_t type, uint8_t x, uint8_t y, uint8_t head = 0xEE)
{
    Bytes r = {head, 0, type, 0, x, 0, y, 0};
    // r[7] starts at zero, so after the loop it holds the XOR of the first seven bytes.
    for (int i = 0; i < 7; ++i) r[7] ^= r[i];
    return r;
}

// A stream: byte runs, with -1 for a pause at the read's time-out.
std::deque<int> Stream(std::initializer_list<std::vector<int>> runs)
{
    std::deque<int> s;
    for (const auto& run : runs) s.insert(s.end(), run.begin(), run.end());
    return s;
}
std::vector<int> Part(const Bytes& b) { return std::vector<int>(b.begin(), b.end()); }
// Half-open range [from, to). For example, Part(a, 0, 5) is the first five bytes.
std::vector<int> Part(const Bytes& b, size_t from, size_t to) { return std::vector<int>(b.begin() + from, b.begin() + to); }
const std::vector<int> kPause = {-1};

// What one read gave: a whole report, or a short count.
struct ReadResult {
    int result;
    Bytes report;
    // A short result matches on its count alone, since no report bytes are kept for it.
    bool operator==(const ReadResult& o) const { return result == o.result && (result != 8 || report == o.report); }
};
// Lets gtest print a failed comparison, with the report in hex; it switches back to decimal
// afterwards.
std::ostream& operator<<(std::ostream& os, const ReadResult& r)
{
    os << r.result;
    if (r.result == 8)
        for (uint8_t b : r.report) os << " " << std::hex << int(b) << std::dec;
    return os;
}
ReadResult Whole(const Bytes& r) { return {8, r}; }
ReadResult Short(int n) { return {n, {}}; }

// Valid when the first byte is 0x5A and the last byte equals the XOR of all those before it; len
// comes from the frame rule.
bool SixteenByteCheck(const uint8_t* r, int len)
{
    uint8_t x = 0;
    for (int i = 0; i < len - 1; ++i) x ^= r[i];
    return r[0] == 0x5A && x == r[len - 1];
}

}  // namespace

// With the handler's rule, a read of the bridge gives whole reports whatever the stream's pauses
// and stray bytes; a report cut by a pause at the time-out is completed by the next read.
TEST_F(DeviceTest, SerialReadReassemblesWholeReports)
{
    // c uses head 0xAA instead of 0xEE, and the cases expect the eight-byte rule to accept it as
    // well.
    const Bytes a = PenReport(0x51, 1, 2), b = PenReport(0x51, 3, 4), c = PenReport(0x61, 5, 6, 0xAA);
    Bytes damaged = b;
    // One bit flipped in the check byte, so its XOR no longer matches.
    damaged[7] ^= 0x10;
    const Bytes reply = {0xE5, 0xED, 0, 0, 0, 0, 0, 0};
    Bytes held = PenReport(0x51, 0x36, 0);
    // Steps y until the check byte equals 0xAA. EE^51^36 = 89, so the loop stops with y = 0x23,
    // since 89^23 = AA.
    for (uint8_t y = 0; held[7] != 0xAA; ++y) held = PenReport(0x51, 0x36, y);
    const struct {
        const char* name;
        std::deque<int> stream;
        std::vector<ReadResult> reads;
    } cases[] = {
        {"aligned", Stream({Part(a), Part(b)}), {Whole(a), Whole(b), Short(0)}},
        {"cut by a pause at the time-out", Stream({Part(a, 0, 5), kPause, Part(a, 5, 8), Part(b)}),
         {Short(5), Whole(a), Whole(b), Short(0)}},
        {"cut twice", Stream({Part(a, 0, 1), kPause, Part(a, 1, 7), kPause, Part(a, 7, 8), Part(b)}),
         {Short(1), Short(7), Whole(a), Whole(b)}},
        {"one stray byte in front", Stream({{0x5A}, Part(a), Part(b), Part(c)}), {Whole(a), Whole(b), Whole(c)}},
        {"a stray header byte in front", Stream({{0xEE}, Part(a), Part(b)}), {Whole(a), Whole(b)}},
        {"a report cut short, then whole ones", Stream({Part(a, 0, 3), Part(b), Part(c)}), {Whole(b), Whole(c)}},
        {"a damaged report between two good ones", Stream({Part(a), Part(damaged), Part(c)}), {Whole(a), Whole(c)}},
        {"the answer to a start command", Stream({Part(reply), Part(a)}), {Whole(reply), Whole(a)}},
        // A held pen repeats one report whose check byte is a header byte: every rotation of it
        // passes the check, and the tail of a report cut before it must not set the step.
        {"the tail of a cut report before reports whose check byte looks like a header",
         Stream({Part(held, 5, 8), Part(held), Part(held), kPause}), {Whole(held), Whole(held), Short(0)}},
        {"the same ending at a pause", Stream({Part(held, 5, 8), Part(held), kPause}), {Whole(held), Short(0)}},
    };
    // SetUp runs once per test, so each case resets the fake itself before building its own
    // device.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        g_lib = FakeLibrary();
        g_lib.streamed = true;
        g_lib.stream = k.stream;
        CDeviceCom dev(MakeInfo(DEVICE_KIND_SERIAL, 0, 19200));
        ASSERT_TRUE(dev.Open());
        dev.Configure();
        // The frame rule is set after Configure; without it, reads are not reassembled (see the
        // next test).
        dev.SetReportFrame(EightByteFrame());
        std::vector<ReadResult> got;
        for (size_t i = 0; i < k.reads.size(); ++i) {
            uint8_t buf[8] = {0};
            const int n = dev.Read(buf, 8);
            // Bytes are kept only for whole reads, matching how ReadResult compares.
            got.push_back({n, n == 8 ? Bytes(buf, buf + 8) : Bytes()});
        }
        EXPECT_EQ(got, k.reads);
        dev.Close();
    }
}

TEST_F(DeviceTest, SerialReadFramesByTheRuleItIsGivenAndOnlyThen)
{
    // Without a rule (identification), and for a read of another length: the library's read.
    g_lib.streamed = true;
    // A leading 00 followed by a reply: with no rule set, the read returns the raw first 8 bytes,
    // unaligned.
    g_lib.stream = Stream({{0x00}, {0xE5, 0xED, 0, 0, 0, 0, 0, 0}});
    CDeviceCom dev(MakeInfo(DEVICE_KIND_SERIAL, 21, 19200));
    ASSERT_TRUE(dev.Open());
    dev.Configure();
    uint8_t buf[16] = {0};
    EXPECT_EQ(dev.Read(buf, 8), 8);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0x00, 0xE5}));

    // A sixteen-byte rule of another family: its own header and check.
    Bytes r(16, 0);
    r[0] = 0x5A;
    r[3] = 0x42;
    // r[15] starts at zero, so the loop leaves it as the XOR of bytes 0 to 14, which
    // SixteenByteCheck expects.
    for (int i = 0; i < 15; ++i) r[15] ^= r[i];
    dev.SetReportFrame(ReportFrame{16, &SixteenByteCheck});
    // The stray 11 22 are skipped to give r whole, then 9 bytes of r end at a pause and the next
    // read completes them.
    g_lib.stream = Stream({{0x11, 0x22}, Part(r), Part(r, 0, 9), kPause, Part(r, 9, 16)});
    EXPECT_EQ(dev.Read(buf, 16), 16);
    EXPECT_EQ(Bytes(buf, buf + 16), r);
    EXPECT_EQ(dev.Read(buf, 16), 9);
    EXPECT_EQ(dev.Read(buf, 16), 16);
    EXPECT_EQ(Bytes(buf, buf + 16), r);
    g_lib.stream = Stream({Part(r, 0, 8)});
    EXPECT_EQ(dev.Read(buf, 8), 8) << "a read of another length is not framed";

    // A line that fails drops what was kept.
    g_lib.stream = Stream({Part(r, 0, 4)});
    EXPECT_EQ(dev.Read(buf, 16), 4);
    // Unstreamed, cp210x_read goes through FakeRead, which returns readResult as the library's
    // failure.
    g_lib.streamed = false;
    g_lib.readResult = -1;
    EXPECT_EQ(dev.Read(buf, 16), -1);
    g_lib.streamed = true;
    g_lib.stream = Stream({Part(r)});
    EXPECT_EQ(dev.Read(buf, 16), 16);
}

// Bytes that never form a report do not hold a read past its time-out.
TEST_F(DeviceTest, SerialReadOfGarbageEndsAtItsTimeOut)
{
    g_lib.streamed = true;
    g_lib.endlessZeros = true;
    CDeviceCom dev(MakeInfo(DEVICE_KIND_SERIAL, 0, 19200));
    ASSERT_TRUE(dev.Open());
    dev.Configure();
    // Zero bytes never satisfy the rule, so only the read's time-out can end this read.
    dev.SetReportFrame(EightByteFrame());
    uint8_t buf[8];
    // steady_clock, so the elapsed time is not affected by changes to the wall clock.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dev.Read(buf, 8), 7);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The bounds are around the 500 ms time-out with slack: the read must wait for it, but not
    // keep going long after.
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 1500);
}

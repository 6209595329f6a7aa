// The tool link's frames read with bounds: each message whole or not at all, fed in any pieces,
// and anything beyond the bounds or out of place refused as soon as it can be told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVIpcWire.h"

using qvipc::FrameReader;
using qvipc::From;
using qvipc::Message;

namespace {

// Writes v as four bytes, lowest first, the way the frames carry lengths; 6 becomes 06 00 00 00,
// and 0x80000000 becomes 00 00 00 80.
std::string U32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}

// Builds raw bytes from ints, each kept as one char, so a frame's byte that is not text, such as
// 0xFF, can be written as it stands.
std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// One message the reader must yield; hasData tells a message that carries data, even empty data,
// from one that carries none, as with the poke framed with U32(0).
struct Expected {
    uint8_t code;
    std::string text;
    uint8_t format;
    std::string data;
    bool hasData;
};

// connected starts the reader as if the connect had already been read, so cases can send requests
// without one; bad means that after the listed messages the reader must end on BAD instead of
// waiting for more.
struct WireCase {
    const char* name;
    From from;
    bool connected;
    std::string bytes;
    std::vector<Expected> messages;  // in order, then either NEED_MORE or BAD
    bool bad;
};

// Reads the case fed in pieces of `piece` bytes.
void Check(const WireCase& c, size_t piece)
{
    // Each case runs under three piece sizes, so the trace names both the case and the size to
    // tell the failing run apart.
    SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
    // A fresh reader for each run, since state such as whether a connect was seen, or a BAD,
    // carries over between calls.
    FrameReader reader(c.from, c.connected);
    std::vector<Message> got;
    bool bad = false;
    // Feeding stops at the first BAD; the last piece may be short, so 9 bytes in pieces of 5 go in
    // as 5 and then 4.
    for (size_t at = 0; at < c.bytes.size() && !bad; at += piece) {
        reader.Append(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
        Message m;
        FrameReader::Result r;
        while ((r = reader.Next(m)) == FrameReader::MESSAGE) got.push_back(m);
        // Once Next stops yielding messages, the result is either NEED_MORE, to wait for the next
        // piece, or BAD.
        bad = r == FrameReader::BAD;
    }
    // Asserted rather than expected, so the loop below never indexes past the shorter of the two
    // vectors.
    ASSERT_EQ(got.size(), c.messages.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].code, c.messages[i].code) << i;
        EXPECT_EQ(got[i].text, c.messages[i].text) << i;
        EXPECT_EQ(got[i].format, c.messages[i].format) << i;
        EXPECT_EQ(got[i].data, c.messages[i].data) << i;
        EXPECT_EQ(got[i].hasData, c.messages[i].hasData) << i;
    }
    EXPECT_EQ(bad, c.bad);
    // A refusal must come with a reason and must stick: later calls to Next keep answering BAD.
    if (bad) {
        EXPECT_FALSE(reader.Error().empty());
        Message m;
        EXPECT_EQ(reader.Next(m), FrameReader::BAD);  // for good
    }
}

TEST(IpcWire, MessagesAreReadWholeInAnyPiecesAndRefusedBeyondTheBounds)
{
    // A topic of exactly kMaxText bytes, which must still be read, next to the one a byte longer,
    // which must be refused.
    const std::string max(qvipc::kMaxText, 'x');
    const WireCase cases[] = {
        // A tool's messages, as the service reads them.
        {"connect, then the requests of the tools", From::Client, false,
         qvipc::EncodeText(10, "Orient") + qvipc::EncodeText(4, "9") + qvipc::EncodeText(7, "9") + B({11}),
         {{10, "Orient", 0, "", false}, {4, "9", 0, "", false}, {7, "9", 0, "", false}, {11, "", 0, "", false}},
         false},
        {"execute, request, poke and advise are read whole", From::Client, true,
         B({1, 20}) + U32(3) + "abc" + B({2}) + U32(1) + "i" + B({17}) + B({3}) + U32(1) + "p" + B({20}) + U32(0) +
             qvipc::EncodeAdvise("it", 20, "d\0", 2),
         {{1, "", 20, "abc", true}, {2, "i", 17, "", false}, {3, "p", 20, "", true}, {6, "it", 20, std::string("d\0", 2), true}},
         false},
        {"a topic of exactly the bound", From::Client, false, qvipc::EncodeText(10, max), {{10, max, 0, "", false}}, false},
        {"a topic one byte over the bound", From::Client, false, B({10}) + U32(qvipc::kMaxText + 1), {}, true},
        {"a topic length of 0xFFFFFFF0, refused before its bytes", From::Client, false,
         B({0x0A, 0xF0, 0xFF, 0xFF, 0xFF, 0x61, 0x62, 0x63, 0x64}), {}, true},
        {"data one byte over the bound", From::Client, true, B({1, 20}) + U32(qvipc::kMaxData + 1), {}, true},
        {"an item over the bound after good messages", From::Client, true,
         qvipc::EncodeText(4, "9") + B({7}) + U32(0x80000000u), {{4, "9", 0, "", false}}, true},
        {"a request before the connect", From::Client, false, qvipc::EncodeText(4, "9"), {}, true},
        {"a second connect", From::Client, false, qvipc::EncodeText(10, "Orient") + qvipc::EncodeText(10, "Orient"),
         {{10, "Orient", 0, "", false}}, true},
        {"codes a tool never sends", From::Client, true, B({5}), {}, true},
        {"a zero code", From::Client, true, B({0}), {}, true},
        {"a code beyond the table", From::Client, true, B({0xFF}), {}, true},
        {"a failure code from a tool", From::Client, true, B({9}), {}, true},
        {"half a message waits", From::Client, true, B({4, 1, 0}), {}, false},
        // The service's messages, as a tool reads them.
        {"the answer to a connect, answers and a notice", From::Server, false,
         B({10, 4, 9, 7}) + qvipc::EncodeAdvise("9", 20, "fin\0", 4) + B({11}),
         {{10, "", 0, "", false}, {4, "", 0, "", false}, {9, "", 0, "", false}, {7, "", 0, "", false},
          {6, "9", 20, std::string("fin\0", 4), true}, {11, "", 0, "", false}},
         false},
        {"a refused connect", From::Server, false, B({9}), {{9, "", 0, "", false}}, false},
        {"a notice whose item length is 0xFFFFFFF0", From::Server, true, B({6}) + U32(0xFFFFFFF0u) + "abc", {}, true},
        {"a notice whose data is over the bound", From::Server, true, B({6}) + U32(1) + "9" + B({20}) + U32(qvipc::kMaxData + 1),
         {}, true},
        {"a request reply", From::Server, true, B({8, 20}) + U32(2) + "ok", {{8, "", 20, "ok", true}}, false},
        {"a notice before the connect is answered", From::Server, false, qvipc::EncodeAdvise("9", 20, "x", 1), {}, true},
        {"a request from the service", From::Server, true, qvipc::EncodeText(2, "x"), {}, true},
    };
    // Whole, byte by byte and in pieces of five, so a length field or a message split across
    // pieces must give the same messages and the same refusal.
    for (const WireCase& c : cases) {
        Check(c, c.bytes.size());
        Check(c, 1);
        Check(c, 5);
    }
}

// A text frame is its code byte, a four-byte length lowest first, then the text; a bare code is
// one byte; a notice is code 6, the item framed as text, the format byte (20 is 0x14), then the
// data framed the same way.
TEST(IpcWire, FramesAreTheToolkitsBytes)
{
    EXPECT_EQ(qvipc::EncodeText(10, "Orient"), B({0x0A, 6, 0, 0, 0}) + "Orient");
    EXPECT_EQ(qvipc::EncodeText(4, "9"), B({0x04, 1, 0, 0, 0, '9'}));
    EXPECT_EQ(qvipc::EncodeCode(11), B({0x0B}));
    EXPECT_EQ(qvipc::EncodeAdvise("9", 20, "fin\0", 4), B({0x06, 1, 0, 0, 0, '9', 0x14, 4, 0, 0, 0, 'f', 'i', 'n', 0}));
}

}  // namespace

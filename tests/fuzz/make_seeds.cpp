// Writes the seed corpus of every fuzz target: real inputs as the boards, the whiteboard
// application, the tools and the camera produce them, built with the emulated boards' encoders and
// the link's own frame encoders.
//
//     make_seeds <folder>   (one subfolder per target)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "BoardFamily.h"
#include "GaBoard.h"
#include "QVIpcWire.h"
#include "WorkTypes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Root folder from the command line; every seed is written under a subfolder of it named for its
// target.
std::string g_root;

void Write(const std::string& target, const std::string& name, const Bytes& b)
{
    const std::string dir = g_root + "/" + target;
    // The return value is not checked, so a folder that already exists, or one made by an earlier
    // seed of the same target, does not stop the write.
    mkdir(dir.c_str(), 0755);
    // Truncating lets a rerun overwrite the seeds in place.
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void Append(Bytes& to, const Bytes& b)
{
    to.insert(to.end(), b.begin(), b.end());
}

Bytes FromText(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A pen stroke and the pen buttons of an eight-byte board, in board-report steps.
Bytes PenSteps(bool gapd, uint8_t head)
{
    using namespace qvboards;
    // The leading 0 is a board_report opcode whose low three bits fall in 0..3, which the target
    // treats as a full read of the row's report length.
    auto report = [&](uint8_t type, int x, int y) {
        Bytes r{0};  // a full read
        Append(r, gapd ? GapdReport(type, x, y, head) : GaReport(type, x, y, head));
        return r;
    };
    const uint8_t down = gapd ? GAPD_PEN_DOWN : GA_PEN_DOWN;
    const uint8_t up = gapd ? GAPD_PEN_UP : GA_PEN_UP;
    Bytes s;
    // Four pen-down reports along a diagonal: x 1000, 1300, 1600, 1900 and y 2000, 1800, 1600,
    // 1400, so the pen-up that follows lands on the last point.
    for (int i = 0; i < 4; ++i) Append(s, report(down, 1000 + 300 * i, 2000 - 200 * i));
    Append(s, report(up, 1900, 1400));
    // Opcode 6 is a timer step, and the target reduces its operand modulo 4.
    Append(s, {6, TIMER_RELEASE});
    Append(s, report(GA_FRONT_KEY, 1500, 1500));
    Append(s, report(up, 1500, 1500));
    Append(s, report(GA_BACK_KEY, 1500, 1500));
    // With operand 0 the target computes n = 0 % (length + 1) - 1 = -1, which is a failed read.
    Append(s, {4, 0});  // a failed read
    // A wait step: the low six bits give 5 × 10 = 50 ms on the fake clock, 0x40 sets
    // g_bAppConnected and the clear 0x80 leaves g_bInBoardFrm false.
    Append(s, {7, 0x40 | 5});
    return s;
}

void BoardReports()
{
    int count = 0;
    const BoardFamily* all = BoardFamilies(&count);
    // Counts only rows that have a handler, in table order, as BuiltRows in the target does, so
    // byte 0 set to index picks this same row.
    int index = 0;
    for (int i = 0; i < count; ++i) {
        const BoardFamily& row = all[i];
        if (!row.create) continue;
        const std::string name = "row" + std::to_string(row.boardType);
        if (row.reportLength == 8) {
            const bool gapd = row.handlerName && std::string(row.handlerName) == "CQVBoardWorkGAPD";
            // Flags byte 0 means no pen-tray keys, application not connected and not in the board
            // frame.
            Bytes stroke{uint8_t(index), 0};
            Append(stroke, PenSteps(gapd, qvboards::GA_FIRST_PEN));
            Write("board_report", name + "-stroke", stroke);
            if (gapd) {
                // Flags 2 connect the application, then command step 5 sends CMD_START_DUAL with
                // argument 100 before the second pen's stroke.
                Bytes dual{uint8_t(index), 2, 5, CMD_START_DUAL, 100};
                Append(dual, PenSteps(true, qvboards::GA_SECOND_PEN));
                Append(dual, {5, CMD_SHUTDOWN_DUAL, 0});
                Write("board_report", name + "-second-pen", dual);
            }
            // A four-point calibration, four samples per target.
            Bytes orient{uint8_t(index), 0, 5, CMD_ORIENT, 4};
            // Targets t = 0..3 sit at (500,500), (500,3500), (3500,500) and (3500,3500), each held
            // for 25 pen-down reads and then released.
            for (int t = 0; t < 4; ++t) {
                for (int k = 0; k < 25; ++k) {
                    Append(orient, {0});
                    const int x = 500 + 3000 * (t / 2), y = 500 + 3000 * (t % 2);
                    Append(orient, gapd ? qvboards::GapdReport(gapd ? qvboards::GAPD_PEN_DOWN : qvboards::GA_PEN_DOWN,
                                                               x, y)
                                        : qvboards::GaReport(qvboards::GA_PEN_DOWN, x, y));
                }
                Append(orient, {0});
                Append(orient, gapd ? qvboards::GapdReport(qvboards::GAPD_PEN_UP, 1, 1)
                                    : qvboards::GaReport(qvboards::GA_PEN_UP, 1, 1));
            }
            Write("board_report", name + "-orient", orient);
        } else {
            // A family with reports of another length: a few reads of its length.
            Bytes r{uint8_t(index), 0};
            for (int k = 0; k < 4; ++k) {
                Append(r, {0});
                // A full read whose every byte is k, so each of the four reads differs.
                Append(r, Bytes(size_t(row.reportLength), uint8_t(k)));
            }
            Write("board_report", name + "-reads", r);
        }
        ++index;
    }
}

void IdentifyReplies()
{
    using qvboards::GaIdentifyReply;
    // Entries 0..2 select the three query placeholders in the target's type list; byte 1 of 0
    // never matches the read counter, which starts at 1, so identification is never called off; 8
    // is the reply's length byte.
    for (int entry = 0; entry < 3; ++entry) {
        for (bool keys : {false, true}) {
            Bytes b{uint8_t(entry), 0, 8};
            Append(b, GaIdentifyReply(keys));
            Write("identify", "placeholder" + std::to_string(entry) + (keys ? "-keys" : ""), b);
        }
    }
    // Entry 0 answers a three-byte reply of zeros, then an eight-byte one.
    Write("identify", "pressure", {0, 0, 3, 0, 0, 0, 8, 0xC8, 0xCE, 0, 0, 0, 0, 0, 0});
    Write("identify", "third-55", {2, 0, 8, 0xE5, 0x55, 0, 0, 0, 0, 0, 0});
    Write("identify", "third-a5", {2, 0, 8, 0xE9, 0xA5, 0, 0, 0, 0, 0, 0});
    // Entry 1 is called off at the third read, and 0xFF makes the first read fail.
    Write("identify", "silent", {1, 3, 0xFF});
}

void BridgeStreams()
{
    using namespace qvboards;
    Bytes stream;
    // Five pen-down reports at x 800 to 1200, then a pen-up at x 1300, all at y 900.
    for (int i = 0; i < 6; ++i) Append(stream, GaReport(i < 5 ? GA_PEN_DOWN : GA_PEN_UP, 800 + 100 * i, 900));
    // As the bridge's reads cut it: whole, split, shifted by a stray byte, with pauses.
    auto cut = [&](const Bytes& s, const std::vector<size_t>& sizes) {
        // Byte 0 of 0 picks the first entry of the target's frame list, the first built family's
        // rule.
        Bytes out{0};
        size_t pos = 0, k = 0;
        while (pos < s.size()) {
            // Sizes cycle; a size of 0 emits a 0 length byte, which the bridge reads as a pause,
            // without advancing pos.
            const size_t n = std::min(sizes[k++ % sizes.size()], s.size() - pos);
            out.push_back(uint8_t(n));
            out.insert(out.end(), s.begin() + long(pos), s.begin() + long(pos + n));
            pos += n;
        }
        return out;
    };
    Write("bridge_stream", "whole", cut(stream, {8}));
    Write("bridge_stream", "split", cut(stream, {3, 5, 1, 7}));
    // One byte ahead of the reports shifts them, so the eight-byte cuts fall across report
    // boundaries.
    Bytes stray{0x55};
    Append(stray, stream);
    Bytes cutStray = cut(stray, {8, 0, 8});
    Write("bridge_stream", "stray-byte", cutStray);
    Bytes answered = GaIdentifyReply(false);
    Append(answered, stream);
    Write("bridge_stream", "identify-reply-first", cut(answered, {8}));
}

void Datagrams()
{
    // Every word is under 61 bytes, so the target's length byte modulo 61 takes it whole.
    const char* words[] = {"#QV@Start", "#QV@Close", "#QV@StartDual@12345", "#QV@StartDualSplit@5000",
                           "#QV@ShutDownDual", "#QV@WorkRect@0,0,1024,768", "#QV@WorkRect@-5,2,x,1",
                           "#QV@InBoardFrm", "#QV@NotInBoardFrm", "#QV@Earea", "#QV@Mouse", "#QV@Pen"};
    Bytes all;
    int n = 0;
    for (const char* w : words) {
        Bytes d{uint8_t(std::string(w).size())};
        Append(d, FromText(w));
        Write("link_datagram", "word" + std::to_string(n++), d);
        Append(all, d);
    }
    // All the datagrams in one input, one after another.
    Write("link_datagram", "all", all);
}

void Tools()
{
    using namespace qvipc;
    // Reads of up to 64 bytes: a size byte before each piece.
    auto reads = [](const std::string& stream) {
        Bytes out;
        for (size_t pos = 0; pos < stream.size(); pos += 16) {
            const std::string piece = stream.substr(pos, 16);
            // Storing size - 1 gives exactly the piece size back through the targets' 1 + byte %
            // 64; a 40-byte stream becomes pieces of 16, 16 and 8, stored as 15, 15 and 7.
            out.push_back(uint8_t(piece.size() - 1));
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return out;
    };
    struct Session {
        const char* topic;
        std::vector<std::string> items;
    } sessions[] = {
        {"Orient", {"9"}},          {"SideKey", {"12", "0"}},      {"PENSET", {"1"}},
        {"SetSpeed", {"3"}},        {"DriversSet", {"save", "data", "auto1", "auto3"}},
        {"CAMVIEWER", {"1"}},       {"Unknown", {"1"}},
    };
    for (const Session& s : sessions) {
        std::string stream = EncodeText(IPC_CONNECT, s.topic);
        for (const std::string& item : s.items) {
            stream += EncodeText(IPC_ADVISE_START, item);
            stream += EncodeText(IPC_ADVISE_STOP, item);
        }
        stream += EncodeCode(IPC_REQUEST);
        stream += EncodeCode(IPC_DISCONNECT);
        // Byte 0 of 1 makes the recording host report a worked board.
        Bytes b{1};
        Append(b, reads(stream));
        Write("ipc_service", s.topic, b);
    }
    const char* notices[] = {"OK", "11", "9", "E", "GAP", ""};
    std::string stream;
    for (const char* n : notices) {
        // Zero-filled and bounded by snprintf, the four bytes always go whole: "GAP" fills three
        // of them and "" sends four zeros.
        char data[4] = {0};
        std::snprintf(data, sizeof data, "%s", n);
        stream += EncodeAdvise("9", 20, data, sizeof data);
    }
    stream += EncodeCode(IPC_ADVISE_START);
    stream += EncodeCode(IPC_FAIL);
    Write("ipc_tool", "notices", reads(stream));
    Write("ipc_tool", "notices-then-end", reads(stream + EncodeCode(IPC_DISCONNECT)));
}

std::string ReadFile(const std::string& path)
{
    // Reads the whole file as raw bytes.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Configs()
{
    const std::string shipped = ReadFile(QV_FUZZ_SOURCE_DIR "/Config/config.xml");
    Write("config", "shipped", FromText(shipped));
    // The shipped file with a 9-point and a 25-point calibration, side keys and pen-button words.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = shipped;
        const size_t at = s.find(from);
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    std::string nine = "<coordinate dotNum=\"9\"";
    // A 3 × 3 grid: x is 1000, 2000 or 3000 by i / 3, and y steps the same way by i % 3.
    for (int i = 0; i < 9; ++i)
        nine += " dot" + std::to_string(i) + "=\"(" + std::to_string(1000 + 1000 * (i / 3)) + ".000000," +
                std::to_string(1000 + 1000 * (i % 3)) + ".000000)\"";
    nine += " />";
    const std::string four =
        "<coordinate dotNum=\"4\" dot0=\"(163.800000,163.800000)\" dot1=\"(163.800000,3931.200000)\" "
        "dot2=\"(3931.200000,163.800000)\" dot3=\"(3931.200000,3931.200000)\" />";
    Write("config", "nine-points", FromText(with(four, nine)));
    std::string twentyfive = "<coordinate dotNum=\"25\"";
    // A 5 × 5 grid with fractional values: x runs 200.5 to 3800.5 and y 180.25 to 3820.25.
    for (int i = 0; i < 25; ++i)
        twentyfive += " dot" + std::to_string(i) + "=\"(" + std::to_string(200 + 900 * (i / 5)) + ".5," +
                      std::to_string(180 + 910 * (i % 5)) + ".25)\"";
    twentyfive += " />";
    Write("config", "twentyfive-points", FromText(with(four, twentyfive)));
    std::string keys = "<HOTKEY key0=\"(100.000000,100.000000)\" key1=\"(300.000000,100.000000)\" "
                       "key2=\"(500.000000,100.000000)\" />";
    // Swapping "0" for "1" keeps the length, so the offset found in the shipped text still points
    // at "<HOTKEY />" (10 characters) in the altered copy.
    Write("config", "side-keys",
          FromText(with("<Flag Is_Had_Hand=\"0\" Enable_Soft_Sidekey=\"0\"",
                        "<Flag Is_Had_Hand=\"1\" Enable_Soft_Sidekey=\"1\"")
                       .replace(shipped.find("<HOTKEY />"), 10, keys)));
    Write("config", "pen-words", FromText(with("Is_Default=\"1\" FRONT=\"0\" BACK=\"0\"", "Is_Default=\"0\" FRONT=\"3\" BACK=\"10\"")));
}

void CameraFrames()
{
    const int w = 320, h = 240;
    // YUYV: even bytes are luma (250 inside a square of side 2 × size + 1 around each spot, 20
    // elsewhere), and odd bytes are neutral chroma 128.
    auto frame = [&](const std::vector<std::pair<int, int>>& spots, int size) {
        Bytes f(size_t(w * h * 2));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool lit = false;
                for (const auto& s : spots) lit |= std::abs(x - s.first) <= size && std::abs(y - s.second) <= size;
                f[size_t((y * w + x) * 2)] = lit ? 250 : 20;
                f[size_t((y * w + x) * 2 + 1)] = 128;
            }
        return f;
    };
    // Detection from its first frame (the default settings' calibration ends at frame 81).
    for (auto [name, spots, size] :
         {std::make_tuple("one-pen", std::vector<std::pair<int, int>>{{100, 80}}, 2),
          std::make_tuple("two-pens", std::vector<std::pair<int, int>>{{60, 60}, {250, 170}}, 2),
          std::make_tuple("light", std::vector<std::pair<int, int>>{{160, 120}}, 20)}) {
        // Detection starts at frame count 81; flags 0 mean no tiling and no work rectangle, and
        // the two identical frames give the reader two steps.
        Bytes b{81, 0};
        Append(b, frame(spots, size));
        Append(b, frame(spots, size));
        Write("camera_frame", name, b);
    }
    // A start of 10 keeps the single dark frame inside calibration.
    Bytes calibrating{10, 0};
    Append(calibrating, frame({}, 0));
    Write("camera_frame", "calibrating", calibrating);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    // Created before the per-target subfolders, since mkdir makes only one level.
    mkdir(g_root.c_str(), 0755);
    BoardReports();
    IdentifyReplies();
    BridgeStreams();
    Datagrams();
    Tools();
    Configs();
    CameraFrames();
    return 0;
}

// A demonstration without a board: the installed QVBoardSVD works an EMULATED GA board (umockdev)
// on a private X display, with a stand-in for the whiteboard application on UDP 10000 and a
// stored 9-point calibration. The pen draws a short stroke and presses a pen-tray key; the program
// prints what happened (the UDP words and the pointer's path as a second X client saw it) and
// draws the path into a PNG picture.
//
//   ga_demo [--out DIR]      (stages its build's install tree and enters a sandbox by itself)
#include <wx/image.h>
#include <wx/init.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedSession.h"

using namespace std::chrono;

namespace {

struct Sample {
    double ms;
    int boardX, boardY;
    int x, y;
    bool down;
};

const int kW = 1024, kH = 768, kScale = 2;  // the picture is half the screen's size

void Plot(wxImage& img, int x, int y, unsigned char r, unsigned char g, unsigned char b, int radius = 1)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = x / kScale + dx, py = y / kScale + dy;
            if (px >= 0 && py >= 0 && px < img.GetWidth() && py < img.GetHeight()) img.SetRGB(px, py, r, g, b);
        }
}

void Line(wxImage& img, int x0, int y0, int x1, int y1, unsigned char r, unsigned char g, unsigned char b)
{
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
    for (int i = 0; i <= steps; ++i)
        Plot(img, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, r, g, b);
}

bool WritePicture(const std::string& path, const std::vector<Sample>& samples)
{
    wxImage img(kW / kScale, kH / kScale);
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x) img.SetRGB(x, y, 250, 250, 250);
    // A frame: the screen of the emulation.
    for (int x = 0; x < kW; x += 2) {
        Plot(img, x, 0, 200, 60, 60, 0);
        Plot(img, x, kH - 1, 200, 60, 60, 0);
    }
    for (int y = 0; y < kH; y += 2) {
        Plot(img, 0, y, 200, 60, 60, 0);
        Plot(img, kW - 1, y, 200, 60, 60, 0);
    }
    // The nine calibration targets.
    const int tx[3] = {40, 512, 983}, ty[3] = {30, 384, 737};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            Line(img, tx[i] - 10, ty[j], tx[i] + 10, ty[j], 170, 170, 170);
            Line(img, tx[i], ty[j] - 10, tx[i], ty[j] + 10, 170, 170, 170);
        }
    // The path: drawn with button 1 down in blue, moves without it in grey.
    for (size_t k = 1; k < samples.size(); ++k) {
        const Sample& a = samples[k - 1];
        const Sample& b = samples[k];
        if (b.down)
            Line(img, a.x, a.y, b.x, b.y, 30, 70, 200);
        else
            Line(img, a.x, a.y, b.x, b.y, 160, 160, 160);
    }
    if (!samples.empty()) {
        Plot(img, samples.front().x, samples.front().y, 20, 160, 20, 3);
        Plot(img, samples.back().x, samples.back().y, 200, 20, 20, 3);
    }
    return img.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
}

std::string Printable(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) out += (c >= 32 && c < 127) ? char(c) : '.';
    return out;
}

int RunDemo(const std::string& outDir)
{
    std::ostringstream t;
    t << "=== EMULATION: no whiteboard is connected ===\n"
      << "The board is a GA board emulated with umockdev (USB HID 1314:1000, with pen-tray keys).\n"
      << "The real QVBoardSVD runs in a private sandbox, on a private X display (Xvfb 1024x768),\n"
      << "with a stored 9-point calibration; the whiteboard application is a stand-in on UDP 10000.\n\n";
    std::printf("%s", t.str().c_str());
    std::fflush(stdout);

    qvwb::EmulatedSession session;
    std::string error;
    if (!session.Start(qvwb::SessionOptions(), &error)) {
        std::fprintf(stderr, "The emulation could not start: %s\n", error.c_str());
        return 1;
    }
    qvwb::WhiteboardPeer& peer = session.Peer();
    qvwb::PointerWatch& watch = session.Watch();
    qvboards::Board& board = session.Board();
    // The stand-in application answers the announcement as the real one does.
    const auto startSent = qvwb::Clock::now();
    peer.Send("#QV@Start");
    peer.WaitFor("#QV@Connect@StyleGA", milliseconds(1000), 2);

    // A short stroke: one wave across the board, a report every 10 ms, then the pen lifts.
    std::vector<Sample> path;
    const auto start = qvwb::Clock::now();
    const int n = 48;
    for (int k = 0; k <= n; ++k) {
        const int bx = 700 + 2600 * k / n;
        const int by = static_cast<int>(2000 + 1000 * std::sin(k * 2 * M_PI / n));
        const bool last = k == n;
        board.SendReport(qvboards::GaReport(last ? 0x61 : 0x51, bx, by));
        watch.WaitMotion(milliseconds(200));
        std::this_thread::sleep_for(milliseconds(10));
        int x = 0, y = 0;
        unsigned mask = 0;
        watch.Query(&x, &y, &mask);
        path.push_back({duration<double, std::milli>(qvwb::Clock::now() - start).count(), bx, by, x, y,
                        (mask & (1u << 8)) != 0});
    }
    // A pen-tray key: "next" (code 0xFD); its word goes out when its 500 ms window ends.
    const size_t before = peer.Received().size();
    const auto keyAt = qvwb::Clock::now();
    board.SendReport(qvboards::GaReport(0xFD, 0, 0));
    const int next = peer.WaitFor("next", milliseconds(2000), before);

    t.str("");
    t << "UDP words the whiteboard application received (ms after the board was plugged in):\n";
    auto ms = [&](qvwb::Clock::time_point at) {
        return static_cast<long>(duration<double, std::milli>(at - session.PlugTime()).count());
    };
    bool startShown = false;
    for (const qvwb::Datagram& d : peer.Received()) {
        if (!startShown && d.time >= startSent) {
            t << "  " << ms(startSent) << " ms  (the application sends #QV@Start; the service answers)\n";
            startShown = true;
        }
        t << "  " << ms(d.time) << " ms  " << Printable(d.text) << "\n";
    }
    if (next >= 0)
        t << "  (the key's word \"next\" came "
          << static_cast<long>(duration<double, std::milli>(peer.Received()[next].time - keyAt).count())
          << " ms after the key report: the 500 ms double-press window)\n";
    else
        t << "  (the key's word \"next\" did not arrive)\n";
    t << "\nPointer path as a second X client saw it (board point -> screen pixel, button 1).\n"
      << "The calibration puts board 500, 2000, 3500 on pixels x 40, 512, 983 and y 30, 384, 737; while the\n"
      << "pen moves, the pointer trails it a little (moves are smoothed); the pen-up puts it on the last point.\n";
    for (const Sample& s : path) {
        char line[128];
        std::snprintf(line, sizeof line, "  %7.1f ms  board (%4d,%4d) -> pixel (%4d,%4d)  %s\n", s.ms, s.boardX, s.boardY,
                      s.x, s.y, s.down ? "down" : "up");
        t << line;
    }
    wxImage::AddHandler(new wxPNGHandler);
    const std::string png = outDir + "/ga-demo-emulated-path.png";
    const bool drawn = WritePicture(png, path);
    t << "\nPicture of the path: " << (drawn ? png : "(could not be written)") << "\n";
    t << "Text trace: " << outDir << "/ga-demo-emulated-trace.txt\n";
    std::printf("%s", t.str().c_str());
    std::ofstream(outDir + "/ga-demo-emulated-trace.txt") << "=== EMULATION: no whiteboard is connected ===\n"
                                                          << t.str();
    return next >= 0 && drawn ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string outDir = "demo-output";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--out") outDir = argv[i + 1];
    mkdir(outDir.c_str(), 0755);
    char real[4096];
    if (realpath(outDir.c_str(), real)) outDir = real;
    if (!getenv("QV_SANDBOX")) {
        const std::string stage = std::string(QV_DEMO_BINARY_DIR) + "/stage";
        const std::string cmd =
            std::string(QV_DEMO_SOURCE_DIR) + "/tests/harness/stage.sh '" + QV_DEMO_BINARY_DIR + "' '" + stage + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "could not stage the install tree\n");
            return 1;
        }
        std::vector<std::string> args = {argv[0], "--out", outDir};
        std::vector<char*> av;
        for (std::string& a : args) av.push_back(&a[0]);
        qvwb::ReexecInSandbox(3, av.data(), stage + QV_INSTALL_DIR, QV_INSTALL_DIR,
                              std::string(QV_DEMO_SOURCE_DIR) + "/tests/harness/sandbox-run.sh");
        std::fprintf(stderr, "could not enter the sandbox (it needs root or unprivileged user namespaces)\n");
        return 1;
    }
    wxInitializer wx;
    if (!wx.IsOk()) return 1;
    return RunDemo(outDir);
}

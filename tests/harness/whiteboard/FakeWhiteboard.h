// What surrounds the board service on a desktop, for the end-to-end tests, the benchmarks and the
// emulated demonstration: the whiteboard application's end of the UDP link, a listener for the
// second-pen link, an X client that watches the pointer, and a private install folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace qvwb {

using Clock = std::chrono::steady_clock;

// One datagram the service sent, with the time it arrived.
struct Datagram {
    Clock::time_point time;
    std::string text;
};

// The whiteboard application's socket: 127.0.0.1:10000, talking to the service at 9999.
class WhiteboardPeer {
public:
    WhiteboardPeer();
    ~WhiteboardPeer();
    WhiteboardPeer(const WhiteboardPeer&) = delete;
    WhiteboardPeer& operator=(const WhiteboardPeer&) = delete;

    bool Ok() const { return m_fd >= 0; }
    // A frame to the service, e.g. "#QV@Start".
    bool Send(const std::string& text);
    std::vector<Datagram> Received();
    std::vector<std::string> Texts();
    void Clear();
    // Waits for a datagram equal to text, from index `from` of Received() on; its index or -1.
    int WaitFor(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);

private:
    void Run();
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Datagram> m_received;
};

// A TCP listener on 127.0.0.1 that takes one connection at a time and keeps its bytes.
class DualListener {
public:
    explicit DualListener(int port);
    ~DualListener();
    DualListener(const DualListener&) = delete;
    DualListener& operator=(const DualListener&) = delete;

    bool Ok() const { return m_fd >= 0; }
    int Connections();
    // Connections whose peer closed them.
    int Closed();
    std::vector<uint8_t> Bytes();
    bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

private:
    void Run();
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    int m_connections = 0;
    int m_closed = 0;
    std::vector<uint8_t> m_bytes;
};

// The 20-byte second-pen record.
struct DualRecord {
    int32_t marker1, marker2, type, x, y;
};
std::vector<DualRecord> ParseDualRecords(const std::vector<uint8_t>& bytes);

// A second X client on DISPLAY: where the pointer is and which buttons were pressed.
class PointerWatch {
public:
    PointerWatch();
    ~PointerWatch();
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;

    bool Ok() const { return m_display != nullptr && m_xi; }
    // Pointer position on the root window and the button mask (Button1Mask = 1 << 8).
    bool Query(int* x, int* y, unsigned* mask);
    bool ButtonDown(int button);
    // Reads the raw button events that arrived; presses and releases per button so far.
    void Drain();
    int Presses(int button);
    int Releases(int button);
    // Waits for the next raw motion event; false on time-out.
    bool WaitMotion(std::chrono::microseconds timeout);
    // Waits until the pointer is within 1 pixel of (x, y) and, when wanted, button 1 is as asked.
    bool WaitAt(int x, int y, int button1, std::chrono::milliseconds timeout);

private:
    Display* m_display = nullptr;
    bool m_xi = false;
    int m_xiOpcode = 0;
    int m_presses[8] = {};
    int m_releases[8] = {};
};

// Makes the install folder's Config a private copy (a bind mount inside this sandbox), so that the
// test can change the configuration without touching the staged tree others use. Returns the
// path of config.xml, or "" on failure.
std::string PrivateConfig(const std::string& installDir);
// Stores a 9-point calibration of the section: target (i, j) at board (lo + i step, lo + j step).
bool StoreNinePoints(const std::string& configPath, const char* section, double lo, double step);
// Sets one integer attribute.
bool SetConfigInt(const std::string& configPath, const char* section, const char* key, const char* attribute,
                  int value);

// Outside the sandbox, runs this program again inside it (the staged install tree on the install
// folder, under umockdev-wrapper); returns only when already inside, or on failure.
void ReexecInSandbox(int argc, char** argv, const std::string& stageTree, const std::string& installDir,
                     const std::string& sandboxRun);

}  // namespace qvwb

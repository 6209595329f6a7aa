// The least a program can do to turn a GA board's reports into pointer motion: poll and read the
// board's device node, one XTest motion and one flush per report. The end-to-end benchmark runs it
// beside the service, on a board of its own in the same emulation, to set the service's CPU time
// against. A benchmark's yardstick only: never installed.
//
//   ga_e2e_reader NODE hid|bridge
//
// Prints "ready" once the node and the display are open, and at every pen-up report (byte 2 0x61)
// "up N" with the number of other reports read since the previous pen-up. Ends on SIGTERM, or when the
// node fails.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "hid") != 0 && std::strcmp(argv[2], "bridge") != 0)) {
        std::fprintf(stderr, "usage: %s NODE hid|bridge\n", argv[0]);
        return 2;
    }
    const bool hid = std::strcmp(argv[2], "hid") == 0;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    if (!hid) {
        termios t;
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = 0;
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    std::printf("ready\n");
    std::fflush(stdout);

    // A HID report comes with its two bytes of report header; the bridge's line carries the
    // eight bytes alone, in as many pieces as the line gives.
    const size_t len = hid ? 10 : 8;
    const size_t skip = hid ? 2 : 0;
    unsigned char buf[16];
    long count = 0;
    for (;;) {
        size_t got = 0;
        while (got < len) {
            pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, 500);
            if (r < 0 && errno != EINTR) return 1;
            if (r <= 0) continue;
            if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) return 0;  // unplugged
            const ssize_t n = read(fd, buf + got, len - got);
            if (n > 0) got += static_cast<size_t>(n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
        }
        const unsigned char* r = buf + skip;
        if (r[2] == 0x61) {
            std::printf("up %ld\n", count);
            std::fflush(stdout);
            count = 0;
            continue;
        }
        ++count;
        const int x = ((r[3] & 0x3F) << 6) | (r[4] & 0x3F);
        const int y = ((r[5] & 0x3F) << 6) | (r[6] & 0x3F);
        XTestFakeMotionEvent(display, screen, x * width / 4096, y * height / 4096, 0);
        XFlush(display);
    }
}

// The bridge half of the library: a CP210x bridge is a ttyUSBn of the kernel's cp210x driver,
// found through udev by the ids of the USB device above it and driven through termios.
#define _GNU_SOURCE
#include "Cp210xHid.h"

#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// The handle carries only the tty's file descriptor; cp210x_open allocates it with malloc and
// cp210x_close closes the descriptor and frees it.
struct cp210x_device {
    int fd;
};

// Parses a sysfs attribute as hexadecimal; a missing attribute gives 0x10000, above any unsigned
// short, so the id comparisons in find_tty fail for it.
static unsigned long hex_attr(struct udev_device* dev, const char* name)
{
    const char* v = udev_device_get_sysattr_value(dev, name);
    return v ? strtoul(v, NULL, 16) : 0x10000ul;  // out of range: never equal to an id
}

// Device node of the index-th tty below a USB device with these ids; malloc'ed, or null.
static char* find_tty(unsigned short vid, unsigned short pid, int index)
{
    char* node = NULL;
    struct udev* udev = udev_new();
    if (!udev) return NULL;
    struct udev_enumerate* en = udev_enumerate_new(udev);
    if (en && udev_enumerate_add_match_subsystem(en, "tty") >= 0 && udev_enumerate_scan_devices(en) >= 0) {
        struct udev_list_entry* e;
        udev_list_entry_foreach(e, udev_enumerate_get_list_entry(en))
        {
            struct udev_device* tty = udev_device_new_from_syspath(udev, udev_list_entry_get_name(e));
            if (!tty) continue;
            struct udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
            const char* dn = udev_device_get_devnode(tty);
            // Short-circuit evaluation means index is decremented only for ttys whose USB parent
            // matches both ids, so index counts matching bridges. With index 1, the first match
            // takes it to 0 and is skipped, and the second match is copied.
            if (usb && dn && hex_attr(usb, "idVendor") == vid && hex_attr(usb, "idProduct") == pid && index-- == 0)
                node = strdup(dn);
            // The node string belongs to tty, so it is duplicated before the unref; the loop stops
            // at the first copy.
            udev_device_unref(tty);
            if (node) break;
        }
    }
    udev_enumerate_unref(en);
    udev_unref(udev);
    return node;
}

int cp210x_path(unsigned short vendor_id, unsigned short product_id, int index, char* node, size_t size)
{
    if (index < 0 || !node || size == 0) return -1;
    char* found = find_tty(vendor_id, product_id, index);
    if (!found) return -1;
    // The copy needs room for the terminator. A 12-character node fits in size 13 but not in size
    // 12, and then -1 is returned with node untouched.
    const int fits = strlen(found) < size;
    if (fits) strcpy(node, found);
    free(found);
    return fits ? 0 : -1;
}

// Closes fd keeping errno, and gives null.
static cp210x_device* fail_closing(int fd)
{
    // close may overwrite errno, so the error that made the open fail is restored for the caller.
    const int saved = errno;
    close(fd);
    errno = saved;
    return NULL;
}

cp210x_device* cp210x_open(unsigned short vendor_id, unsigned short product_id, int index)
{
    if (index < 0) {
        errno = EINVAL;
        return NULL;
    }
    char* node = find_tty(vendor_id, product_id, index);
    if (!node) {
        errno = ENODEV;
        return NULL;
    }
    // Non-blocking: an open must not wait for a carrier, and reads are paced by poll().
    int fd = open(node, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // Taken before free so the caller sees the error from open.
    const int openError = errno;
    free(node);
    if (fd < 0) {
        errno = openError;
        return NULL;
    }
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return fail_closing(fd);
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver. VMIN and VTIME of
    // zero make read return at once with whatever is buffered, leaving all waiting to poll in
    // cp210x_read.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // The flush drops bytes queued before this open, so the first read starts on fresh data.
    if (tcsetattr(fd, TCSANOW, &t) != 0 || tcflush(fd, TCIOFLUSH) != 0) return fail_closing(fd);
    cp210x_device* dev = malloc(sizeof *dev);
    if (!dev) return fail_closing(fd);
    dev->fd = fd;
    return dev;
}

int cp210x_set_IFC(cp210x_device* dev, int enable)
{
    (void)enable;
    // The enable argument is ignored; only the handle is checked.
    return dev ? 0 : -1;
}

int cp210x_get_termios(cp210x_device* dev, uint32_t* cflag)
{
    struct termios t;
    if (!dev || !cflag || tcgetattr(dev->fd, &t) != 0) return -1;
    *cflag = (uint32_t)t.c_cflag;
    return 0;
}

// Maps a numeric baud to its termios speed constant. An unlisted rate returns -1 and leaves code
// unset, which makes cp210x_set_termios fail before touching the line.
static int speed_code(unsigned int baud, speed_t* code)
{
    static const struct {
        unsigned int baud;
        speed_t code;
    } table[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; i++) {
        if (table[i].baud == baud) {
            *code = table[i].code;
            return 0;
        }
    }
    return -1;
}

int cp210x_set_termios(cp210x_device* dev, uint32_t cflag, unsigned int baud)
{
    struct termios t;
    speed_t code;
    if (!dev || speed_code(baud, &code) != 0 || tcgetattr(dev->fd, &t) != 0) return -1;
    // The whole c_cflag is replaced, speed bits included. The cfset calls that follow then
    // overwrite the speed, so the baud argument wins over any speed inside cflag.
    t.c_cflag = (tcflag_t)cflag;
    if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0) return -1;
    return tcsetattr(dev->fd, TCSANOW, &t) == 0 ? 0 : -1;
}

static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int cp210x_read(cp210x_device* dev, unsigned char* buffer, int length)
{
    if (!dev || !buffer || length < 0) return -1;
    // The deadline covers the whole call, not each poll. If 300 ms pass before the first bytes
    // arrive, the next poll waits at most 200 ms.
    const long long end = now_ms() + CP210X_READ_TIMEOUT_MS;
    int got = 0;
    while (got < length) {
        long long left = end - now_ms();
        if (left < 0) left = 0;
        struct pollfd p = {dev->fd, POLLIN, 0};
        int r = poll(&p, 1, (int)left);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A poll time-out ends the loop and returns however many bytes arrived, possibly 0.
        if (r == 0) break;  // time-out: the partial count
        if (p.revents & POLLIN) {
            ssize_t n = read(dev->fd, buffer + got, (size_t)(length - got));
            if (n > 0) {
                got += (int)n;
                continue;
            }
            // The descriptor is non-blocking, so EAGAIN after POLLIN just means another try.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            return -1;  // end of file or an error: the line is gone
        }
        // A hang-up or error without readable data fails the read rather than looping until the
        // deadline.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
    }
    return got;
}

int cp210x_write(cp210x_device* dev, const unsigned char* buffer, int length)
{
    if (!dev || !buffer || length < 0) return -1;
    int done = 0;
    while (done < length) {
        ssize_t n = write(dev->fd, buffer + done, (size_t)(length - done));
        if (n > 0) {
            done += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // When the output queue is full, the write waits up to the read time-out for room. A
        // time-out, a hang-up or any other error returns -1, even if some bytes were already
        // written.
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {dev->fd, POLLOUT, 0};
            int r = poll(&p, 1, CP210X_READ_TIMEOUT_MS);
            if (r > 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
            if (r < 0 && errno == EINTR) continue;
        }
        return -1;
    }
    return done;
}

void cp210x_close(cp210x_device* dev)
{
    if (!dev) return;
    close(dev->fd);
    free(dev);
}

// HID and CP210x USB-to-serial bridge access for the board service.
//
// HID: the hid_* calls are hidapi's own API (hidraw backend), declared by hidapi's header.
// Bridge: the cp210x_* calls reach the bridge through the kernel's tty driver (ttyUSBn).
#pragma once

#include <hidapi.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An open bridge; opaque.
typedef struct cp210x_device cp210x_device;

// How long cp210x_read waits for the bytes it was asked for, in milliseconds.
#define CP210X_READ_TIMEOUT_MS 500

// Opens the index-th tty (0 the first) whose USB device has the vendor and product ids: without
// becoming its controlling terminal, close-on-exec, stale input flushed, raw mode. Null when there
// is none (errno ENODEV) or it cannot be opened (errno as the system gave it).
cp210x_device* cp210x_open(unsigned short vendor_id, unsigned short product_id, int index);
// The device node cp210x_open would open, copied into node (size bytes with its NUL): 0, or -1
// when there is none.
int cp210x_path(unsigned short vendor_id, unsigned short product_id, int index, char* node, size_t size);
// Enables (1) or disables (0) the bridge's interface. The kernel driver enables it on open, so
// this only checks the handle: 0, or -1 without one.
int cp210x_set_IFC(cp210x_device* dev, int enable);
// The line's control flags in the Linux c_cflag layout (speed code included). 0 or -1.
int cp210x_get_termios(cp210x_device* dev, uint32_t* cflag);
// Applies control flags (Linux c_cflag layout) and the line speed in baud. 0 or -1 (also for a
// speed the tty does not know).
int cp210x_set_termios(cp210x_device* dev, uint32_t cflag, unsigned int baud);
// Waits up to CP210X_READ_TIMEOUT_MS for length bytes, so that fixed-size reports keep their
// framing: length when they all came, the partial count otherwise (0 on time-out), -1 when the
// line hung up (the bridge is gone) or failed.
int cp210x_read(cp210x_device* dev, unsigned char* buffer, int length);
// Writes all length bytes: length, or a negative number on failure.
int cp210x_write(cp210x_device* dev, const unsigned char* buffer, int length);
// Closes the tty and releases the handle (null is allowed).
void cp210x_close(cp210x_device* dev);

#ifdef __cplusplus
}
#endif

// The system calls of the V4L2 capture, behind one seam: the C library by default, a fake driver
// in tests. The signatures are the C library's.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    virtual int Stat(const char* path, struct stat* st);
    virtual int Open(const char* path, int flags);
    virtual int Close(int fd);
    virtual int Ioctl(int fd, unsigned long request, void* arg);
    virtual void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
    virtual int Munmap(void* addr, size_t length);
    virtual int Poll(struct pollfd* fds, nfds_t count, int timeoutMs);
};

// The C library's calls (what the process sees through its preloads too).
V4l2Io& LibcV4l2Io();

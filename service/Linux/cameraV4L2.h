// The camera light-pen board's camera over V4L2: memory-mapped streaming of YUYV frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CameraBase.h"
#include "V4l2Io.h"

class CameraV4L2 : public CCameraBase {
public:
    static constexpr int kControlCount = 7;
    static constexpr int kRequestedBuffers = 4;

    // io: the system calls (null: the C library's); not owned, must outlive the camera.
    explicit CameraV4L2(V4l2Io* io = nullptr);
    ~CameraV4L2() override;
    CameraV4L2(const CameraV4L2&) = delete;
    CameraV4L2& operator=(const CameraV4L2&) = delete;

    // YUYV to RGB, width x height x 3 bytes.
    void ToRGB(unsigned char* out) override;
    void ToGrey(unsigned char* out) override;
    // Opens the device and starts streaming; an open camera is closed first. A failure prints
    // its reason and leaves nothing open, mapped or allocated.
    bool Open(const char* path, int width, int height, int fps) override;
    bool SetControl(int index, int value) override;
    // Polls usec at a time; gives up after about ms. Without a frame for more than one second of
    // waiting the camera closes itself, and every later call fails at once (until Reopen).
    bool WaitFrame(int usec, int ms) override;
    // Opens the camera again with the path, size and frame rate of the last Open; an open camera
    // stays as it is. A failure prints its reason and keeps the path for the next try.
    bool Reopen() override;
    int ControlMin(int index) override;
    int ControlMax(int index) override;
    int ControlDefault(int index) override;

    // Stops streaming, unmaps the buffers and closes the device. Always true.
    bool Close();
    bool IsOpen() const override { return m_bOpen; }
    // The copy of the last frame (YUYV), width x height x 4 bytes; null when not opened.
    const unsigned char* Frame() const { return m_frame; }

private:
    struct Buffer {
        void* start;
        size_t length;
    };
    struct Control {
        uint32_t id;
        int max;
        int min;
        int def;
    };

    bool OpenDevice();
    bool InitDevice();
    void QueryControls();
    bool InitMmap();
    bool StartCapture();
    unsigned char* Get();
    // Unmaps every buffer, frees the buffer array and closes the device, silently.
    void ReleaseDevice();
    void ReportError(const char* name);
    int xioctl(unsigned long request, void* arg);
    const Control* ControlAt(int index) const;

    V4l2Io& m_io;
    bool m_bOpen;
    char* m_path;
    int m_width;
    int m_height;
    int m_fps;
    int m_pairsPerRow;
    unsigned char* m_frame;
    size_t m_frameSize;
    int m_fd;
    Buffer* m_buffers;   // one per granted buffer, indexed as the driver numbers them
    int m_granted;       // buffers the driver granted
    int m_iBuffers;      // buffers mapped
    Control m_controls[kControlCount];
    uint64_t m_missTime;  // microseconds waited without a frame
};

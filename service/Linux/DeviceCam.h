// The camera light-pen board's device: owns the V4L2 camera and its spot-detection thread, and
// hands the board's reader one point record per read.
#pragma once

#include <mutex>

#include "DeviceBase.h"

class CCameraBase;
class CProcessImage;

class CDeviceCam : public CDeviceBase {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kFps = 90;
    static constexpr int kRecordLen = 24;

    explicit CDeviceCam(const DeviceInfo& info);
    ~CDeviceCam() override;

    // Opens the camera at its path and starts the detection thread; without a path there is
    // nothing to open (true).
    bool Open() override;
    bool Configure() override;
    // Stops the detection thread, pauses 500 ms, waits for the thread to end, then closes the
    // camera.
    void Close() override;
    // One point record (24 bytes): 24 when one was taken, 0 when none came within 2 ms, -1 for a
    // buffer shorter than a record.
    int Read(uint8_t* buffer, int length) override;
    int Write(const uint8_t* buffer, int length) override;
    void SetWorkRect(int xMax, int xMin, int yMin, int yMax) override;

protected:
    // The camera to open; the V4L2 camera by default.
    virtual CCameraBase* CreateCamera();

private:
    std::mutex m_mutex;  // m_camera and m_processor against Close
    CCameraBase* m_camera;
    CProcessImage* m_processor;
};

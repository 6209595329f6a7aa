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
    // Stops the detection thread (a read waiting for a record returns), pauses 500 ms, waits for
    // the thread to end, then closes the camera.
    void Close() override;
    // One point record (24 bytes): 24 when one was taken, 0 when none came within a second (or
    // reads were cancelled, or the camera is not open), -1 for a buffer shorter than a record and
    // while the camera is lost (it closed itself for want of frames; the detection opens it
    // again). A record, and the camera's loss or return, wake the waiting read at once.
    int Read(uint8_t* buffer, int length) override;
    // Reads of the open camera no longer wait; a waiting one returns.
    void CancelReads() override;
    int Write(const uint8_t* buffer, int length) override;
    void SetWorkRect(int xMax, int xMin, int yMin, int yMax) override;

protected:
    // The camera to open; the V4L2 camera by default.
    virtual CCameraBase* CreateCamera();

private:
    // m_camera and m_processor against Close; held only for moments, never across a read's wait.
    std::mutex m_mutex;
    // Held by a read for its whole length: Close deletes the detection only once no read uses it.
    std::mutex m_readMutex;
    CCameraBase* m_camera;
    CProcessImage* m_processor;
    // What the last read told of the camera (under m_readMutex): a lost camera is waited on until
    // it comes back, an open one until it is lost.
    bool m_readLost;
};

// Camera interface of the service: open a video device at a size and frame rate, wait for the next
// frame, hand it out as 24-bit RGB, and set the camera's image controls.
#pragma once

class CCameraBase {
public:
    virtual ~CCameraBase() {}

    // Writes the last frame as RGB, 3 bytes per pixel, rows top to bottom.
    virtual void ToRGB(unsigned char* out) { (void)out; }
    // Writes the last frame's luma as grey RGB.
    virtual void ToGrey(unsigned char* out) { (void)out; }
    virtual bool Open(const char* path, int width, int height, int fps)
    {
        (void)path, (void)width, (void)height, (void)fps;
        return true;
    }
    // Control indexes: 0 brightness, 1 contrast, 2 saturation, 3 hue, 4 sharpness, 5 gain,
    // 6 absolute exposure.
    virtual bool SetControl(int index, int value)
    {
        (void)index, (void)value;
        return true;
    }
    // Waits for the next frame and takes it: polls usec microseconds at a time for at most about
    // ms milliseconds.
    virtual bool WaitFrame(int usec, int ms)
    {
        (void)usec, (void)ms;
        return true;
    }
    // Whether the camera is open. A camera may close itself when it no longer delivers frames.
    virtual bool IsOpen() const { return true; }
    // Opens a camera that closed itself again, as its last Open did; false when it does not open.
    virtual bool Reopen() { return true; }
    virtual int ControlMin(int index) { (void)index; return 0; }
    virtual int ControlMax(int index) { (void)index; return 0; }
    virtual int ControlDefault(int index) { (void)index; return 0; }
    virtual int ReservedQueryA() { return -1; }
    virtual int ReservedQueryB() { return -1; }
};

// What the IPC server asks of the service: the application implements it and passes itself in.
#pragma once

class CIpcHost {
public:
    virtual ~CIpcHost() = default;
    // A board has been taken into work (requests are accepted).
    virtual bool IsWorkActive() = 0;
    // A work command for the current handler; nothing without one.
    virtual void WorkCommand(int cmd, int arg) = 0;
    // Stops the worked board as if its device had been removed; nothing without a handler.
    virtual void RemoveWorkedDevice() = 0;
    // Looks for camera boards again.
    virtual void RescanCameras() = 0;
};

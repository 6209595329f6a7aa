// Hot-plug notifier: finds supported boards at start and as they are plugged in and out.
#pragma once

#include "DeviceBase.h"

class CQVBoardNotifyBase {
public:
    static CQVBoardNotifyBase* Create();
    virtual ~CQVBoardNotifyBase();
    bool InitDeviceIds();
    // Starts the notifier thread; false when it cannot run.
    virtual bool Start();
    // Asks the thread to stop and waits for it to end.
    virtual void Stop();
    virtual bool OnDeviceRemoved(const DeviceInfo* info);
    virtual void Scan(const char* subsystem);
};

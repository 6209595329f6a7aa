#include "DeviceBase.h"

#include <cstdio>

// The HID, serial and camera device kinds are not part of the service yet.
CDeviceBase* CDeviceBase::Create(const DeviceInfo& info)
{
    std::printf("[Server]device kind %d is not built yet\n", info.kind);
    return nullptr;
}

#include <cstdio>

#include "DeviceCom.h"
#include "DeviceHid.h"

CDeviceBase* CDeviceBase::Create(const DeviceInfo& info)
{
    switch (info.kind) {
    case DEVICE_KIND_HID:
        return new CDeviceHid(info);
    case DEVICE_KIND_SERIAL:
        return new CDeviceCom(info);
    case DEVICE_KIND_CAMERA:
        std::printf("[Server]the camera device kind is not built yet\n");
        std::fflush(stdout);
        return nullptr;
    default:
        return nullptr;
    }
}

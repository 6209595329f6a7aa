/*
 * Picks the device class by the info's kind: HID, serial bridge or camera; any other kind gives
 * nullptr.
 */
#include "DeviceCam.h"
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
        return new CDeviceCam(info);
    default:
        return nullptr;
    }
}

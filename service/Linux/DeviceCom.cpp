#include "DeviceCom.h"

#include <cstdio>

CDeviceCom::CDeviceCom(const DeviceInfo& info) : CDeviceBase(info), m_handle(nullptr)
{
    m_timeout = 500;
}

bool CDeviceCom::Open()
{
    m_handle = cp210x_open(static_cast<unsigned short>(m_info.vendorId),
                           static_cast<unsigned short>(m_info.productId), 0);
    return m_handle != nullptr;
}

bool CDeviceCom::Configure()
{
    cp210x_set_IFC(m_handle, 1);
    uint32_t flags = 0;
    cp210x_get_termios(m_handle, &flags);
    flags = (flags & kKeepFlags) | kSetFlags;
    cp210x_set_termios(m_handle, flags, static_cast<unsigned int>(m_info.baud));
    m_bReady = true;
    return true;
}

void CDeviceCom::Close()
{
    m_bReady = false;
    if (m_handle) {
        cp210x_close(m_handle);
        m_handle = nullptr;
        std::printf("[Server].........com closed!\n");
        std::fflush(stdout);
    }
}

int CDeviceCom::Read(uint8_t* buffer, int length)
{
    if (!Usable()) {
        std::printf("[Server]can not read:com not open or init\n");
        std::fflush(stdout);
        return -2;
    }
    return cp210x_read(m_handle, buffer, length);
}

int CDeviceCom::Write(const uint8_t* buffer, int length)
{
    if (!Usable()) {
        std::printf("[Server]can not write:com not open or init\n");
        std::fflush(stdout);
        return -1;
    }
    return cp210x_write(m_handle, buffer, length);
}

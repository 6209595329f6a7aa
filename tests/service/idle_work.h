// Stand-ins for a board and a board family's handler in the service tests that run the
// application: a board that answers nothing, and a handler that parses nothing and idles until it
// is asked to stop.
#pragma once

#include <wx/utils.h>

#include "DeviceBase.h"
#include "QVBoardWorkBase.h"

namespace qvtest {

// Reads give nothing; writes are taken whole.
class NullDevice : public CDeviceBase {
public:
    explicit NullDevice(const DeviceInfo& info) : CDeviceBase(info) {}
    bool Open() override { return true; }
    bool Configure() override { return true; }
    void Close() override {}
    int Read(uint8_t*, int) override { return 0; }
    int Write(const uint8_t*, int length) override { return length; }
};

// Takes the device it is given as it is; its thread waits for the stop.
class IdleWork : public CQVBoardWorkBase {
public:
    explicit IdleWork(int boardType = 0) : CQVBoardWorkBase(*BoardFamilyOf(boardType)) {}
    bool ParseData() override { return false; }
    int GetDataType() override { return DATA_OTHER; }
    bool Init(CDeviceBase* device) override
    {
        m_pDev = device;
        return true;
    }

protected:
    ExitCode Entry() override
    {
        while (!TestDestroy()) wxMilliSleep(5);
        return nullptr;
    }
};

}  // namespace qvtest

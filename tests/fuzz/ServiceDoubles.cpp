#include "ServiceDoubles.h"

#include <cstdlib>

// The pointer control the handlers make records instead of driving the X pointer.
CMouseCtrlBase* CMouseCtrlBase::Create(const wxString& section)
{
    return new qvtest::RecordingMouse(section);
}

namespace qvfuzz {

namespace {

struct Service {
    Service()
    {
        if (!wxInitialize()) std::abort();
        unsetenv("DISPLAY");
        EnterWorkFolder();
        SetScreenSizeOverride(1024, 768);
    }
    qvtest::RecordingHost host;
    qvtest::FakeClock clock;
};

Service& TheService()
{
    static Service* service = new Service;  // lives as long as the process
    return *service;
}

}  // namespace

void EnterService()
{
    TheService();
}

qvtest::RecordingHost& Host()
{
    return TheService().host;
}

qvtest::FakeClock& Clock()
{
    return TheService().clock;
}

}  // namespace qvfuzz

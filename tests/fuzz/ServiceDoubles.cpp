#include "ServiceDoubles.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A pointer control that keeps which buttons it holds: whatever ended the work, a control that
// goes holds none.
class HeldButtons : public CMouseCtrlBase {
public:
    explicit HeldButtons(const wxString& section) : CMouseCtrlBase(section) {}
    ~HeldButtons() override
    {
        if (m_left || m_right) {
            std::fprintf(stderr, "the pointer control goes with its %s button held\n", m_left ? "left" : "right");
            __builtin_trap();
        }
    }

protected:
    void LeftDown() override { m_left = true; }
    void RightDown() override { m_right = true; }
    void LeftUp() override { m_left = false; }
    void RightUp() override { m_right = false; }
    void LeftDown2() override { m_left = true; }
    void MoveTo(int, int) override {}

private:
    bool m_left = false;
    bool m_right = false;
};

}  // namespace

// The pointer control the handlers make keeps its buttons instead of driving the X pointer.
CMouseCtrlBase* CMouseCtrlBase::Create(const wxString& section)
{
    return new HeldButtons(section);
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

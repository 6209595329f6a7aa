// wx in the test process on a private X server that a window manager (openbox) runs, as on a
// desktop: the window manager is up before the application object starts.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include "tooltest.h"
#include "wxtest.h"

namespace tooltest {

class WindowManagerEnvironment : public wxtest::Environment {
public:
    WindowManagerEnvironment(const char* name, int width, int height)
        : wxtest::Environment(name, true, width, height), m_width(width), m_height(height)
    {
    }

    void SetUp() override
    {
        const std::string display = qvtest::EnsureXvfb(m_width, m_height);
        ASSERT_FALSE(display.empty());
        m_wm.reset(new WindowManager(display));
        ASSERT_TRUE(m_wm->Ok()) << m_wm->Output();
        wxtest::Environment::SetUp();
    }
    void TearDown() override
    {
        wxtest::Environment::TearDown();
        m_wm.reset();
    }

private:
    int m_width, m_height;
    std::unique_ptr<WindowManager> m_wm;
};

// The pictures of the source tree and the installed English catalog, seen from a temporary install
// folder.
inline void LinkPicturesAndCatalog(const std::string& installDir)
{
    ASSERT_EQ(symlink((qvtest::SourceDir() + "/Res").c_str(), (installDir + "/Res").c_str()), 0);
    ASSERT_EQ(symlink((kInstall + "/LANG").c_str(), (installDir + "/LANG").c_str()), 0);
}

}  // namespace tooltest

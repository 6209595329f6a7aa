// The touch-recognition tool's path of one live size, as the service's notices drive it while the
// pointer is in the test area: the notice read as a size and printed, the size classified, the
// class shown as the area's text and cursor (the cursor's picture read again each time). The real
// dialog on a private X server (Xvfb), with the source tree's pictures and configuration; the
// tool's standard output goes to /dev/null while it is timed.
#include <benchmark/benchmark.h>

#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ConfigXML.h"
#include "DriverSetApp.h"
#include "SetDialog.h"
#include "TabPanel.h"
#include "qvtest.h"

namespace {

MyApp* g_app = nullptr;

void Pump(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (std::chrono::steady_clock::now() < end) {
        while (loop->Pending()) loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Sizes of the three classes in turn (thresholds 40 and 100 in the tree's file), so that every
// notice changes the cursor; with range 0, one size of one class.
void BM_DriverSetNotice(benchmark::State& state)
{
    const bool changing = state.range(0) != 0;
    const std::string sizes[3] = {"20", "70", "130"};
    const driverset::TouchClass classes[3] = {driverset::TOUCH_ERASER, driverset::TOUCH_MOUSE, driverset::TOUCH_PEN};
    size_t n = 0;
    {
        qvtest::QuietStdout quiet;
        for (auto _ : state) {
            g_app->OnServiceNotice(sizes[changing ? n % 3 : 2]);
            ++n;
        }
    }
    // The area took the sizes: they were shown.
    const driverset::TouchClass last = classes[changing ? (n - 1) % 3 : 2];
    if (g_app->GetDialog()->GetTabPanel()->GetPaintArea()->GetTouchClass() != last)
        state.SkipWithError("the sizes did not reach the test area");
}
BENCHMARK(BM_DriverSetNotice)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (qvtest::EnsureXvfb(1024, 768).empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    g_app = new MyApp();
    wxApp::SetInstance(g_app);
    int wxArgc = 1;
    char name[] = "driverset_bench";
    char* wxArgv[] = {name, nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) return 1;
    wxGUIEventLoop* loop = new wxGUIEventLoop();
    wxEventLoopBase::SetActive(loop);
    wxInitAllImageHandlers();
    {
        // The tree's configuration in a folder of its own, with a pressure board at work.
        qvtest::TempInstall install;
        if (symlink((qvtest::SourceDir() + "/Res").c_str(), (install.Dir() + "/Res").c_str()) != 0) return 1;
        CConfigXML config;
        config.Open(QV_CONFIG_FILE);
        config.SetString("Global", "CurrentRun", "TYPE", "QVBoardWorkMO");
        config.Save();
        config.Close();
        // Without a connection nothing is sent.
        if (!g_app->OpenSettings()) return 1;
        SetDialog* dialog = g_app->GetDialog();
        Pump(300);
        PaintArea* area = dialog->GetTabPanel()->GetPaintArea();
        wxUIActionSimulator().MouseMove(area->GetScreenPosition() + wxPoint(30, 30));
        Pump(200);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        dialog->Destroy();
        Pump(100);
    }
    wxTheApp->OnExit();
    wxEventLoopBase::SetActive(nullptr);
    delete loop;
    wxEntryCleanup();
    qvtest::StopXvfb();
    return 0;
}

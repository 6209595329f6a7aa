// "Config/config.xml" as the store loads it, followed by the reads the service makes of it: the
// tool port, every board family's calibration grid (or projective map) with points converted
// through it, the pointer settings, the soft side keys, the camera's settings, and each built
// handler's start-up.
//
// Input: the file. One that the store does not load is left out: its load only waits and retries.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "BoardFamily.h"
#include "ConfigXML.h"
#include "Conversion.h"
#include "MouseCtrlBase.h"
#include "ProcessImage.h"
#include "QVBoardWorkBase.h"
#include "ServiceDoubles.h"
#include "SidekeyProcess.h"

namespace {

void ReadFamily(const BoardFamily& row)
{
    const wxString section = wxString::FromUTF8(row.TypeName());
    CConversionBase* conversion = CConversionBase::CreateConversion(section, wxT("coordinate"), row.converter);
    conversion->Refresh();
    const double inf = std::numeric_limits<double>::infinity();
    const double probes[][2] = {{0, 0},      {2048, 2048}, {4095, 4095}, {-1, 1e9},
                                {1e308, -1e308}, {inf, 0}, {std::nan(""), 5}, {163.8, 3931.2}};
    for (const auto& p : probes) {
        conversion->Convert(p);
        int out[2];
        conversion->ConvertChecked(p, out);
    }
    int area[4];
    conversion->GetEffectiveArea(area);
    delete conversion;

    CMouseCtrlBase* mouse = CMouseCtrlBase::Create(section);
    mouse->LoadSettings();
    delete mouse;

    for (bool handKeys : {false, true}) {
        CSidekeyProcess sidekey(handKeys, section, row.sideKeySizeFromGaps);
        sidekey.LoadConfig();
        sidekey.ComputePointSize();
        sidekey.HitTest(100, 100);
        sidekey.GetKey(0);
    }

    if (row.create) {
        CQVBoardWorkBase* work = row.create(row);
        work->Init(new qvfuzz::ScriptDevice(row.boardType, false, [](uint8_t*, int) { return -1; }));
        delete work;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvfuzz::EnterService();
    if (size == 0) return 0;
    {
        std::ofstream out(QV_CONFIG_FILE, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (!CConfigXML::CheckLoads(QV_CONFIG_FILE, nullptr)) return 0;
    qvfuzz::Host().Clear();
    QVReadIpcPort();
    // One row of each section and converter, a built one where there is one.
    static const std::vector<const BoardFamily*> rows = [] {
        std::vector<const BoardFamily*> picked;
        int count = 0;
        const BoardFamily* all = BoardFamilies(&count);
        for (int i = 0; i < count; ++i) {
            if (!all[i].facts) continue;
            auto same = std::find_if(picked.begin(), picked.end(), [&](const BoardFamily* p) {
                return std::string(p->TypeName()) == all[i].TypeName() && p->converter == all[i].converter;
            });
            if (same == picked.end()) picked.push_back(&all[i]);
            else if (!(*same)->create && all[i].create) *same = &all[i];
        }
        return picked;
    }();
    for (const BoardFamily* row : rows) ReadFamily(*row);
    CProcessImage camera(nullptr);
    camera.LoadConfig();
    return 0;
}

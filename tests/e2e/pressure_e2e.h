// What the pressure boards' end-to-end tests share: a 4-point calibration that makes every screen
// pixel a quarter of the board point on the 1024 x 768 server, and the tool words counted among
// the whiteboard application's datagrams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BoardEmulator.h"
#include "ConfigXML.h"
#include "FakeWhiteboard.h"
#include "qvtest.h"
#include "service_e2e.h"

namespace pressuree2e {

// Targets (i, j) of the 2 x 2 grid lie at 0.04 and 0.96 of the screen; each calibration point is
// four times its target's pixel, so the conversion divides by four.
inline bool StoreQuarterCalibration(const std::string& configPath, const char* section)
{
    const double xs[2] = {40, 983};  // the targets' pixels, truncated
    const double ys[2] = {30, 737};
    DoublePair dots[4];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) dots[i * 2 + j] = {4 * xs[i], 4 * ys[j]};
    CConfigXML cfg;
    if (!cfg.Open(configPath.c_str())) return false;
    const bool ok = cfg.SetInt(section, "coordinate", "dotNum", 4) &&
                    cfg.SetDoublePairList(section, "coordinate", "dot", 4, dots) && cfg.Save();
    cfg.Close();
    return ok;
}

inline bool StoreDriverSet(const std::string& configPath, const char* section, const char* suffix, int value1,
                           int value2, int gesture)
{
    const std::string s(suffix);
    return qvwb::SetConfigInt(configPath, section, "DriverSet", ("VALUE1" + s).c_str(), value1) &&
           qvwb::SetConfigInt(configPath, section, "DriverSet", ("VALUE2" + s).c_str(), value2) &&
           qvwb::SetConfigInt(configPath, section, "DriverSet", ("GESTURE" + s).c_str(), gesture);
}

// The datagrams from index `from` on.
inline std::vector<std::string> TextsFrom(qvwb::WhiteboardPeer& peer, size_t from)
{
    const std::vector<std::string> all = peer.Texts();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
}

// The service fixture with the section's calibration of StoreQuarterCalibration.
template <class Base>
class ServiceTest : public servicee2e::ServiceTest<Base> {
protected:
    // Prepare stores the section's other settings before the service starts; false when it failed.
    void StartService(const char* program, const char* section, bool (*prepare)(const std::string& config))
    {
        servicee2e::ServiceTest<Base>::StartService(program, [=](const std::string& config) {
            return StoreQuarterCalibration(config, section) && prepare(config);
        });
    }
};

}  // namespace pressuree2e

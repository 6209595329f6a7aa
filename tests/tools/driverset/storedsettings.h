// The touch-recognition settings of the pressure board as a configuration file holds them, for the
// touch-recognition tool's tests.
#pragma once

#include <ostream>
#include <string>

#include "ConfigXML.h"

namespace driversettest {

struct Stored {
    int value1 = -1, value2 = -1, gesture = -1;  // -2: missing
    bool operator==(const Stored& o) const
    {
        return value1 == o.value1 && value2 == o.value2 && gesture == o.gesture;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Stored& s)
{
    return os << "{" << s.value1 << "," << s.value2 << "," << s.gesture << "}";
}

// VALUE1_T, VALUE2_T and GESTURE_T of the QVBoardWorkMO section's DriverSet element.
inline Stored ReadStored(const std::string& path)
{
    Stored s;
    CConfigXML config;
    config.Open(path.c_str());
    config.QueryInt("QVBoardWorkMO", "DriverSet", "VALUE1_T", &s.value1, -2);
    config.QueryInt("QVBoardWorkMO", "DriverSet", "VALUE2_T", &s.value2, -2);
    config.QueryInt("QVBoardWorkMO", "DriverSet", "GESTURE_T", &s.gesture, -2);
    config.Close();
    return s;
}

}  // namespace driversettest

// Changes one setting of the camera board's detection in the text of a configuration file.
#pragma once

#include <string>

namespace qvcam {

// xml with the attribute of the element "CAMERSET" set to value; without value (empty), the
// attribute is removed. Unchanged when the element or the attribute is missing.
inline std::string WithCamerSet(std::string xml, const std::string& attribute, const std::string& value)
{
    const size_t element = xml.find("<CAMERSET ");
    if (element == std::string::npos) return xml;
    const size_t end = xml.find("/>", element);
    const size_t at = xml.find(" " + attribute + "=\"", element);
    if (at == std::string::npos || at > end) return xml;
    const size_t close = xml.find('"', at + attribute.size() + 3);
    const std::string replacement = value.empty() ? "" : " " + attribute + "=\"" + value + "\"";
    return xml.replace(at, close + 1 - at, replacement);
}

}  // namespace qvcam

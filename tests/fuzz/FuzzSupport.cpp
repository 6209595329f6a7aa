/*
 * Prepares a per-process working folder for the fuzz targets and rewrites Config/config.xml in it.
 * The shipped configuration is read once and stripped of its comments. RestoreConfig writes either
 * that whole text or a cached copy cut down to the Global element and one named section.
 * EnterWorkFolder must run first, because RestoreConfig writes to a path relative to the folder it
 * enters.
 */
#include "FuzzSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <tinyxml.h>

#include <fstream>
#include <map>
#include <sstream>

namespace qvfuzz {

namespace {

// The shipped file without its comments: every load of it costs a third.
std::string ShippedConfig()
{
    std::ifstream in(QV_FUZZ_SOURCE_DIR "/Config/config.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str(), lean;
    // Copies the text before each "<!--" and skips to just past its "-->". An unclosed comment
    // drops everything from its opening on, so "a<!--x-->b" gives "ab".
    for (size_t pos = 0; pos < text.size();) {
        const size_t open = text.find("<!--", pos);
        if (open == std::string::npos) {
            lean += text.substr(pos);
            break;
        }
        lean += text.substr(pos, open - pos);
        const size_t close = text.find("-->", open);
        pos = close == std::string::npos ? text.size() : close + 3;
    }
    return lean;
}

}  // namespace

const std::string& EnterWorkFolder()
{
    static const std::string folder = [] {
        // QV_FUZZ_TMP, when set, overrides either default.
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        if (const char* t = std::getenv("QV_FUZZ_TMP")) base = t;
        std::string tmpl = base + "/qvfuzz.XXXXXX";
        if (!mkdtemp(&tmpl[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        mkdir((tmpl + "/Config").c_str(), 0755);
        if (chdir(tmpl.c_str()) != 0) {
            std::perror("chdir");
            std::abort();
        }
        // Config was made just above and chdir has run, so the relative path written here lands in
        // the new folder.
        RestoreConfig();
        return tmpl;
    }();
    return folder;
}

void RestoreConfig(const char* section)
{
    static const std::string shipped = ShippedConfig();
    // Keyed by section name, so each section is parsed and printed only once per process.
    static std::map<std::string, std::string> only;
    const std::string* text = &shipped;
    if (section) {
        auto it = only.find(section);
        if (it == only.end()) {
            // The shipped file with only its global section and the one asked for.
            TiXmlDocument doc;
            doc.Parse(shipped.c_str());
            if (TiXmlElement* root = doc.RootElement()) {
                for (TiXmlElement* e = root->FirstChildElement(); e;) {
                    // The sibling is taken before RemoveChild, which deletes e.
                    TiXmlElement* next = e->NextSiblingElement();
                    if (e->ValueStr() != "Global" && e->ValueStr() != section) root->RemoveChild(e);
                    e = next;
                }
            }
            TiXmlPrinter printer;
            doc.Accept(&printer);
            it = only.emplace(section, printer.CStr()).first;
        }
        text = &it->second;
    }
    // Truncating means a longer file left behind by a target keeps no tail.
    std::ofstream out("Config/config.xml", std::ios::binary | std::ios::trunc);
    out << *text;
}

}  // namespace qvfuzz

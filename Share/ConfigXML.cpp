#include "ConfigXML.h"

#include <tinyxml.h>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

std::mutex g_configMutex;

namespace {

constexpr int kLoadAttempts = 15;
constexpr int kLoadRetryMs = 200;
constexpr size_t kListNameMax = 14;  // prefix and index together

// Numbers in the file always use a decimal point, whatever LC_NUMERIC the process has: GTK and
// wxLocale change it, and setlocale is not thread-safe. A per-thread "C" locale avoids both.
locale_t CLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

class ScopedCLocale {
public:
    ScopedCLocale() : m_old(uselocale(CLocale())) {}
    ~ScopedCLocale() { uselocale(m_old); }

private:
    locale_t m_old;
};

bool ListNamesFit(const char* prefix, int count)
{
    if (count <= 0) return true;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", count - 1);
    return std::strlen(prefix) + std::strlen(digits) <= kListNameMax;
}

void ListName(char (&name)[kListNameMax + 1], const char* prefix, int i)
{
    std::snprintf(name, sizeof name, "%s%d", prefix, i);
}

bool CopyBounded(const char* text, char* dst, size_t capacity)
{
    if (!text || !dst) return false;
    size_t len = std::strlen(text);
    if (len + 1 > capacity) return false;
    std::memcpy(dst, text, len + 1);
    return true;
}

// Writes text to path through a temporary file in the same folder and a rename.
// Returns 1 on success, 0 on failure, -1 when no temporary file could be created.
int WriteReplacing(const std::string& path, const std::string& text)
{
    std::string dir = ".";
    std::string base = path;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
    std::string tmpl = dir + "/." + base + ".XXXXXX";
    std::string tmp = tmpl;
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) return -1;

    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        (void)fchmod(fd, st.st_mode & 07777);
        if (geteuid() == 0) (void)fchown(fd, st.st_uid, st.st_gid);
    } else {
        (void)fchmod(fd, 0644);
    }

    bool ok = true;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return 0;
    }
    // Make the rename itself durable.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)fsync(dfd);
        close(dfd);
    }
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pair-valued attributes

int QueryDoublePairValue(const TiXmlAttribute* attribute, double* x, double* y)
{
    ScopedCLocale c;
    return std::sscanf(attribute->Value(), "(%lf,%lf)", x, y) == 2 ? TIXML_SUCCESS : TIXML_WRONG_TYPE;
}

int QueryIntPairValue(const TiXmlAttribute* attribute, int* x, int* y)
{
    // Read through long so that an out-of-range number is not undefined behaviour.
    const char* s = attribute->Value();
    if (*s != '(') return TIXML_WRONG_TYPE;
    char* end = nullptr;
    errno = 0;
    long a = std::strtol(s + 1, &end, 10);
    if (end == s + 1 || errno == ERANGE || a < INT_MIN || a > INT_MAX) return TIXML_WRONG_TYPE;
    *x = static_cast<int>(a);
    if (*end != ',') return TIXML_WRONG_TYPE;
    const char* s2 = end + 1;
    errno = 0;
    long b = std::strtol(s2, &end, 10);
    if (end == s2 || errno == ERANGE || b < INT_MIN || b > INT_MAX) return TIXML_WRONG_TYPE;
    *y = static_cast<int>(b);
    return TIXML_SUCCESS;
}

void SetDoublePairValue(TiXmlAttribute* attribute, double x, double y)
{
    char buf[256];
    {
        ScopedCLocale c;
        std::snprintf(buf, sizeof buf, "(%lf,%lf)", x, y);
    }
    attribute->SetValue(buf);
}

void SetIntPairValue(TiXmlAttribute* attribute, int x, int y)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%d,%d)", x, y);
    attribute->SetValue(buf);
}

static TiXmlAttribute* FindOrCreateAttribute(TiXmlElement* element, const char* name)
{
    if (!element->Attribute(name)) element->SetAttribute(name, "");
    for (TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        if (std::strcmp(a->Name(), name) == 0) return a;
    return nullptr;
}

static const TiXmlAttribute* FindAttribute(const TiXmlElement* element, const char* name)
{
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        if (std::strcmp(a->Name(), name) == 0) return a;
    return nullptr;
}

int QueryDoublePairAttribute(const TiXmlElement* element, const char* name, double* x, double* y)
{
    const TiXmlAttribute* a = FindAttribute(element, name);
    if (!a) return TIXML_NO_ATTRIBUTE;
    return QueryDoublePairValue(a, x, y);
}

int QueryIntPairAttribute(const TiXmlElement* element, const char* name, int* x, int* y)
{
    const TiXmlAttribute* a = FindAttribute(element, name);
    if (!a) return TIXML_NO_ATTRIBUTE;
    return QueryIntPairValue(a, x, y);
}

void SetDoublePairAttribute(TiXmlElement* element, const char* name, double x, double y)
{
    if (TiXmlAttribute* a = FindOrCreateAttribute(element, name)) SetDoublePairValue(a, x, y);
}

void SetIntPairAttribute(TiXmlElement* element, const char* name, int x, int y)
{
    if (TiXmlAttribute* a = FindOrCreateAttribute(element, name)) SetIntPairValue(a, x, y);
}

// ---------------------------------------------------------------------------------------------
// The store

CConfigXML::CConfigXML() : m_pDoc(nullptr), m_bLoaded(false) {}

CConfigXML::~CConfigXML()
{
    delete m_pDoc;
    m_pDoc = nullptr;
}

int CConfigXML::Open(const char* path)
{
    std::unique_lock<std::mutex> lock(g_configMutex);
    delete m_pDoc;
    m_pDoc = new TiXmlDocument();
    m_bLoaded = false;
    for (int attempt = 1; attempt <= kLoadAttempts; ++attempt) {
        if (m_pDoc->LoadFile(path, TIXML_DEFAULT_ENCODING)) {
            m_bLoaded = true;
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLoadRetryMs));
    }
    return 0;
}

int CConfigXML::Save()
{
    std::unique_lock<std::mutex> lock(g_configMutex);
    if (!m_pDoc || !m_bLoaded) return 0;
    const std::string path = m_pDoc->ValueStr();  // the file name it was loaded from
    if (path.empty()) return 0;

    TiXmlPrinter printer;
    printer.SetIndent("    ");
    m_pDoc->Accept(&printer);
    std::string text = printer.Str();

    int r = WriteReplacing(path, text);
    if (r >= 0) return r;
    // No temporary file possible (folder not writable): rewrite in place.
    return m_pDoc->SaveFile(path.c_str()) ? 1 : 0;
}

void CConfigXML::Close()
{
    m_bLoaded = false;
    delete m_pDoc;
    m_pDoc = nullptr;
}

TiXmlElement* CConfigXML::FindKey(const char* section, const char* key) const
{
    if (!section || !key || !*section || !*key || !m_pDoc || !m_bLoaded) return nullptr;
    TiXmlElement* root = m_pDoc->FirstChildElement();
    if (!root) return nullptr;
    TiXmlElement* sec = root->FirstChildElement();
    while (sec && std::strcmp(sec->Value(), section) != 0) sec = sec->NextSiblingElement();
    if (!sec) return nullptr;
    TiXmlElement* k = sec->FirstChildElement();
    while (k && std::strcmp(k->Value(), key) != 0) k = k->NextSiblingElement();
    return k;
}

int CConfigXML::GetText(const char* section, const char* key, char* dst, size_t capacity)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e) return 0;
    const char* text = e->GetText();
    return CopyBounded(text ? text : "", dst, capacity) ? 1 : 0;
}

int CConfigXML::GetString(const char* section, const char* key, const char* attribute, char* dst,
                          size_t capacity)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e) return 0;
    return CopyBounded(e->Attribute(attribute), dst, capacity) ? 1 : 0;
}

int CConfigXML::SetString(const char* section, const char* key, const char* attribute, const char* value)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e) return 0;
    e->SetAttribute(attribute, value ? value : "");
    return 1;
}

int CConfigXML::QueryInt(const char* section, const char* key, const char* attribute, int* out, int def)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e) {
        *out = def;
        return 0;
    }
    // Like scanning with "%d": leading blanks and a sign, then the leading digits (12abc gives 12);
    // a text that does not begin with a number, or does not fit an int, leaves out as it was.
    if (const char* s = e->Attribute(attribute)) {
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(s, &end, 10);
        if (end != s && errno != ERANGE && v >= INT_MIN && v <= INT_MAX) *out = static_cast<int>(v);
    }
    return 1;
}

int CConfigXML::SetInt(const char* section, const char* key, const char* attribute, int value)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e) return 0;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    e->SetAttribute(attribute, buf);
    return 1;
}

int CConfigXML::QueryIntPair(const char* section, const char* key, const char* attribute, int* x, int* y)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e) return 0;
    QueryIntPairAttribute(e, attribute, x, y);
    return 1;
}

int CConfigXML::SetIntPair(const char* section, const char* key, const char* attribute, int x, int y)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e) return 0;
    SetIntPairAttribute(e, attribute, x, y);
    return 1;
}

int CConfigXML::QueryIntPairList(const char* section, const char* key, const char* prefix, int count,
                                 IntPair* pairs)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e || !prefix || !ListNamesFit(prefix, count)) return 0;
    char name[kListNameMax + 1];
    for (int i = 0; i < count; ++i) {
        ListName(name, prefix, i);
        QueryIntPairAttribute(e, name, &pairs[i].x, &pairs[i].y);
    }
    return 1;
}

int CConfigXML::SetIntPairList(const char* section, const char* key, const char* prefix, int count,
                               const IntPair* pairs)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e || !prefix || !ListNamesFit(prefix, count)) return 0;
    char name[kListNameMax + 1];
    for (int i = 0; i < count; ++i) {
        ListName(name, prefix, i);
        SetIntPairAttribute(e, name, pairs[i].x, pairs[i].y);
    }
    return 1;
}

int CConfigXML::QueryDoublePairList(const char* section, const char* key, const char* prefix, int count,
                                    DoublePair* pairs)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e || !prefix || !ListNamesFit(prefix, count)) return 0;
    char name[kListNameMax + 1];
    for (int i = 0; i < count; ++i) {
        ListName(name, prefix, i);
        QueryDoublePairAttribute(e, name, &pairs[i].x, &pairs[i].y);
    }
    return 1;
}

int CConfigXML::SetDoublePairList(const char* section, const char* key, const char* prefix, int count,
                                  const DoublePair* pairs)
{
    TiXmlElement* e = FindKey(section, key);
    if (!e || !prefix || !ListNamesFit(prefix, count)) return 0;
    char name[kListNameMax + 1];
    for (int i = 0; i < count; ++i) {
        ListName(name, prefix, i);
        SetDoublePairAttribute(e, name, pairs[i].x, pairs[i].y);
    }
    return 1;
}

int QVReadIpcPort(const char* path)
{
    int port = QV_DEFAULT_IPC_PORT;
    CConfigXML cfg;
    cfg.Open(path);
    cfg.QueryInt("Global", "port", "num", &port, QV_DEFAULT_IPC_PORT);
    cfg.Close();
    if (port < 1 || port > 65535) port = QV_DEFAULT_IPC_PORT;
    return port;
}

#include "ConfigXML.h"

#include <tinyxml.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Folder and file name of a path ("." for a bare name).
void SplitPath(const std::string& path, std::string* dir, std::string* base)
{
    *dir = ".";
    *base = path;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        *dir = slash == 0 ? "/" : path.substr(0, slash);
        *base = path.substr(slash + 1);
    }
}

// The path as a user finds it: relative paths are taken from the working folder.
std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

void PrintConfigLine(const std::string& text)
{
    std::printf("[Config]%s\n", text.c_str());
    std::fflush(stdout);
}

// Whether this user may write the file itself. A save replaces the file by a new one, which only
// the folder's permission allows: the file's own permission is asked here, so that a file its
// owner made read-only stays as it is. False with *why. Only the permission is asked: what else
// stands in the way (a missing file, a read-only file system) the replacing itself tells.
bool UserMayWrite(const std::string& path, std::string* why)
{
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM)) return true;
    *why = std::string("this user may not write it (") + std::strerror(errno) + ")";
    return false;
}

// Writes text to path through a temporary file in the same folder and a rename; the file itself is
// never rewritten in place, so a process killed meanwhile leaves either the old or the new file.
// Returns 1 on success, 0 on failure, -1 when no temporary file could be created; *why tells.
int WriteReplacing(const std::string& path, const std::string& text, std::string* why)
{
    if (!UserMayWrite(path, why)) return 0;
    std::string dir, base;
    SplitPath(path, &dir, &base);
    std::string tmp = dir + "/." + base + ".XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) {
        *why = "the folder " + AbsolutePath(dir) + " does not take a temporary file (" + std::strerror(errno) + ")";
        return -1;
    }

    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        (void)fchmod(fd, st.st_mode & 07777);
        if (geteuid() == 0) (void)fchown(fd, st.st_uid, st.st_gid);
    } else {
        (void)fchmod(fd, 0644);
    }

    int err = 0;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (!err && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        unlink(tmp.c_str());
        *why = std::strerror(err);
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

// The configuration file is small; anything larger is not one.
constexpr off_t kMaxFileBytes = 4 << 20;

// What a file was when it was looked at: a failed load is remembered only while it stays so.
struct FileIdentity {
    int err = 0;  // errno of stat, 0 when it succeeded
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};

    bool operator==(const FileIdentity& o) const
    {
        return err == o.err && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileIdentity IdentityOf(const std::string& path)
{
    FileIdentity id;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        id.err = errno;
        return id;
    }
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    return id;
}

// Reads the whole file as text; false with *why when it cannot be a configuration file.
bool ReadWhole(const std::string& path, std::string* text, std::string* why)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = errno == ENOENT ? std::string("it does not exist") : std::string(std::strerror(errno));
        return false;
    }
    struct stat st;
    bool ok = false;
    if (fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *why = "it is a folder, not a file";
    } else if (!S_ISREG(st.st_mode)) {
        *why = "it is not a regular file";
    } else if (st.st_size == 0) {
        *why = "it is empty";
    } else if (st.st_size > kMaxFileBytes) {
        *why = "it is larger than any configuration file (" + std::to_string(st.st_size) + " bytes)";
    } else {
        text->clear();
        text->reserve(static_cast<size_t>(st.st_size));
        char buf[8192];
        ok = true;
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *why = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break;
            text->append(buf, static_cast<size_t>(n));
            if (text->size() > static_cast<size_t>(kMaxFileBytes)) {
                *why = "it is larger than any configuration file";
                ok = false;
                break;
            }
        }
        if (ok && text->empty()) {
            *why = "it is empty";
            ok = false;
        }
    }
    close(fd);
    return ok;
}

// Elements of a configuration file nest three levels deep (root, section, key); a file nested
// deeper than this is not one. The bound keeps the parser's recursion, which has no limit of its
// own, far from the end of the stack.
constexpr int kMaxNesting = 32;

int LineAt(const std::string& text, size_t at)
{
    int line = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i)
        if (text[i] == '\n') ++line;
    return line;
}

std::string LineText(const std::string& text, size_t at) { return "line " + std::to_string(LineAt(text, at)); }

// What the parser takes for a name character and for blank space in a tag.
bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x7f; }
bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Looks at the markup before the parser does: how deep the elements nest, and markup that no
// configuration file has (a document type declaration and its entities, other declarations,
// processing instructions other than the XML declaration at the start, end tags outside the root
// element). Tags are read as the parser reads them, so that no element the parser would open is
// missed; what the two might read differently is refused here. False with *why.
bool MarkupFits(const std::string& t, std::string* why)
{
    const size_t n = t.size();
    auto startsAt = [&](size_t i, const char* s) { return t.compare(i, std::strlen(s), s) == 0; };
    auto malformed = [&](size_t at) {
        *why = "it is not well-formed XML (a tag the store cannot read at " + LineText(t, at) + ")";
        return false;
    };
    // Where the declaration may stand: the first markup, after a byte order mark and blank space
    // (which the parser passes over and a save does not write).
    size_t declarationAt = startsAt(0, "\xEF\xBB\xBF") ? 3 : 0;
    while (declarationAt < n && IsBlank(static_cast<unsigned char>(t[declarationAt]))) ++declarationAt;
    int depth = 0;
    size_t i = 0;
    while ((i = t.find('<', i)) != std::string::npos) {
        const size_t tag = i;
        if (startsAt(i, "<!--") || startsAt(i, "<![CDATA[")) {
            const bool comment = t[i + 2] == '-';
            const size_t end = t.find(comment ? "-->" : "]]>", i + (comment ? 4 : 9));
            if (end == std::string::npos) return malformed(tag);
            i = end + 3;
        } else if (startsAt(i, "<!")) {
            *why = startsAt(i, "<!DOCTYPE") ? "it has a document type declaration (" + LineText(t, tag) + ")"
                                            : "it has markup no configuration file has (" + LineText(t, tag) + ")";
            return false;
        } else if (startsAt(i, "<?")) {
            // Only the XML declaration: "<?xml" and blank space, as the document's first markup.
            // It ends at its first '>'. Any other processing instruction is refused, also one the
            // parser would read as a declaration and a save write as an empty one (a name that
            // begins with "xml", other letters, a place after the start).
            if (i != declarationAt || !startsAt(i, "<?xml") || i + 5 >= n ||
                !IsBlank(static_cast<unsigned char>(t[i + 5]))) {
                *why = "it has markup no configuration file has (" + LineText(t, tag) + ")";
                return false;
            }
            const size_t end = t.find('>', i);
            if (end == std::string::npos || t[end - 1] != '?') return malformed(tag);
            i = end + 1;
        } else if (startsAt(i, "</")) {
            // Inside an element an end tag ends it (or the parser stops there); outside the root
            // the parser would keep it as markup of its own.
            if (depth == 0) {
                *why = "it has markup no configuration file has (" + LineText(t, tag) + ")";
                return false;
            }
            --depth;
            const size_t end = t.find('>', i);
            if (end == std::string::npos) return malformed(tag);
            i = end + 1;
        } else if (i + 1 < n && IsNameStart(static_cast<unsigned char>(t[i + 1]))) {
            // A start tag: its name, then attributes name="value", name='value' or name=value.
            i += 2;
            while (i < n && IsNameChar(static_cast<unsigned char>(t[i]))) ++i;
            for (;;) {
                while (i < n && IsBlank(static_cast<unsigned char>(t[i]))) ++i;
                if (i >= n) return malformed(tag);
                if (t[i] == '/') {
                    if (i + 1 >= n || t[i + 1] != '>') return malformed(tag);
                    i += 2;
                    break;
                }
                if (t[i] == '>') {
                    ++i;
                    if (++depth > kMaxNesting) {
                        *why = "it is nested deeper than any configuration file (more than " +
                               std::to_string(kMaxNesting) + " levels)";
                        return false;
                    }
                    break;
                }
                if (!IsNameStart(static_cast<unsigned char>(t[i]))) return malformed(tag);
                while (i < n && IsNameChar(static_cast<unsigned char>(t[i]))) ++i;
                while (i < n && IsBlank(static_cast<unsigned char>(t[i]))) ++i;
                if (i >= n || t[i] != '=') return malformed(tag);
                ++i;
                while (i < n && IsBlank(static_cast<unsigned char>(t[i]))) ++i;
                if (i >= n) return malformed(tag);
                if (t[i] == '"' || t[i] == '\'') {
                    const size_t end = t.find(t[i], i + 1);
                    if (end == std::string::npos) return malformed(tag);
                    i = end + 1;
                } else {
                    while (i < n && !IsBlank(static_cast<unsigned char>(t[i])) && t[i] != '/' && t[i] != '>') {
                        if (t[i] == '"' || t[i] == '\'') return malformed(tag);
                        ++i;
                    }
                }
            }
        } else {
            return malformed(tag);
        }
    }
    return true;
}

// The parsed document is the configuration as the file holds it: one root element with its
// sections, and nothing the parser passed over (a save would drop it). False with *why.
bool DocumentFits(const TiXmlDocument* doc, const std::string& text, const char* stop, std::string* why)
{
    size_t at = stop ? static_cast<size_t>(stop - text.c_str()) : text.size();
    while (at < text.size() && IsBlank(static_cast<unsigned char>(text[at]))) ++at;
    if (at < text.size()) {
        const size_t lineStart = text.rfind('\n', at);
        const size_t column = at - (lineStart == std::string::npos ? 0 : lineStart + 1) + 1;
        *why = "it is not well-formed XML (text outside the root element at " + LineText(text, at) + ", column " +
               std::to_string(column) + ")";
        return false;
    }
    const TiXmlElement* root = doc->FirstChildElement();
    if (!root) {
        *why = "it has no root element";
        return false;
    }
    if (const TiXmlElement* second = root->NextSiblingElement()) {
        *why = std::string("it has a second root element <") + second->Value() + "> (line " +
               std::to_string(second->Row()) + ")";
        return false;
    }
    if (!root->FirstChildElement()) {
        *why = std::string("its root element <") + root->Value() + "> holds no sections";
        return false;
    }
    return true;
}

// One attempt: the file's text parsed into doc (which is cleared first), as TinyXML's own file
// loader would, named after path so that a save finds it. Only a document that is the
// configuration as the file holds it is taken. False with *why.
bool ParseInto(TiXmlDocument* doc, const std::string& path, const std::string& text, std::string* why)
{
    // Line ends as TinyXML's loader leaves them: CR LF and lone CR become LF.
    std::string converted;
    if (text.find('\r') != std::string::npos) {
        converted.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                converted += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                converted += text[i];
            }
        }
    }
    const std::string& normal = converted.empty() ? text : converted;
    doc->Clear();
    doc->ClearError();
    doc->SetValue(path);
    if (!MarkupFits(normal, why)) return false;
    const char* stop = doc->Parse(normal.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (doc->Error()) {
        char where[64] = "";
        if (doc->ErrorRow() > 0)
            std::snprintf(where, sizeof where, " at line %d, column %d", doc->ErrorRow(), doc->ErrorCol());
        std::string desc = doc->ErrorDesc() ? doc->ErrorDesc() : "unknown error";
        while (!desc.empty() && (desc.back() == '.' || desc.back() == ' ')) desc.pop_back();
        *why = "it is not well-formed XML (" + desc + where + ")";
        doc->Clear();
        return false;
    }
    if (!DocumentFits(doc, normal, stop, why)) {
        doc->Clear();
        return false;
    }
    return true;
}

// The last load that failed after all its attempts, remembered for the loads right after it of
// the same, unchanged file. Guarded by g_configMutex.
struct FailedLoad {
    std::string path;  // absolute
    FileIdentity id;
    std::chrono::steady_clock::time_point when;
    std::string why;
    bool valid = false;
};
FailedLoad g_failedLoad;
// The problem last printed, so that each one is told once.
std::string g_lastPrinted;

constexpr int kRememberFailureMs = 5000;

// The inter-process lock over a load-modify-save: a side file next to the configuration file.
std::string LockPathOf(const std::string& path)
{
    std::string dir, base;
    SplitPath(path, &dir, &base);
    return dir + "/." + base + ".lock";
}

// Another program holds the lock for the moment of its own load-modify-save; one that keeps it
// longer does not hold up this one for more than a moment.
constexpr int kLockWaitMs = 1000;
constexpr int kLockPollMs = 5;
// Set when the program is told to end: a wait for the lock gives way at once.
std::atomic<bool> g_endLockWaits{false};
// When the program ends on its own: the time (of the steady clock, in its ticks) by which every
// wait for the lock gives way; the largest value while none is set.
std::atomic<std::chrono::steady_clock::rep> g_lockWaitsEndBy{std::chrono::steady_clock::time_point::max()
                                                                    .time_since_epoch()
                                                                    .count()};

bool LockWaitsEnded(std::chrono::steady_clock::time_point now)
{
    return g_endLockWaits || now.time_since_epoch().count() >= g_lockWaitsEndBy.load();
}

// How to get a working file back, told with every line about a file that cannot be loaded.
const char* const kDamagedHint =
    "defaults apply, and the file is not written; installing the suite again puts it aside and lays out the "
    "default configuration";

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

CConfigXML::CConfigXML() : m_pDoc(nullptr), m_bLoaded(false), m_lockFd(-1), m_lockPassed(false) {}

CConfigXML::~CConfigXML()
{
    Unlock();
    delete m_pDoc;
    m_pDoc = nullptr;
}

int CConfigXML::Open(const char* path)
{
    std::unique_lock<std::mutex> lock(g_configMutex);
    Unlock();
    delete m_pDoc;
    m_pDoc = new TiXmlDocument();
    m_bLoaded = false;
    m_loadedText.clear();
    if (!path || !*path) return 0;
    const std::string file = path;
    const std::string absolute = AbsolutePath(file);

    // A load of the same, unchanged file failed a moment ago: its answer stands, without the
    // attempts and pauses again.
    if (g_failedLoad.valid && g_failedLoad.path == absolute && g_failedLoad.id == IdentityOf(file) &&
        std::chrono::steady_clock::now() - g_failedLoad.when < std::chrono::milliseconds(kRememberFailureMs))
        return 0;

    std::string why;
    for (int attempt = 1; attempt <= kLoadAttempts; ++attempt) {
        std::string text;
        if (ReadWhole(file, &text, &why) && ParseInto(m_pDoc, file, text, &why)) {
            m_bLoaded = true;
            m_loadedText.swap(text);
            if (g_failedLoad.valid && g_failedLoad.path == absolute) g_failedLoad.valid = false;
            if (g_lastPrinted.compare(0, absolute.size() + 1, absolute + "\n") == 0) g_lastPrinted.clear();
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLoadRetryMs));
    }
    m_pDoc->Clear();
    g_failedLoad.path = absolute;
    g_failedLoad.id = IdentityOf(file);
    g_failedLoad.when = std::chrono::steady_clock::now();
    g_failedLoad.why = why;
    g_failedLoad.valid = true;
    const std::string problem = absolute + "\n" + why;
    if (problem != g_lastPrinted) {
        g_lastPrinted = problem;
        PrintConfigLine("the configuration file " + absolute + " cannot be loaded: " + why + " (" + kDamagedHint + ")");
    }
    return 0;
}

bool CConfigXML::PrepareWrite()
{
    if (!m_pDoc || !m_bLoaded) return false;
    if (m_lockFd >= 0 || m_lockPassed) return true;
    const std::string path = m_pDoc->ValueStr();
    const std::string lockPath = LockPathOf(path);
    int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        // No lock file and the folder does not take one: the save cannot replace the file either,
        // and says so.
        m_lockPassed = true;
    } else {
        // The wait holds neither the process's configuration mutex nor anything else, polls, and
        // gives way when the program ends.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                m_lockPassed = true;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (LockWaitsEnded(now) || now >= until) {
                // Once for the object: its save does not wait again.
                PrintConfigLine("the configuration file " + AbsolutePath(path) +
                                " stays locked by another program; this change is written without the lock");
                m_lockPassed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
        }
        if (m_lockPassed) {
            close(fd);
        } else {
            m_lockFd = fd;
        }
    }

    // Another program may have saved since this object loaded the file, also one that holds the
    // lock still: its change is the base of this one. The document is replaced only then, so
    // elements found before stay valid.
    std::lock_guard<std::mutex> lock(g_configMutex);
    std::string text, why;
    if (ReadWhole(path, &text, &why) && text == m_loadedText) return true;
    if (why.empty() && ParseInto(m_pDoc, path, text, &why)) {
        m_loadedText.swap(text);
        return true;
    }
    // The file went bad meanwhile: nothing is set, and it is not written.
    PrintConfigLine("the configuration file " + AbsolutePath(path) + " cannot be loaded: " + why + " (" +
                    kDamagedHint + ")");
    m_pDoc->Clear();
    m_bLoaded = false;
    m_loadedText.clear();
    Unlock();
    return false;
}

void CConfigXML::EndLockWaits() { g_endLockWaits = true; }

void CConfigXML::EndLockWaitsWithin(int ms)
{
    const auto by = (std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0)))
                        .time_since_epoch()
                        .count();
    g_lockWaitsEndBy = by;
}

void CConfigXML::Unlock()
{
    m_lockPassed = false;
    if (m_lockFd < 0) return;
    flock(m_lockFd, LOCK_UN);
    close(m_lockFd);
    m_lockFd = -1;
}

int CConfigXML::Save()
{
    if (!m_pDoc || !m_bLoaded) return 0;
    const std::string path = m_pDoc->ValueStr();  // the file name it was loaded from
    if (path.empty()) return 0;
    if (!PrepareWrite()) return 0;

    std::unique_lock<std::mutex> lock(g_configMutex);
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    m_pDoc->Accept(&printer);
    std::string text = printer.Str();

    std::string why;
    const int r = WriteReplacing(path, text, &why);
    if (r == 1) m_loadedText = text;
    lock.unlock();
    Unlock();
    if (r != 1)
        PrintConfigLine("the configuration file " + AbsolutePath(path) + " was not saved: " + why +
                        (r < 0 ? " (it is never rewritten in place)" : ""));
    return r == 1 ? 1 : 0;
}

void CConfigXML::Close()
{
    Unlock();
    m_bLoaded = false;
    m_loadedText.clear();
    delete m_pDoc;
    m_pDoc = nullptr;
}

int CConfigXML::CheckLoads(const char* path, std::string* why)
{
    std::string reason;
    int ok = 0;
    if (!path || !*path) {
        reason = "no file name";
    } else {
        std::lock_guard<std::mutex> lock(g_configMutex);
        TiXmlDocument doc;
        std::string text;
        if (ReadWhole(path, &text, &reason) && ParseInto(&doc, path, text, &reason)) ok = 1;
    }
    if (why) *why = ok ? std::string() : reason;
    return ok;
}

int CConfigXML::CheckWritable(const char* path, std::string* why)
{
    std::string reason;
    int ok = 0;
    if (!path || !*path) {
        reason = "no file name";
    } else if (!CheckLoads(path, &reason)) {
        reason = "it cannot be loaded: " + reason;
    } else if (UserMayWrite(path, &reason)) {
        std::string dir, base;
        SplitPath(path, &dir, &base);
        std::string tmp = dir + "/." + base + ".XXXXXX";
        int fd = mkostemp(&tmp[0], O_CLOEXEC);
        if (fd < 0) {
            reason = "the folder " + AbsolutePath(dir) + " does not take a new file (" + std::strerror(errno) + ")";
        } else {
            close(fd);
            unlink(tmp.c_str());
            ok = 1;
        }
    }
    if (why) *why = reason;
    return ok;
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
    if (!PrepareWrite()) return 0;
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
    if (!PrepareWrite()) return 0;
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
    if (!PrepareWrite()) return 0;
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
    if (!PrepareWrite()) return 0;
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
    if (!PrepareWrite()) return 0;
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

// The configuration store over a real file in a temporary install folder.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <clocale>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ConfigXML.h"
#include "qvtest.h"

using qvtest::TempInstallTest;

namespace {

// Two Global sections, where only the first is searched; a coordinate element with no dot2 and a
// "(1.5)" that has no y; and two Constants elements, where only the first is read. "12abc" checks
// that leading digits are taken.
const char* kSmall = R"XML(<?xml version="1.0" ?>
<!-- a comment before the root -->
<AnyRoot>
  <Global><port num="5000" /><Device path="/dev/x" /><CurrentRun TYPE="" /></Global>
  <Global><port num="6000" /></Global>
  <QVBoardWorkGAPD>
    <Flag Is_Had_Hand="0" />
    <coordinate dotNum="4" dot0="(1.5,2.5)" dot1="(3,4)" dot3="(1.5)" />
    <Constants LIMIT_COUNT="12abc" LIMIT_MOVE="letters" RC1="0.6" />
    <Constants LIMIT_COUNT="99" />
  </QVBoardWorkGAPD>
</AnyRoot>
)XML";

// before is the out value on entry, result is QueryInt's return and value is the out value
// afterwards; every row passes 33 as the default.
struct IntCase {
    const char* section;
    const char* key;
    const char* attr;
    int before;
    int result;
    int value;
};

}  // namespace

TEST_F(TempInstallTest, QueryIntTable)
{
    install.SetConfig(kSmall);
    const IntCase cases[] = {
        {"Global", "port", "num", 1, 1, 5000},                     // first of two "Global" sections
        {"QVBoardWorkGAPD", "Constants", "LIMIT_COUNT", 1, 1, 12},  // leading digits, first key element
        {"QVBoardWorkGAPD", "Constants", "LIMIT_MOVE", 7, 1, 7},    // letters: unchanged
        {"QVBoardWorkGAPD", "Constants", "NOPE", 7, 1, 7},          // attribute missing: unchanged
        {"QVBoardWorkGAPD", "NoKey", "x", 7, 0, 33},                // key missing: default
        {"NoSection", "port", "num", 7, 0, 33},
        {"", "port", "num", 7, 0, 33},
        {"Global", "", "num", 7, 0, 33},
    };
    CConfigXML cfg;
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    for (const IntCase& c : cases) {
        int v = c.before;
        // A return of 0 writes the default 33, but only when the section or the key element is
        // missing. A missing or non-numeric attribute returns 1 and leaves the out value as it
        // was.
        EXPECT_EQ(cfg.QueryInt(c.section, c.key, c.attr, &v, 33), c.result) << c.section << "/" << c.key << "@" << c.attr;
        EXPECT_EQ(v, c.value) << c.section << "/" << c.key << "@" << c.attr;
    }
}

TEST_F(TempInstallTest, SecondGlobalSectionIsNeverSearched)
{
    // The first Global has no port, and the search never moves on to the second, so QueryInt and
    // QVReadIpcPort both fall back to 4869.
    install.SetConfig("<r><Global><Device path=\"\" /></Global><Global><port num=\"6000\" /></Global></r>");
    CConfigXML cfg;
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    int port = 1;
    EXPECT_EQ(cfg.QueryInt("Global", "port", "num", &port, 4869), 0);
    EXPECT_EQ(port, 4869);
    EXPECT_EQ(QVReadIpcPort(), 4869);
}

TEST_F(TempInstallTest, IpcPortHelperRejectsOutOfRange)
{
    const struct {
        const char* text;
        int port;
    } cases[] = {{"5000", 5000}, {"1", 1}, {"65535", 65535}, {"0", 4869}, {"65536", 4869}, {"-3", 4869},
                 {"abc", 4869}, {"99999999999", 4869}};
    // Only 1..65535 are accepted; zero, negatives, text and numbers beyond int range all give the
    // default 4869.
    for (const auto& c : cases) {
        install.SetConfig(std::string("<r><Global><port num=\"") + c.text + "\" /></Global></r>");
        EXPECT_EQ(QVReadIpcPort(), c.port) << c.text;
    }
}

TEST_F(TempInstallTest, MissingFileCostsFifteenAttempts)
{
    CConfigXML cfg;
    auto t0 = std::chrono::steady_clock::now();
    // A missing file is retried before Open gives up; the bounds below expect the attempts to take
    // about three seconds in all.
    EXPECT_EQ(cfg.Open("Config/missing.xml"), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 4500);
    int v = 5;
    // After a failed Open every accessor answers 0: QueryInt writes its default, SetInt and Save
    // change nothing, and GetString leaves the buffer as it was.
    EXPECT_EQ(cfg.QueryInt("Global", "port", "num", &v, 4869), 0);
    EXPECT_EQ(v, 4869);
    EXPECT_EQ(cfg.SetInt("Global", "port", "num", 1), 0);
    EXPECT_EQ(cfg.Save(), 0);
    char buf[8] = "keep";
    EXPECT_EQ(cfg.GetString("Global", "Device", "path", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "keep");
}

TEST_F(TempInstallTest, DoublePairListReadsWhatItCan)
{
    install.SetConfig(kSmall);
    CConfigXML cfg;
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    DoublePair p[4] = {{9, 9}, {9, 9}, {9, 9}, {9, 9}};
    // Each dotN is read on its own, so a missing or half-written pair skips only that slot and the
    // call still returns 1.
    EXPECT_EQ(cfg.QueryDoublePairList("QVBoardWorkGAPD", "coordinate", "dot", 4, p), 1);
    EXPECT_DOUBLE_EQ(p[0].x, 1.5);
    EXPECT_DOUBLE_EQ(p[0].y, 2.5);
    EXPECT_DOUBLE_EQ(p[1].x, 3);
    EXPECT_DOUBLE_EQ(p[1].y, 4);
    EXPECT_DOUBLE_EQ(p[2].x, 9);  // dot2 missing: unchanged
    EXPECT_DOUBLE_EQ(p[2].y, 9);
    EXPECT_DOUBLE_EQ(p[3].x, 1.5);  // "(1.5)": x read, y kept
    EXPECT_DOUBLE_EQ(p[3].y, 9);

    // Count 0 on an existing element: 1 and nothing read or written.
    EXPECT_EQ(cfg.QueryDoublePairList("QVBoardWorkGAPD", "coordinate", "dot", 0, nullptr), 1);
    EXPECT_EQ(cfg.SetDoublePairList("QVBoardWorkGAPD", "Flag", "dot", 0, nullptr), 1);
    EXPECT_EQ(cfg.FindKey("QVBoardWorkGAPD", "Flag")->Attribute("dot0"), nullptr);
    // With the key element missing, even a count of 0 returns 0.
    EXPECT_EQ(cfg.QueryDoublePairList("QVBoardWorkGAPD", "nokey", "dot", 0, nullptr), 0);
}

TEST(PairAttribute, ResultCodes)
{
    TiXmlElement e("k");
    e.SetAttribute("a", "(1.25,-2)");
    e.SetAttribute("b", "(7)");
    e.SetAttribute("c", "junk");
    double x = 0, y = 0;
    EXPECT_EQ(QueryDoublePairAttribute(&e, "a", &x, &y), TIXML_SUCCESS);
    EXPECT_DOUBLE_EQ(x, 1.25);
    EXPECT_DOUBLE_EQ(y, -2);
    x = y = 5;
    EXPECT_EQ(QueryDoublePairAttribute(&e, "missing", &x, &y), TIXML_NO_ATTRIBUTE);
    EXPECT_EQ(x, 5);
    // "(7)" is reported as the wrong type, yet x already holds 7 while y keeps its old 5; a
    // missing attribute changes neither.
    EXPECT_EQ(QueryDoublePairAttribute(&e, "b", &x, &y), TIXML_WRONG_TYPE);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(QueryDoublePairAttribute(&e, "c", &x, &y), TIXML_WRONG_TYPE);
    int ix = 0, iy = 0;
    EXPECT_EQ(QueryIntPairAttribute(&e, "b", &ix, &iy), TIXML_WRONG_TYPE);
    EXPECT_EQ(ix, 7);
    // The writers produce the "(x,y)" form: integers as they are, doubles with six decimals.
    SetIntPairAttribute(&e, "i", -3, 40);
    EXPECT_STREQ(e.Attribute("i"), "(-3,40)");
    SetDoublePairAttribute(&e, "d", 12.5, 300);
    EXPECT_STREQ(e.Attribute("d"), "(12.500000,300.000000)");
}

TEST_F(TempInstallTest, PairsUseADecimalPointUnderACommaLocale)
{
    // Any locale whose decimal separator is a comma; skipped where none is installed.
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (setlocale(LC_ALL, name)) {
            comma = name;
            break;
        }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
    // Confirms that the locale really switched, so the checks below prove the store does not
    // follow it.
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    {
        CConfigXML cfg;
        ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
        DoublePair p[2] = {{12.5, 300}, {0.25, 7.75}};
        EXPECT_EQ(cfg.SetDoublePairList("QVBoardWorkMO", "coordinate", "dot", 2, p), 1);
        EXPECT_EQ(cfg.Save(), 1);
    }
    CConfigXML cfg;
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    // The stored text uses a decimal point even though the process locale uses a comma.
    EXPECT_STREQ(cfg.FindKey("QVBoardWorkMO", "coordinate")->Attribute("dot0"), "(12.500000,300.000000)");
    DoublePair q[2] = {};
    cfg.QueryDoublePairList("QVBoardWorkMO", "coordinate", "dot", 2, q);
    // Back to the C locale before the comparisons; the read above ran under the comma locale.
    setlocale(LC_ALL, "C");
    EXPECT_DOUBLE_EQ(q[1].x, 0.25);
    EXPECT_DOUBLE_EQ(q[1].y, 7.75);
}

TEST_F(TempInstallTest, SetsOnlyTouchExistingKeyElements)
{
    {
        CConfigXML cfg;
        ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
        // A set may add a new attribute to an existing key element, but it never creates a key
        // element.
        EXPECT_EQ(cfg.SetInt("QVBoardWorkGAPD", "Flag", "NewAttr", 42), 1);
        EXPECT_EQ(cfg.SetInt("QVBoardWorkGAPD", "NoSuchKey", "x", 1), 0);
        EXPECT_EQ(cfg.SetString("Global", "CurrentRun", "TYPE", "QVBoardWorkGAPD"), 1);
        EXPECT_EQ(cfg.Save(), 1);
    }
    CConfigXML cfg;
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    int v = 0;
    EXPECT_EQ(cfg.QueryInt("QVBoardWorkGAPD", "Flag", "NewAttr", &v, 0), 1);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(cfg.FindKey("QVBoardWorkGAPD", "NoSuchKey"), nullptr);
    char type[20];
    EXPECT_EQ(cfg.GetString("Global", "CurrentRun", "TYPE", type, sizeof type), 1);
    EXPECT_STREQ(type, "QVBoardWorkGAPD");
    // A value that does not fit the caller's buffer counts as missing.
    char small[8] = "keep";
    EXPECT_EQ(cfg.GetString("Global", "CurrentRun", "TYPE", small, sizeof small), 0);
    EXPECT_STREQ(small, "keep");
    // The save rewrites the loaded document, comments included, instead of building a new one.
    EXPECT_NE(install.Config().find("<!--"), std::string::npos) << "comments survive a save";
}

// The list's attribute names are the prefix followed by the index, and each must fit a bounded
// length. With a 13-letter prefix, count 10 needs names up to 14 characters and succeeds; count 11
// needs "...10", 15 characters, and the whole call returns 0. A 15-letter prefix fails even at
// count 1.
TEST_F(TempInstallTest, ListPrefixTooLongGivesZero)
{
    CConfigXML cfg;
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    DoublePair p[12] = {};
    EXPECT_EQ(cfg.SetDoublePairList("QVBoardWorkGAPD", "HOTKEY", "abcdefghijklm", 10, p), 1);  // 13 + 1
    EXPECT_EQ(cfg.SetDoublePairList("QVBoardWorkGAPD", "HOTKEY", "abcdefghijklm", 11, p), 0);  // 13 + 2
    EXPECT_EQ(cfg.QueryDoublePairList("QVBoardWorkGAPD", "HOTKEY", "abcdefghijklmno", 1, p), 0);
}

TEST_F(TempInstallTest, InstalledFileHoldsEveryKeyElementWritersNeed)
{
    CConfigXML cfg;
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    // The writers elsewhere only touch existing key elements, so every one of them must be present
    // in the installed file.
    for (const char* k : {"port", "Device", "CurrentRun"}) EXPECT_NE(cfg.FindKey("Global", k), nullptr) << k;
    const char* types[] = {"QVBoardWorkGAPD", "QVBoardWorkMO", "QVBoardWorkMOD", "QVBoardWorkHE",
                           "QVBoardWorkVU", "QVBoardWorkVUX", "QVBoardWorkWOB", "QVBoardWorkNY"};
    for (const char* t : types) {
        for (const char* k : {"Flag", "coordinate", "HOTKEY", "Constants"}) EXPECT_NE(cfg.FindKey(t, k), nullptr) << t << "/" << k;
    }
    for (const char* t : {"QVBoardWorkMO", "QVBoardWorkMOD", "QVBoardWorkVU", "QVBoardWorkVUX", "QVBoardWorkWOB"})
        EXPECT_NE(cfg.FindKey(t, "DriverSet"), nullptr) << t;
    for (const char* t : {"QVBoardWorkGAPD", "QVBoardWorkHE", "QVBoardWorkNY"})
        EXPECT_NE(cfg.FindKey(t, "GAPANSET"), nullptr) << t;
    EXPECT_NE(cfg.FindKey("QVBoardWorkNY", "CAMERSET"), nullptr);
    EXPECT_EQ(QVReadIpcPort(), 4869);
}

// A process killed at any moment of a long series of saves never leaves a file that fails to load.
TEST_F(TempInstallTest, KillDuringSavesNeverCorruptsTheFile)
{
    // Twenty rounds, each killing a fresh child at a different point in its endless run of load,
    // change, save and close.
    for (int round = 0; round < 20; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i) {
                CConfigXML cfg;
                // The child runs until it is killed; _exit(3) marks only a failed open, which the
                // parent then reports as an early end.
                if (!cfg.Open(QV_CONFIG_FILE)) _exit(3);
                DoublePair p[25];
                // The values depend on i, so every save really changes the file.
                for (int k = 0; k < 25; ++k) p[k] = {i + k * 0.5, i - k * 0.25};
                cfg.SetDoublePairList("QVBoardWorkGAPD", "coordinate", "dot", 25, p);
                cfg.SetInt("QVBoardWorkGAPD", "coordinate", "dotNum", i);
                cfg.Save();
                cfg.Close();
            }
        }
        // The delay is 20 ms plus (7919 * round) mod 30000 microseconds, which spreads the kill
        // moments; for example, round 3 waits 20000 + 23757 us.
        usleep(20000 + 7919 * round % 30000);
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFSIGNALED(st)) << "child ended early with " << WEXITSTATUS(st);
        TiXmlDocument doc;
        // A plain TinyXML load, besides the store's own Open, shows the file is still well-formed
        // XML.
        ASSERT_TRUE(doc.LoadFile(install.ConfigPath().c_str())) << "round " << round;
        CConfigXML cfg;
        ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
        EXPECT_NE(cfg.FindKey("QVBoardWorkGAPD", "coordinate"), nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged files, saves that cannot replace the file, and programs saving at the same time.

namespace {

// name labels the trace, damage spoils the file at the given path, and why must appear in the
// printed load failure.
struct DamagedCase {
    const char* name;
    // Makes Config/config.xml unusable in the current install folder.
    void (*damage)(const std::string& path);
    const char* why;  // part of the printed line
};

void Truncate(const std::string& path)
{
    const std::string text = qvtest::ReadFile(path);
    // Half of the text, which cuts the XML off in the middle.
    qvtest::WriteFile(path, text.substr(0, text.size() / 2));
}
void Empty(const std::string& path) { qvtest::WriteFile(path, ""); }
// A fixed run of 20 bytes that is not well-formed XML.
void Garbage(const std::string& path) { qvtest::WriteFile(path, std::string("\x7f" "ELF\x02\x01\x01 garbage <<>>", 20)); }
void Folder(const std::string& path)
{
    // A folder under the file's name, so the path exists but is not a file.
    unlink(path.c_str());
    mkdir(path.c_str(), 0755);
}

// The installed file with text put in front of its root element's end tag.
void InsertBeforeRootEnd(const std::string& path, const std::string& text)
{
    std::string xml = qvtest::ReadFile(path);
    // rfind finds the root's last end tag, so the text lands just inside the root.
    xml.insert(xml.rfind("</QVConfig>"), text);
    qvtest::WriteFile(path, xml);
}
std::string Repeat(const std::string& s, int n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
// A million unclosed elements (3 MB, under the size cap): the parser would recurse a million deep.
void NestedMillion(const std::string& path) { InsertBeforeRootEnd(path, Repeat("<a>", 1000000)); }
// A document type declaration with entities in front of the root.
const char* const kDoctype =
    "<!DOCTYPE QVConfig [<!ENTITY a \"aaaaaaaaaa\"> <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"> "
    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n";
void Doctype(const std::string& path)
{
    std::string xml = qvtest::ReadFile(path);
    // The declaration goes right before the root's start tag, where a document type belongs.
    xml.insert(xml.find("<QVConfig>"), kDoctype);
    qvtest::WriteFile(path, xml);
}

long long MsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// A file that cannot be loaded is told once, by name and cause; the loads right after that failure
// answer at once; nothing ever writes over it; once it is mended it loads at once.
TEST_F(TempInstallTest, DamagedFileIsToldOnceAnsweredAtOnceAndNeverWritten)
{
    // Each damage is applied in turn to the installed file, which is put back at the end of every
    // case.
    const DamagedCase cases[] = {
        {"truncated", Truncate, "it is not well-formed XML ("},
        {"empty", Empty, "it is empty"},
        {"garbage", Garbage, "it is not well-formed XML ("},
        {"folder", Folder, "it is a folder, not a file"},
        {"nested a million deep", NestedMillion, "it is nested deeper than any configuration file"},
        {"document type", Doctype, "it has a document type declaration"},
    };
    const std::string path = install.ConfigPath();
    const std::string good = install.Config();
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage(path);
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        // A folder has no text to compare later.
        const std::string damaged = S_ISDIR(before.st_mode) ? "" : install.Config();

        // Stdout is captured so that the "[Config]" lines can be counted across the first load and
        // the five after it.
        testing::internal::CaptureStdout();
        auto t0 = std::chrono::steady_clock::now();
        {
            CConfigXML cfg;
            EXPECT_EQ(cfg.Open(QV_CONFIG_FILE), 0);
            EXPECT_GE(MsSince(t0), 2900) << "the load is attempted 15 times";
            int port = 1;
            EXPECT_EQ(cfg.QueryInt("Global", "port", "num", &port, 4869), 0);
            EXPECT_EQ(port, 4869);
            EXPECT_EQ(cfg.SetString("Global", "CurrentRun", "TYPE", "x"), 0);
            // The failed load leaves the store empty: reads give defaults, and a change or a save
            // writes nothing.
            EXPECT_EQ(cfg.Save(), 0);
        }
        // The keys read right after it: one answer each, at once.
        t0 = std::chrono::steady_clock::now();
        // Five more stores in a row, each trying a change and a save; together they must finish in
        // under 200 ms, with no retries.
        for (int i = 0; i < 5; ++i) {
            CConfigXML cfg;
            EXPECT_EQ(cfg.Open(QV_CONFIG_FILE), 0);
            cfg.SetInt("QVBoardWorkGAPD", "coordinate", "dotNum", 9);
            cfg.Save();
        }
        EXPECT_LT(MsSince(t0), 200);
        const std::string out = testing::internal::GetCapturedStdout();

        const std::string line = "[Config]the configuration file " + path + " cannot be loaded: " + c.why;
        EXPECT_NE(out.find(line), std::string::npos) << out;
        // The line was found above, so the first and last "[Config]" being at the same position
        // means it was printed exactly once.
        EXPECT_EQ(out.find("[Config]"), out.rfind("[Config]")) << "told once:\n" << out;

        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        // The same inode shows the path was not replaced, for example by a rename of a new file
        // over it.
        EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
        if (!S_ISDIR(after.st_mode)) {
            EXPECT_EQ(install.Config(), damaged) << "not written";
        }

        // Mended, it loads at once.
        if (S_ISDIR(after.st_mode)) rmdir(path.c_str());
        // The original text is written back over the damage, and the next Open must succeed
        // without any retries.
        qvtest::WriteFile(path, good);
        t0 = std::chrono::steady_clock::now();
        CConfigXML cfg;
        EXPECT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
        EXPECT_LT(MsSince(t0), 200);
    }
}

// A file that goes bad between the load and the change is not written over.
TEST_F(TempInstallTest, FileDamagedBeforeTheChangeIsNotWritten)
{
    CConfigXML cfg;
    // The file loads while it is still good and is spoiled only after that.
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    Garbage(install.ConfigPath());
    const std::string damaged = install.Config();
    testing::internal::CaptureStdout();
    // The change reads the file again before acting, finds it spoiled, reports the load failure
    // and refuses the change.
    EXPECT_EQ(cfg.SetString("Global", "CurrentRun", "TYPE", "QVBoardWorkGAPD"), 0);
    EXPECT_EQ(cfg.Save(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cannot be loaded: it is not well-formed XML"), std::string::npos) << out;
    EXPECT_EQ(install.Config(), damaged);
}

// When the folder takes no new file the save fails and says so: the file is never rewritten in
// place, where a process killed in the middle would leave it empty.
TEST_F(TempInstallTest, SaveNeverRewritesTheFileInPlace)
{
    // The Config folder on a file system with no room for another file; the file stays writable.
    const std::string dir = install.Dir() + "/Config";
    const std::string text = install.Config();
    // A tmpfs mount limited to two inodes over the Config folder; it hides the folder's old
    // contents, so the file is written again into the mount.
    if (mount("qvtest", dir.c_str(), "tmpfs", 0, "nr_inodes=2,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    qvtest::WriteFile(install.ConfigPath(), text);
    {
        // If one more file can still be created, the limit did not take effect here; the mount is
        // detached and the test skipped.
        int fd = open((dir + "/probe").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            umount2(dir.c_str(), MNT_DETACH);
            GTEST_SKIP() << "the small file system still takes files";
        }
    }
    struct stat before;
    ASSERT_EQ(stat(install.ConfigPath().c_str(), &before), 0);
    CConfigXML cfg;
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    EXPECT_EQ(cfg.SetInt("QVBoardWorkGAPD", "coordinate", "dotNum", 9), 1);
    testing::internal::CaptureStdout();
    // The change itself was accepted, but the save needs a temporary file in the folder, cannot
    // create one, and leaves the file untouched.
    EXPECT_EQ(cfg.Save(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Config]the configuration file " + install.ConfigPath() + " was not saved: the folder " + dir +
                       " does not take a temporary file"),
              std::string::npos)
        << out;
    EXPECT_EQ(install.Config(), text) << "the file is unchanged";
    std::string why;
    // CheckWritable finds the same obstacle without writing anything.
    EXPECT_EQ(CConfigXML::CheckWritable(QV_CONFIG_FILE, &why), 0);
    EXPECT_NE(why.find("does not take a new file"), std::string::npos) << why;
    cfg.Close();
    umount2(dir.c_str(), MNT_DETACH);
}

TEST_F(TempInstallTest, CheckWritableNamesWhatStandsInTheWay)
{
    std::string why;
    // On the installed file CheckWritable returns 1 and leaves the reason empty.
    EXPECT_EQ(CConfigXML::CheckWritable(QV_CONFIG_FILE, &why), 1) << why;
    EXPECT_EQ(why, "");
    Empty(install.ConfigPath());
    EXPECT_EQ(CConfigXML::CheckWritable(QV_CONFIG_FILE, &why), 0);
    EXPECT_EQ(why, "it cannot be loaded: it is empty");
    unlink(install.ConfigPath().c_str());
    EXPECT_EQ(CConfigXML::CheckWritable(QV_CONFIG_FILE, &why), 0);
    // A missing file is reported as missing, and the check does not create it.
    EXPECT_EQ(why, "it cannot be loaded: it does not exist");
    EXPECT_EQ(access(install.ConfigPath().c_str(), F_OK), -1) << "nothing is created";
}

// Several programs changing different values at the same time: every change survives.
TEST_F(TempInstallTest, ConcurrentSavesOfSeveralProcessesLoseNoChange)
{
    // Six processes of thirty rounds each, every one changing its own attribute.
    constexpr int kProcesses = 6;
    constexpr int kRounds = 30;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string attr = "p" + std::to_string(p);
            for (int r = 1; r <= kRounds; ++r) {
                CConfigXML cfg;
                if (!cfg.Open(QV_CONFIG_FILE)) _exit(3);
                // Time between the load and the change, as a tool spends reading its settings.
                usleep(200 + 97 * ((p * 31 + r) % 20));
                if (!cfg.SetInt("QVBoardWorkGAPD", "Constants", attr.c_str(), r)) _exit(4);
                if (!cfg.Save()) _exit(5);
                cfg.Close();
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int st = 0;
        waitpid(pid, &st, 0);
        // Exit codes 3, 4 and 5 name the step that failed: open, change or save.
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st;
    }
    CConfigXML cfg;
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    for (int p = 0; p < kProcesses; ++p) {
        int v = -1;
        cfg.QueryInt("QVBoardWorkGAPD", "Constants", ("p" + std::to_string(p)).c_str(), &v, -1);
        // Each process's last value, 30, must survive every other process's saves.
        EXPECT_EQ(v, kRounds) << "process " << p;
    }
    EXPECT_NE(install.Config().find("<!--"), std::string::npos) << "still the same document";
}

// What the store reads as the configuration: one root element holding the sections, nested no
// deeper than a configuration is, with nothing it would drop or could not write back. Anything else
// is damaged, before a load or a change can act on it.
TEST_F(TempInstallTest, OnlyTheConfigurationsShapeLoads)
{
    const std::string good = install.Config();
    // The root is level 1, so nested(31) makes 32 levels, the most that loads, and nested(32)
    // makes 33, which is rejected.
    auto nested = [](int levels) { return Repeat("<a>", levels) + Repeat("</a>", levels); };
    auto beforeRootEnd = [&](const std::string& text) {
        std::string xml = good;
        xml.insert(xml.rfind("</QVConfig>"), text);
        return xml;
    };
    auto beforeRoot = [&](const std::string& text) {
        std::string xml = good;
        xml.insert(xml.find("<QVConfig>"), text);
        return xml;
    };
    // A null why means CheckWritable must return 1; otherwise it returns 0 with that reason.
    const struct {
        const char* name;
        std::string text;
        const char* why;  // part of the reason; null: it loads
    } cases[] = {
        {"the installed file", good, nullptr},
        {"32 levels", beforeRootEnd(nested(31)), nullptr},
        {"33 levels", beforeRootEnd(nested(32)), "it is nested deeper than any configuration file (more than 32 levels)"},
        {"20000 levels", beforeRootEnd(nested(20000)), "it is nested deeper than any configuration file"},
        {"levels hidden in a comment", beforeRootEnd("<!--" + Repeat("<a>", 100) + "-->"), nullptr},
        {"levels behind quoted '/>'", beforeRootEnd(Repeat("<a b=\"/>\">", 40) + Repeat("</a>", 40)),
         "it is nested deeper than any configuration file"},
        {"document type with entities", std::string(kDoctype) + good.substr(good.find("<QVConfig>")),
         "it has a document type declaration"},
        {"document type alone", "<!DOCTYPE QVConfig>\n" + good.substr(good.find("<QVConfig>")),
         "it has a document type declaration"},
        {"second root", good + "<QVConfig><Global><port num=\"1\" /></Global></QVConfig>\n",
         "it has a second root element <QVConfig>"},
        {"root without sections", "<?xml version=\"1.0\" ?>\n<QVConfig>text only</QVConfig>\n",
         "its root element <QVConfig> holds no sections"},
        {"text after the root", good + "]> trailing\n", "it is not well-formed XML (text outside the root element"},
        {"markup inside a section", beforeRootEnd("<Extra><!ELEMENT x ANY></Extra>"),
         "it has markup no configuration file has"},
        // Only the XML declaration, as the first markup, passes among processing instructions.
        {"byte order mark and blank lines before the declaration", "\xEF\xBB\xBF\n\n" + good, nullptr},
        {"processing instruction", beforeRoot("<?foo?>\n"), "it has markup no configuration file has (line "},
        {"style sheet named like the declaration", beforeRoot("<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\n"),
         "it has markup no configuration file has (line "},
        {"declaration in capitals inside a section", beforeRootEnd("<Extra><?XML version=\"1.0\"?></Extra>"),
         "it has markup no configuration file has (line "},
        {"second declaration inside a section", beforeRootEnd("<Extra><?xml version=\"1.0\" ?></Extra>"),
         "it has markup no configuration file has (line "},
        {"declaration after a comment", "<!-- first -->\n" + good, "it has markup no configuration file has (line 2)"},
        {"stray end tag after the root", good + "</junk>\n", "it has markup no configuration file has (line "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install.SetConfig(c.text);
        std::string why;
        EXPECT_EQ(CConfigXML::CheckWritable(QV_CONFIG_FILE, &why), c.why ? 0 : 1) << why;
        if (c.why) {
            // The reason must begin, at position 0, with "it cannot be loaded: " followed by the
            // case's text.
            EXPECT_EQ(why.find(std::string("it cannot be loaded: ") + c.why), 0u) << why;
        }
    }
}

// A file the user may not write is not replaced: the save fails and says so, even though the
// folder would take the new file.
TEST_F(TempInstallTest, ReadOnlyFileIsNotReplaced)
{
    // The second user id the child switches to.
    const uid_t user = 65534;
    const std::string dir = install.Dir();
    const std::string path = install.ConfigPath();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // With the folder writable by anyone, only the file's owner and mode decide whether it may be
    // replaced.
    ASSERT_EQ(chmod((dir + "/Config").c_str(), 0777), 0);  // the user may write the folder
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool saved;
    } cases[] = {
        {"root's, read-only", 0, 0444, false},
        {"the user's, read-only", user, 0444, false},
        {"the user's, writable", user, 0644, true},
    };
    const std::string text = install.Config();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install.SetConfig(text);
        ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        int out[2];
        // The pipe carries the child's stdout, so the parent can read the store's printed line and
        // the child's "why:" line.
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // As the desktop user: 0 saved, 1 not saved with its line, 2 the save's answers
            // disagree, 77 no second user here.
            if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) _exit(77);
            dup2(out[1], 1);
            CConfigXML cfg;
            if (!cfg.Open(QV_CONFIG_FILE) || !cfg.SetInt("QVBoardWorkGAPD", "coordinate", "dotNum", 9)) _exit(3);
            std::string why;
            const int writable = CConfigXML::CheckWritable(QV_CONFIG_FILE, &why);
            const int saved = cfg.Save();
            // CheckWritable and Save must agree on whether the file can be written.
            if (writable != saved) _exit(2);
            if (!saved) std::printf("why: %s\n", why.c_str());
            std::fflush(stdout);
            _exit(saved ? 0 : 1);
        }
        // The parent closes its own write end; otherwise the read loop below would never see end
        // of file.
        close(out[1]);
        std::string printed;
        char buf[512];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<size_t>(n));
        close(out[0]);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << st;
        if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "needs root with a second user id";
        ASSERT_EQ(WEXITSTATUS(st), c.saved ? 0 : 1) << printed;
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        if (c.saved) {
            EXPECT_NE(install.Config(), text);
            continue;
        }
        // A refused save must leave the same file, with the same owner and the same text.
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(install.Config(), text);
        EXPECT_NE(printed.find("[Config]the configuration file " + path +
                               " was not saved: this user may not write it"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("why: this user may not write it"), std::string::npos) << printed;
    }
}

// Another program holds the lock over changes and keeps it: a change waits for it only a moment,
// without holding up the loads of its own program, and then goes ahead with its line, made to the
// file as the other program saved it meanwhile.
TEST_F(TempInstallTest, HeldLockDelaysAChangeOnlyAMoment)
{
    // The test takes the store's lock file with a non-blocking exclusive flock and keeps it until
    // the end, so the store's change has to wait for it.
    const int lockFd = open("Config/.config.xml.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(flock(lockFd, LOCK_EX | LOCK_NB), 0);

    CConfigXML cfg;
    ASSERT_EQ(cfg.Open(QV_CONFIG_FILE), 1);
    std::string saved = install.Config();
    const std::string port = "<port num=\"4869\" />";
    ASSERT_NE(saved.find(port), std::string::npos);
    // saved is the installed file with the port changed to 4870: the other program's save made
    // while it holds the lock.
    saved.replace(saved.find(port), port.size(), "<port num=\"4870\" />");
    std::atomic<long long> loadMs{-1};
    // After 200 ms a second store loads the file to show that loads do not wait for the lock; 100
    // ms later the lock's holder renames its saved file over the configuration.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t0 = std::chrono::steady_clock::now();
        CConfigXML other;
        if (other.Open(QV_CONFIG_FILE)) loadMs = MsSince(t0);
        // The lock's holder saves its change, as the store does, and keeps the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        qvtest::WriteFile("Config/.config.xml.saved", saved);
        rename("Config/.config.xml.saved", QV_CONFIG_FILE);
    });
    testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    // The change waits about a second for the lock, prints "stays locked", and then goes ahead
    // anyway.
    EXPECT_EQ(cfg.SetInt("QVBoardWorkGAPD", "coordinate", "dotNum", 7), 1);
    const long long waited = MsSince(t0);
    EXPECT_EQ(cfg.Save(), 1);
    reader.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(waited, 900);
    EXPECT_LE(waited, 1000 + 500 * qvtest::TimeScale()) << "waited " << waited << " ms";
    EXPECT_GE(loadMs, 0);
    EXPECT_LT(loadMs, 200 * qvtest::TimeScale()) << "a load meanwhile waited for the change";
    EXPECT_NE(out.find("[Config]the configuration file " + install.ConfigPath() + " stays locked"), std::string::npos)
        << out;
    CConfigXML check;
    ASSERT_EQ(check.Open(QV_CONFIG_FILE), 1);
    int dots = 0, num = 0;
    check.QueryInt("QVBoardWorkGAPD", "coordinate", "dotNum", &dots, 0);
    check.QueryInt("Global", "port", "num", &num, 0);
    EXPECT_EQ(dots, 7);
    // The change was made to the file as it stood after the other program's rename, so that
    // program's 4870 survives next to dotNum 7.
    EXPECT_EQ(num, 4870) << "the other program's change was undone";
    close(lockFd);
}

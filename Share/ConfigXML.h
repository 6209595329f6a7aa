// Configuration store over "Config/config.xml", shared by every program of the suite.
//
// Every access builds its own store object: Open, any gets and sets, Save when something was set,
// Close. Nothing is cached, and nothing but attributes of existing key elements is ever created.
//
// Between processes: the first set of an object takes an advisory lock on a side file next to
// the configuration file (".config.xml.lock") and holds it until Save or Close, so that a
// load-modify-save of one program never loses the change another program saved meanwhile (the
// object takes that change in first). A lock that another program keeps is waited for about a
// second, then the change goes ahead without it, with a printed line: it is still made to the file
// as it is by then, so that a change the other program saved meanwhile stays. Readers take no
// lock: every save replaces the file whole.
//
// A file loads only when it is the configuration as the store reads and writes it: well-formed,
// one root element holding the sections, nested no deeper than a configuration is, with no
// document type declaration or other markup a configuration file never has. Any other file is
// damaged: told in one line, never written over.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

class TiXmlDocument;
class TiXmlElement;
class TiXmlAttribute;

// Relative to the install folder, which every program makes its working folder at start-up.
#define QV_CONFIG_FILE "Config/config.xml"
#define QV_DEFAULT_IPC_PORT 4869

// One lock per process, held for the whole of every load and every save.
extern std::mutex g_configMutex;

// Pair-valued attribute helpers. They return TinyXML's query codes:
// 0 success, 1 no such attribute, 2 wrong type (a number that was read is still stored).
int QueryDoublePairAttribute(const TiXmlElement* element, const char* name, double* x, double* y);
int QueryIntPairAttribute(const TiXmlElement* element, const char* name, int* x, int* y);
void SetDoublePairAttribute(TiXmlElement* element, const char* name, double x, double y);
void SetIntPairAttribute(TiXmlElement* element, const char* name, int x, int y);

int QueryDoublePairValue(const TiXmlAttribute* attribute, double* x, double* y);
int QueryIntPairValue(const TiXmlAttribute* attribute, int* x, int* y);
void SetDoublePairValue(TiXmlAttribute* attribute, double x, double y);
void SetIntPairValue(TiXmlAttribute* attribute, int x, int y);

struct IntPair {
    int x;
    int y;
};
struct DoublePair {
    double x;
    double y;
};

class CConfigXML {
public:
    CConfigXML();
    virtual ~CConfigXML();
    CConfigXML(const CConfigXML&) = delete;
    CConfigXML& operator=(const CConfigXML&) = delete;

    // Loads the file; a failed load is retried (15 attempts, 200 ms after each failure). A file
    // that cannot be used is told in one printed line, and a load of the same, unchanged file in
    // the seconds right after such a failure fails at once.
    int Open(const char* path);
    // Writes the loaded document back: to a temporary file in the same folder, synced and renamed
    // over the original, so that a reader never sees a half-written file. The file is never
    // rewritten in place: when the folder takes no temporary file, or the user may not write the
    // file itself, the save fails, with a printed line. Nothing is written for a file that did not
    // load. Returns 1 on success.
    int Save();
    void Close();

    // Whether path loads now as the configuration (one attempt, no line printed). 0 with the
    // reason in *why otherwise. Changes nothing.
    static int CheckLoads(const char* path, std::string* why);
    // Whether a save to path would succeed now: the file loads, the user may write it and its
    // folder takes a new file. 0 with the reason in *why otherwise. Changes nothing.
    static int CheckWritable(const char* path, std::string* why);
    // The program is told to end: from now on a wait for another program's lock gives way at once
    // (the change goes ahead without the lock, with its line). Safe from any thread.
    static void EndLockWaits();
    // The program ends on its own: from now on the waits for another program's lock, all of them
    // together, give way ms from now at the latest. A later call sets a new time. Safe from any
    // thread.
    static void EndLockWaitsWithin(int ms);

    TiXmlElement* FindKey(const char* section, const char* key) const;

    // Text reads copy at most capacity bytes including the NUL; a longer value counts as missing.
    int GetText(const char* section, const char* key, char* dst, size_t capacity);
    int GetString(const char* section, const char* key, const char* attribute, char* dst, size_t capacity);
    int SetString(const char* section, const char* key, const char* attribute, const char* value);

    int QueryInt(const char* section, const char* key, const char* attribute, int* out, int def);
    int SetInt(const char* section, const char* key, const char* attribute, int value);

    int QueryIntPair(const char* section, const char* key, const char* attribute, int* x, int* y);
    int SetIntPair(const char* section, const char* key, const char* attribute, int x, int y);

    int QueryIntPairList(const char* section, const char* key, const char* prefix, int count, IntPair* pairs);
    int SetIntPairList(const char* section, const char* key, const char* prefix, int count, const IntPair* pairs);
    int QueryDoublePairList(const char* section, const char* key, const char* prefix, int count, DoublePair* pairs);
    int SetDoublePairList(const char* section, const char* key, const char* prefix, int count,
                          const DoublePair* pairs);

    bool IsLoaded() const { return m_bLoaded; }

private:
    // Before the first change: the lock, and the file as it is now under it. False when the file
    // cannot be loaded any more (nothing is then set or written).
    bool PrepareWrite();
    void Unlock();

    TiXmlDocument* m_pDoc;
    bool m_bLoaded;
    std::string m_loadedText;  // the file's text the document was made from
    int m_lockFd;              // the lock file while this object holds the lock, else -1
    bool m_lockPassed;         // the lock stayed taken: this object's change goes ahead without it
};

// The IPC port of the service, `Global/port@num`; a missing value or one outside 1..65535 gives 4869.
int QVReadIpcPort(const char* path = QV_CONFIG_FILE);

// Configuration store over "Config/config.xml", shared by every program of the suite.
//
// Every access builds its own store object: Open, any gets and sets, Save when something was set,
// Close. Nothing is cached, and nothing but attributes of existing key elements is ever created.
#pragma once

#include <cstddef>
#include <mutex>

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

    // Loads the file; a failed load is retried (15 attempts, 200 ms after each failure).
    int Open(const char* path);
    // Writes the loaded document back: to a temporary file in the same folder, synced and renamed
    // over the original, so that a reader never sees a half-written file. Returns 1 on success.
    int Save();
    void Close();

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
    TiXmlDocument* m_pDoc;
    bool m_bLoaded;
};

// The IPC port of the service, `Global/port@num`; a missing value or one outside 1..65535 gives 4869.
int QVReadIpcPort(const char* path = QV_CONFIG_FILE);

/*
 * Turns side-key presses, given by index from HitTest or by name, into words for the local socket
 * and application events. A single press is told from a double press by a window of
 * QV_SIDEKEY_WINDOW_MS, which ExecutePending closes when it expires. Presses and expiry change
 * state under m_mutex and only queue actions; Drain then carries them out outside the lock, one
 * thread at a time, in queue order. LoadConfig and ReloadEnable read key positions, the hit size
 * and the enable flag from the config file.
 */
#include "SidekeyProcess.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Clock.h"
#include "QVBoardGlobals.h"
#include "LinkWords.h"
#include "WorkHost.h"

namespace {

const char* const kFrontDefault = "elfc";
const char* const kBackDefault = "elbc";

// Words that name a tool: a second pen's go out behind its prefix.
bool IsToolWord(const std::string& w)
{
    for (const char* t : {"mous", "bpen", "rpen", "lpen", "gpen", "eare", "bped", "rped", "lped", "gped"})
        if (w == t) return true;
    return false;
}

// The double-press form of a pen-colour key, or null.
const char* DoubleWord(const std::string& name)
{
    if (name == "bpen") return "bped";
    if (name == "rpen") return "rped";
    if (name == "lpen") return "lped";
    if (name == "gpen") return "gped";
    return nullptr;
}

}  // namespace

// OnKeyIndex takes kNames[i % QV_SIDEKEY_NAMES], so key indices beyond this list reuse its names
// from the start.
const char* const CSidekeyProcess::kNames[QV_SIDEKEY_NAMES] = {"anew", "save", "prev", "next", "mous",
                                                                "bpen", "rpen", "lpen", "gpen", "eare",
                                                                "cust", "cusp", "orient", "board"};

CSidekeyProcess::CSidekeyProcess(bool hardKeys, const wxString& section, bool sizeFromGaps)
    : m_runType(section.utf8_string()), m_keys(), m_bHardKeys(hardKeys), m_bSizeFromGaps(sizeFromGaps), m_bEnabled(false), m_pointSize(0),
      m_penMode(0), m_pendingPenMode(0), m_windowOpen(false), m_deadline(0), m_front(kFrontDefault),
      m_back(kBackDefault), m_draining(false)
{
}

CSidekeyProcess::~CSidekeyProcess() = default;

void CSidekeyProcess::LoadConfig()
{
    // The config is read into copies outside the lock, so HitTest on another thread is not held up
    // by file reading; the results are stored together under the lock below.
    DoublePair keys[QV_SIDEKEY_COUNT];
    int pointSize;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::memcpy(keys, m_keys, sizeof keys);
        pointSize = m_pointSize;
    }
    int flag = 0;
    {
        CConfigXML config;
        if (config.Open(QV_CONFIG_FILE)) {
            const char* section = m_runType.c_str();
            config.QueryDoublePairList(section, "HOTKEY", "key", QV_SIDEKEY_COUNT, keys);
            config.QueryInt(section, "Constants", "SIDEKEY_POINT_SIZE", &pointSize, 0);
            config.QueryInt(section, "Flag", "Enable_Soft_Sidekey", &flag, 0);
        } else {
            pointSize = 0;  // as if the elements were missing
        }
        // Close runs whether or not Open succeeded.
        config.Close();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::memcpy(m_keys, keys, sizeof keys);
        m_pointSize = pointSize;
        SetEnabledLocked(flag);
    }
    // With sizeFromGaps the size computed from the key positions replaces SIDEKEY_POINT_SIZE.
    if (m_bSizeFromGaps) ComputePointSize();
}

void CSidekeyProcess::ReloadEnable()
{
    int flag = 0;
    {
        CConfigXML config;
        if (config.Open(QV_CONFIG_FILE)) config.QueryInt(m_runType.c_str(), "Flag", "Enable_Soft_Sidekey", &flag, 0);
        config.Close();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    SetEnabledLocked(flag);
}

void CSidekeyProcess::SetEnabledLocked(int flag)
{
    // Soft side keys work only on boards without pen-tray keys.
    m_bEnabled = !m_bHardKeys && flag != 0;
}

void CSidekeyProcess::ComputePointSize()
{
    int size;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const DoublePair* k = m_keys;
        const double gaps = (k[1].y - k[0].y) + (k[12].y - k[11].y) + (k[6].y - k[5].y) + (k[16].y - k[15].y) +
                            (k[27].y - k[26].y);
        // Five y gaps between listed key pairs, summed and divided by 9, then truncated: gaps of
        // 18 each sum to 90, giving 10.
        m_pointSize = static_cast<int>(gaps / 9.0);
        size = m_pointSize;
    }
    std::printf("......SIDEKEY_POINT_SIZE=%d\n", size);
}

int CSidekeyProcess::HitTest(int x, int y)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bEnabled) return -1;
    const double size = m_pointSize;
    for (int i = 0; i < QV_SIDEKEY_COUNT; ++i) {
        // A hit needs the point strictly within size of the key on both axes, a square 2 x size
        // wide. The first such key wins, and a size of 0 hits nothing.
        if (std::fabs(m_keys[i].x - x) < size && std::fabs(m_keys[i].y - y) < size) return i;
    }
    return -1;
}

void CSidekeyProcess::OnKeyIndex(int index, int pointer)
{
    if (index < 0 || index >= QV_SIDEKEY_COUNT) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The pointer that hit the key becomes m_penMode; a value of 2 puts the prefix before tool
        // words in SendActionLocked.
        m_penMode = pointer;
        PressLocked(kNames[index % QV_SIDEKEY_NAMES], GetClock().NowMs());
    }
    // Drain runs after the lock is released, because its actions call out to the work host.
    Drain();
}

void CSidekeyProcess::OnKey(const wxString& name)
{
    const std::string key = name.utf8_string();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        PressLocked(key, GetClock().NowMs());
    }
    Drain();
}

void CSidekeyProcess::PressLocked(const std::string& name, int64_t now)
{
    if (m_windowOpen && now >= m_deadline) {
        // The window is over but its expiry has not run yet: the pending key runs now, as it
        // would have at the end of the window, and this press starts afresh.
        m_windowOpen = false;
        RunPendingLocked();
    }
    if (!m_windowOpen) {
        FirstPressLocked(name, now);
        return;
    }
    m_windowOpen = false;  // every press within the window closes it
    if (name != m_pending) {
        RunPendingLocked();  // the interrupted key runs now
        FirstPressLocked(name, now);
        return;
    }
    // A double press.
    if (name == "front" && m_front == kFrontDefault) {
        m_pending.clear();
        SendWordLocked("elfd");
    } else if (name == "back" && m_back == kBackDefault) {
        m_pending.clear();
        SendWordLocked("elbd");
        PostLocked(APP_RUN_BOARD_SOFTWARE);
    } else if (name == "back") {
        // A custom back word goes out twice, raw, then the board software event is posted.
        SendActionLocked(m_back, true, m_penMode);
        SendActionLocked(m_back, true, m_penMode);
        m_pending.clear();
        PostLocked(APP_RUN_BOARD_SOFTWARE);
    } else if (const char* twice = DoubleWord(name)) {
        m_pending.clear();
        // A pen-colour key sends its double form, using this press's pointer mode.
        SendActionLocked(twice, false, m_penMode);
    } else {
        // A custom front word and every other key run at once and become pending again.
        RunPendingLocked();
        FirstPressLocked(name, now);
    }
}

void CSidekeyProcess::FirstPressLocked(const std::string& name, int64_t now)
{
    // The default front and back words go out at once on the first press; the key still becomes
    // pending so that a second press can make a double.
    if (name == "front" && m_front == kFrontDefault) {
        SendWordLocked(kFrontDefault);
    } else if (name == "back" && m_back == kBackDefault) {
        SendWordLocked(kBackDefault);
    }
    m_pending = name;
    // Keeps this press's pointer mode for when the window expires.
    m_pendingPenMode = m_penMode;
    m_windowOpen = true;
    // For example, a press at 1000 ms opens a window until 1000 + QV_SIDEKEY_WINDOW_MS.
    m_deadline = now + QV_SIDEKEY_WINDOW_MS;
    PostLocked(APP_ARM_ACTION2);
}

void CSidekeyProcess::ExecutePending()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A timer armed for an earlier window, or one whose window a press already closed.
        if (!m_windowOpen || GetClock().NowMs() < m_deadline) return;
        m_windowOpen = false;
        RunPendingLocked();
    }
    Drain();
}

void CSidekeyProcess::RunPendingLocked()
{
    // m_pending is not cleared here; every caller has set m_windowOpen to false first, which keeps
    // the key from running twice.
    const std::string& key = m_pending;
    if (key.empty()) return;
    if (key == "orient") {
        PostLocked(APP_RUN_ORIENT);
    } else if (key == "board") {
        PostLocked(APP_RUN_BOARD_SOFTWARE);
    } else if (key == "front") {
        if (m_front != kFrontDefault) SendActionLocked(m_front, true, m_pendingPenMode);
    } else if (key == "back") {
        // Queued as an action so the callback runs in Drain without the lock held; skipped while
        // g_bInBoardFrm is set.
        if (!g_bInBoardFrm && m_rightClick) m_actions.push_back({ACTION_RIGHT_CLICK, std::string(), 0, m_rightClick});
        if (m_back != kBackDefault) SendActionLocked(m_back, true, m_pendingPenMode);
    } else {
        SendActionLocked(key, false, m_pendingPenMode);
    }
}

void CSidekeyProcess::SendAction(const wxString& word, bool raw)
{
    const std::string w = word.utf8_string();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SendActionLocked(w, raw, m_penMode);
    }
    Drain();
}

void CSidekeyProcess::SendActionLocked(const std::string& word, bool raw, int penMode)
{
    if (word.empty()) return;
    std::string text;
    // The prefix is added only for a non-raw tool word when the pointer mode is 2; snprintf cuts
    // it to 9 characters.
    if (!raw && penMode == 2 && IsToolWord(word)) {
        char prefix[10];
        std::snprintf(prefix, sizeof prefix, "#%s@Stu", QV_LINK_PREFIX);
        text = prefix;
    }
    // At most four characters of the word go out: a six-character word is cut to its first four.
    text += word.substr(0, 4);
    SendWordLocked(text);
}

void CSidekeyProcess::SendWordLocked(const std::string& text)
{
    if (!text.empty()) m_actions.push_back({ACTION_SEND, text, 0, nullptr});
}

void CSidekeyProcess::PostLocked(int code)
{
    m_actions.push_back({ACTION_POST, std::string(), code, nullptr});
}

void CSidekeyProcess::Drain()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_draining) return;  // that thread carries out what was queued, in order
        // Set under the lock, so a Drain started meanwhile, even from an action's callback,
        // returns at once, and its actions run in this loop.
        m_draining = true;
    }
    for (;;) {
        Action action;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_actions.empty()) {
                m_draining = false;
                return;
            }
            // Each action is taken under the lock and run without it, so callbacks may lock
            // m_mutex.
            action = std::move(m_actions.front());
            m_actions.pop_front();
        }
        switch (action.kind) {
        case ACTION_SEND:
            GetWorkHost().SendToLocalSock(action.text.data(), static_cast<int>(action.text.size()));
            break;
        case ACTION_POST: GetWorkHost().PostAppEvent(action.code); break;
        case ACTION_RIGHT_CLICK:
            if (action.call) action.call();
            break;
        }
    }
}

void CSidekeyProcess::SetButtonWords(const wxString& front, const wxString& back)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The new words are used from the next press or expiry on, including one that closes a window
    // already open.
    m_front = front.utf8_string();
    m_back = back.utf8_string();
}

void CSidekeyProcess::SetRightClick(std::function<void()> rightClick)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rightClick = std::move(rightClick);
}

bool CSidekeyProcess::IsEnabled()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bEnabled;
}

int CSidekeyProcess::GetPointSize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pointSize;
}

DoublePair CSidekeyProcess::GetKey(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index >= 0 && index < QV_SIDEKEY_COUNT ? m_keys[index] : DoublePair{0, 0};
}

wxString CSidekeyProcess::GetPending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Empty when no window is open, even though m_pending still holds the last key.
    return m_windowOpen ? wxString::FromUTF8(m_pending.c_str()) : wxString();
}

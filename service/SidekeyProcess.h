// Key presses (soft side keys, pen-tray keys, pen buttons) turned into actions for the
// whiteboard application, with a 500 ms window for double presses.
//
// The window's state (the pending key, the pen it was pressed with, the deadline on the steady
// clock) lives here under the processor's mutex. A press on the work thread opens the window and
// posts APP_ARM_ACTION2 so that the main thread's side-key timer fires when it ends; that expiry
// (ExecutePending) runs the pending key only if the window is still open and its deadline has
// passed. Actions are decided under the mutex and carried out after it is released, in the order
// they were decided, so that the application and the pointer control are never called with the
// processor locked.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "ConfigXML.h"

#define QV_SIDEKEY_COUNT 28
#define QV_SIDEKEY_NAMES 14
#define QV_SIDEKEY_WINDOW_MS 500

class CSidekeyProcess {
public:
    // sizeFromGaps: the square size is computed from the key positions whenever they are loaded.
    CSidekeyProcess(bool hardKeys, const wxString& section, bool sizeFromGaps);
    virtual ~CSidekeyProcess();
    CSidekeyProcess(const CSidekeyProcess&) = delete;
    CSidekeyProcess& operator=(const CSidekeyProcess&) = delete;

    // Key positions, square size and the soft-key switch from the handler's section.
    void LoadConfig();
    // Only the soft-key switch.
    void ReloadEnable();
    // The square size of the two-touch board, from the gaps between its keys.
    void ComputePointSize();
    // Index 0..27 of the first soft key whose square holds the device point, or -1.
    int HitTest(int x, int y);
    // A soft key pressed by pointer 1 or 2.
    void OnKeyIndex(int index, int pointer);
    // One key press: a key name, or "front" / "back" for the pen buttons.
    void OnKey(const wxString& name);
    // The side-key timer expired: runs the pending key if its window is still open and over.
    void ExecutePending();
    // A word to the whiteboard application; tool words of the second pen get its prefix unless
    // raw. An empty word sends nothing.
    void SendAction(const wxString& word, bool raw);
    // The pen buttons' action words ("elfc"/"elbc" by default).
    void SetButtonWords(const wxString& front, const wxString& back);
    // The owning handler's right click at its current pointer position.
    void SetRightClick(std::function<void()> rightClick);

    bool IsEnabled();
    int GetPointSize();
    DoublePair GetKey(int index);
    // The pending key while its window is open; empty otherwise.
    wxString GetPending();

    static const char* const kNames[QV_SIDEKEY_NAMES];

private:
    enum ActionKind { ACTION_SEND, ACTION_POST, ACTION_RIGHT_CLICK };
    struct Action {
        ActionKind kind;
        std::string text;
        int code;
        std::function<void()> call;
    };

    // The steps below run with m_mutex held and only queue actions.
    void PressLocked(const std::string& name, int64_t now);
    void FirstPressLocked(const std::string& name, int64_t now);
    void RunPendingLocked();
    void SendActionLocked(const std::string& word, bool raw, int penMode);
    void SendWordLocked(const std::string& text);
    void PostLocked(int code);
    void SetEnabledLocked(int flag);
    // Carries out the queued actions, unless another thread is already doing so.
    void Drain();

    std::mutex m_mutex;
    std::string m_runType;
    DoublePair m_keys[QV_SIDEKEY_COUNT];
    bool m_bHardKeys;
    bool m_bSizeFromGaps;
    bool m_bEnabled;
    int m_pointSize;
    std::string m_pending;
    int m_penMode;         // pointer of the last soft-key press
    int m_pendingPenMode;  // pointer the pending key was pressed with
    bool m_windowOpen;
    int64_t m_deadline;  // steady clock, ms
    std::string m_front;
    std::string m_back;
    std::function<void()> m_rightClick;
    std::deque<Action> m_actions;
    bool m_draining;
};

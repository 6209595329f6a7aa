// Key presses (soft side keys, pen-tray keys, pen buttons) turned into actions for the
// whiteboard application, with a 500 ms window for double presses.
#pragma once

#include <wx/string.h>

#include <functional>

class CSidekeyProcess {
public:
    CSidekeyProcess(bool hardKeys, const wxString& section);
    virtual ~CSidekeyProcess();

    void LoadConfig();
    void ReloadEnable();
    void ComputePointSize();
    // Index 0..27 of the first soft key whose square holds the device point, or -1.
    int HitTest(int x, int y);
    void OnKeyIndex(int index, int pointer);
    void OnKey(const wxString& name);
    // Runs the pending key (the 500 ms window ended, or another key interrupts it).
    void ExecutePending();
    void SendAction(const wxString& word, bool raw);
    // The pen buttons' action words ("elfc"/"elbc" by default).
    void SetButtonWords(const wxString& front, const wxString& back);
    // The owning handler's right click at its current pointer position.
    void SetRightClick(std::function<void()> rightClick);
};

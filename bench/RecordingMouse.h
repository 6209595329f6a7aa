// A pointer output for the benchmarks: keeps the last point and counts the buttons held, so that
// the handlers' pointer operations run to their end without an X server.
#pragma once

#include "MouseCtrlBase.h"

class RecordingMouse : public CMouseCtrlBase {
public:
    explicit RecordingMouse(const wxString& section = wxT("QVBoardWorkGAPD")) : CMouseCtrlBase(section) {}
    int x = 0, y = 0, buttons = 0;

protected:
    void LeftDown() override { ++buttons; }
    void RightDown() override { ++buttons; }
    void LeftUp() override { --buttons; }
    void RightUp() override { --buttons; }
    void LeftDown2() override { ++buttons; }
    void MoveTo(int px, int py) override
    {
        x = px;
        y = py;
    }
};

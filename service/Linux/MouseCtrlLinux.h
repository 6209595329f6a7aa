// Pointer output through the XTest extension, on a connection of its own to the X server.
#pragma once

#include "MouseCtrlBase.h"

typedef struct _XDisplay Display;

class CMouseCtrlLinux : public CMouseCtrlBase {
public:
    explicit CMouseCtrlLinux(const wxString& section);
    ~CMouseCtrlLinux() override;

    // Opens the display named by DISPLAY; false (and a printed line) without a display or
    // without the XTEST extension, and the output then does nothing.
    bool OpenDisplay();
    bool CloseDisplay();
    bool HasDisplay();

protected:
    void LeftDown() override;
    void RightDown() override;
    void LeftUp() override;
    void RightUp() override;
    void LeftDown2() override;
    void MoveTo(int x, int y) override;

private:
    void Button(unsigned int button, bool pressed);

    Display* m_display;
};

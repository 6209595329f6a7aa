// The pointer control of this platform: XTest output.
#include "MouseCtrlLinux.h"

CMouseCtrlBase* CMouseCtrlBase::Create(const wxString& section)
{
    return new CMouseCtrlLinux(section);
}

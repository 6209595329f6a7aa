// Placeholder until the hot-plug notifier is built.
#include "QVBoardNotifyBase.h"

#include <cstdio>

CQVBoardNotifyBase* CQVBoardNotifyBase::Create()
{
    return new CQVBoardNotifyBase();
}

CQVBoardNotifyBase::~CQVBoardNotifyBase() = default;
bool CQVBoardNotifyBase::InitDeviceIds() { return true; }
bool CQVBoardNotifyBase::Start()
{
    std::printf("[Server]the hot-plug notifier is not built yet: no board will be found\n");
    return true;
}
void CQVBoardNotifyBase::Stop() {}
bool CQVBoardNotifyBase::OnDeviceRemoved(const DeviceInfo*) { return false; }
void CQVBoardNotifyBase::Scan(const char*) {}

// The hot-plug notifier of this platform. Alone in its file, so that a program can link the
// service's objects with a factory of its own.
#include "QVBoardNotifyLinux.h"

CQVBoardNotifyBase* CQVBoardNotifyBase::Create(CNotifySink* sink)
{
    return new CQVBoardNotifyLinux(sink);
}

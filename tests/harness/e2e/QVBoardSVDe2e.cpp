// QVBoardSVD as the end-to-end tests run it: the service's own objects, with a notifier whose
// device table also holds the boards that the built-in table cannot reach. Built with the tests,
// never installed.
#include "QVBoardNotifyLinux.h"

CQVBoardNotifyBase* CQVBoardNotifyBase::Create(CNotifySink* sink)
{
    CQVBoardNotifyBase* notifier = new CQVBoardNotifyLinux(sink);
    // Identified boards: a pen board on the second placeholder becomes GAPD, a pressure board MOD.
    notifier->AddDeviceId(0x1314, 0xF022, DEVICE_KIND_HID, BOARD_QUERY_B, 0);
    // The sixteen-byte board, over HID and behind a bridge.
    notifier->AddDeviceId(0x1314, 0xF007, DEVICE_KIND_HID, 7, 0);
    notifier->AddDeviceId(0x10C4, 0xF007, DEVICE_KIND_SERIAL, 7, 19200);
    // The two-touch boards (behind their hub) and the HE pen board.
    notifier->AddDeviceId(0x1314, 0xF016, DEVICE_KIND_HID, 16, 0);
    notifier->AddDeviceId(0x1314, 0xF010, DEVICE_KIND_HID, 10, 0);
    notifier->AddDeviceId(0x1314, 0xF011, DEVICE_KIND_HID, 11, 0);
    notifier->AddDeviceId(0x1314, 0xF012, DEVICE_KIND_HID, 12, 0);
    // The camera light-pen board.
    notifier->AddDeviceId(0x1314, 0xF013, DEVICE_KIND_CAMERA, 13, 0);
    return notifier;
}

// The numbers the work handlers share with the rest of the service: work commands, data types of
// a report, handler modes and timer actions. Small on purpose: the UDP link, the IPC server and the
// application issue commands without knowing the handlers' classes.
#pragma once

enum WorkMode {
    MODE_NORMAL = 0,
    MODE_ORIENT = 1,
    MODE_SIDEKEY = 2,
    MODE_STOP = 3,
};

enum DataType {
    DATA_PEN_DOWN = 0,
    DATA_PEN2_DOWN = 1,
    DATA_PEN_UP = 2,
    DATA_PEN2_UP = 3,
    DATA_FRONT_KEY = 4,
    DATA_BACK_KEY = 5,
    DATA_SIZE = 6,
    DATA_SIZE2 = 7,
    DATA_PEN_AUTO = 8,
    DATA_PEN2_AUTO = 9,
    DATA_OTHER = 10,
};

enum WorkCommand {
    CMD_END_CAPTURE = 0,
    CMD_ORIENT = 1,
    CMD_SIDEKEY_PLACE = 2,
    CMD_SIDEKEY_ENABLE = 3,
    CMD_PENSET = 4,
    CMD_DRIVERSET = 5,
    CMD_SHOW_DATA = 6,
    CMD_AUTO_SIZE = 7,
    CMD_START_DUAL = 8,
    CMD_START_DUAL_SPLIT = 9,
    CMD_SHUTDOWN_DUAL = 10,
    CMD_WORK_RECT = 11,
    CMD_SET_SPEED = 12,
    CMD_DATA_HEAD_CHECK = 13,
};

enum TimerAction {
    TIMER_RELEASE = 0,
    TIMER_RELEASE2 = 1,
    TIMER_SIDEKEY = 2,
    TIMER_REPRESS = 3,
};

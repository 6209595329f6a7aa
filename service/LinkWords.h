// What the UDP link to the whiteboard application and the senders of action words share: the
// link's prefix and the indexes of the words in both directions.
#pragma once

#define QV_LINK_PREFIX "QV"

// Indexes of the words the application sends, in the order whole words are compared.
enum LinkWord {
    LINK_START = 0,
    LINK_CLOSE = 1,
    LINK_START_DUAL_SPLIT = 2,
    LINK_START_DUAL = 3,
    LINK_SHUTDOWN_DUAL = 4,
    LINK_WORK_RECT = 5,
    LINK_EAREA = 6,
    LINK_MOUSE = 7,
    LINK_PEN = 8,
    LINK_IN_BOARD_FRM = 9,
    LINK_NOT_IN_BOARD_FRM = 10,
};

// Indexes of the frames the service sends.
enum LinkCommand {
    LINK_CMD_DISCONNECT = 0,
    LINK_CMD_CONNECT = 1,
    LINK_CMD_ENABLE_GESTURE = 2,
    LINK_CMD_DISABLE_GESTURE = 3,
    LINK_CMD_IS_START = 4,
    LINK_CMD_DOU_PEN_ENABLED = 5,
};

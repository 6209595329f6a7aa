// Process-wide flags set from the whiteboard application's UDP words and read by the handlers.
#pragma once

#include <atomic>

extern std::atomic<bool> g_bAppConnected;  // the whiteboard application said "Start"
extern std::atomic<bool> g_bInBoardFrm;    // its board window is in front
extern std::atomic<int> g_dualPort;        // port of the last "StartDual"

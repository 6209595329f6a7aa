// Size of the default X screen, read straight from the X server: wx's screen metrics are 0 x 0
// until GTK is up, and the converter is built on the hot-plug thread.
#pragma once

// Width and height in pixels of the default screen of the display named by DISPLAY; 0 x 0 when
// no display can be opened.
void GetScreenSize(int* width, int* height);

// Makes GetScreenSize answer width x height without asking the X server (tests, tools that know
// the size); a width or height of 0 or less goes back to asking the server.
void SetScreenSizeOverride(int width, int height);

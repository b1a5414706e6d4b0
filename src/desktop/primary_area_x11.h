#pragma once
// Where the primary display sits on the X screen. Screenshots show this
// area, and click positions count from its top-left corner, so a picture's
// pixel and a click at the same numbers meet.
#include "desktop/x_display_x11.h"

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

//! The RandR monitor marked primary; without one, the monitor at the screen's
//! origin, then the first monitor; without RandR monitors, the whole screen.
//! Always within the root window.
ScreenArea primaryArea(XDisplay& dpy);

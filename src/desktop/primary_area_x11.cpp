#include "desktop/primary_area_x11.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace {
bool hasMonitors(Display* dpy) {
  int event, error, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &event, &error) || !XRRQueryVersion(dpy, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}
}  // namespace

ScreenArea primaryArea(XDisplay& dpy) {
  const int screen = DefaultScreen(dpy.get());
  const ScreenArea whole{0, 0, DisplayWidth(dpy.get(), screen), DisplayHeight(dpy.get(), screen)};
  if (!hasMonitors(dpy)) return whole;

  int n = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, dpy.root(), True, &n);
  if (!monitors) return whole;
  const XRRMonitorInfo* pick = nullptr;
  for (int i = 0; i < n && !pick; ++i)
    if (monitors[i].primary) pick = &monitors[i];
  for (int i = 0; i < n && !pick; ++i)
    if (monitors[i].x == 0 && monitors[i].y == 0) pick = &monitors[i];
  if (!pick && n > 0) pick = &monitors[0];

  ScreenArea area = whole;
  if (pick) {
    // A monitor may hang over the screen's edge; only the part on the screen
    // can be read or clicked.
    int x0 = std::clamp(pick->x, 0, whole.width), y0 = std::clamp(pick->y, 0, whole.height);
    int x1 = std::clamp(pick->x + pick->width, 0, whole.width);
    int y1 = std::clamp(pick->y + pick->height, 0, whole.height);
    if (x1 > x0 && y1 > y0) area = {x0, y0, x1 - x0, y1 - y0};
  }
  XRRFreeMonitors(monitors);
  dpy.takeError();
  return area;
}

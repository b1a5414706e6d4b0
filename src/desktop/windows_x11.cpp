// The window list and focus on X11. With a window manager that follows EWMH
// the list is its client list in stacking order and focus goes through it;
// without one, the root's mapped children stand in and focus is set directly.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <optional>

#include "desktop/desktop.h"
#include "platform/text.h"
#include "desktop/x_display_x11.h"

namespace {
// Titles are cut where the platform's 256-unit title buffer would cut them.
constexpr size_t kTitleUnits = 255;

// A property's raw items, or nothing when it is absent or not of this type.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~Property() {
    if (data) XFree(data);
  }
};

std::optional<std::vector<Window>> windowList(XDisplay& dpy, Window w, const char* name) {
  Property p;
  unsigned long after = 0;
  int status = XGetWindowProperty(dpy, w, xAtom(dpy, name), 0, 1 << 20, False, XA_WINDOW, &p.type, &p.format,
                                  &p.count, &after, &p.data);
  dpy.takeError();
  if (status != Success || p.type != XA_WINDOW || p.format != 32) return std::nullopt;
  const auto* items = reinterpret_cast<const unsigned long*>(p.data);  // format 32 comes as longs
  return std::vector<Window>(items, items + p.count);
}

// The window manager's check window, when one that follows EWMH is running.
bool haveEWMH(XDisplay& dpy) {
  auto check = windowList(dpy, dpy.root(), "_NET_SUPPORTING_WM_CHECK");
  if (!check || check->empty()) return false;
  auto self = windowList(dpy, (*check)[0], "_NET_SUPPORTING_WM_CHECK");
  return self && !self->empty() && (*self)[0] == (*check)[0];
}

std::string latin1ToUTF8(const unsigned char* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) appendUTF8(out, s[i]);
  return out;
}

// _NET_WM_NAME (UTF-8), else WM_NAME in whatever encoding it was set.
std::optional<std::string> windowTitle(XDisplay& dpy, Window w) {
  {
    Property p;
    unsigned long after = 0;
    int status = XGetWindowProperty(dpy, w, xAtom(dpy, "_NET_WM_NAME"), 0, 1 << 16, False,
                                    xAtom(dpy, "UTF8_STRING"), &p.type, &p.format, &p.count, &after, &p.data);
    if (status == Success && p.data && p.type == xAtom(dpy, "UTF8_STRING") && p.format == 8)
      return std::string(reinterpret_cast<const char*>(p.data), p.count);
  }
  XTextProperty prop{};
  std::optional<std::string> title;
  if (XGetWMName(dpy, w, &prop) && prop.value && prop.format == 8) {
    if (prop.encoding == XA_STRING) {
      title = latin1ToUTF8(prop.value, prop.nitems);
    } else if (prop.encoding == xAtom(dpy, "UTF8_STRING")) {
      title = std::string(reinterpret_cast<const char*>(prop.value), prop.nitems);
    } else {
      char** list = nullptr;
      int n = 0;
      if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &n) >= Success && list) {
        if (n > 0 && list[0]) title = list[0];
        XFreeStringList(list);
      }
    }
  }
  if (prop.value) XFree(prop.value);
  dpy.takeError();
  return title;
}

bool viewable(XDisplay& dpy, Window w) {
  XWindowAttributes attrs;
  bool ok = XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable;
  return dpy.takeError() == 0 && ok;
}

// Front-most first. A window manager's list holds the windows it manages,
// minimised ones included; without one, only mapped windows show.
std::vector<Window> candidates(XDisplay& dpy) {
  if (haveEWMH(dpy)) {
    if (auto list = windowList(dpy, dpy.root(), "_NET_CLIENT_LIST_STACKING")) {
      std::reverse(list->begin(), list->end());
      return *list;
    }
  }
  Window rootRet, parent;
  Window* children = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, dpy.root(), &rootRet, &parent, &children, &n) && children) {
    for (unsigned i = n; i-- > 0;)
      if (viewable(dpy, children[i])) out.push_back(children[i]);
    XFree(children);
  }
  dpy.takeError();
  return out;
}
}  // namespace

std::vector<DesktopWindow> listDesktopWindows() {
  std::vector<DesktopWindow> out;
  XDisplay dpy;
  if (!dpy.valid()) return out;
  for (Window w : candidates(dpy)) {
    auto title = windowTitle(dpy, w);
    if (!title) continue;
    std::string cut = cutToUTF16Units(*title, kTitleUnits);
    if (trimSpace(cut).empty()) continue;
    out.push_back({static_cast<uint64_t>(w), std::move(cut)});
  }
  return out;
}

void focusWindow(uint64_t hwnd) {
  if (hwnd == 0 || hwnd > 0xFFFFFFFFu) return;  // X window ids have 29 bits
  XDisplay dpy;
  if (!dpy.valid()) return;
  const Window w = static_cast<Window>(hwnd);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, w, &attrs) || dpy.takeError()) return;

  if (haveEWMH(dpy)) {
    // Source 2 (a pager) asks the window manager to obey rather than weigh
    // the request against focus-stealing rules; it also restores a
    // minimised window.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = xAtom(dpy, "_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, dpy.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  } else {
    XRaiseWindow(dpy, w);
    if (attrs.map_state == IsViewable) XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  }
  dpy.syncFailed();
}

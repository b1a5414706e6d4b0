// A test X client: one window, painted with known colours, that reports on
// standard output (one line each) what reaches it.
//
//   x_probe [--title T] [--geometry x,y,w,h] [--override] [--bg RRGGBB]
//           [--paint x,y,w,h,RRGGBB]... [--focus] [--iconic] [--unmapped]
//
// Lines: "ready 0x<window>" once painted and mapped (or set up, if unmapped),
// "press <button> <x_root> <y_root>", "release <button> <x_root> <y_root>",
// "keydown 0x<keysym>", "keyup 0x<keysym>". The keysym is looked up when the
// event is read, as any client would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
struct Rect {
  int x, y, w, h;
  unsigned long rgb;
};

// Splits 0xRRGGBB into three 8-bit channels and multiplies each by 257 to fill X's 16-bit range,
// so 0xFF becomes 0xFFFF and 0x80 becomes 0x8080. It returns the pixel value that XAllocColor
// stores for the default colormap.
unsigned long pixelFor(Display* dpy, unsigned long rgb) {
  XColor c{};
  c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  XAllocColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c);
  return c.pixel;
}
}  // namespace

int main(int argc, char** argv) {
  // Line buffering sends each report line to a reading pipe as soon as it is printed, so the test
  // does not wait for a full buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* title = nullptr;
  int gx = 0, gy = 0, gw = 100, gh = 100;
  bool override = false, focus = false, iconic = false, unmapped = false;
  unsigned long bg = 0x000000;
  std::vector<Rect> paints;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the current one. If there is none, the program exits with status 2;
    // argv[0] is there only to give the expression a type.
    auto next = [&] { return i + 1 < argc ? argv[++i] : (std::exit(2), argv[0]); };
    if (a == "--title") title = next();
    else if (a == "--geometry") std::sscanf(next(), "%d,%d,%d,%d", &gx, &gy, &gw, &gh);
    else if (a == "--override") override = true;
    else if (a == "--bg") bg = std::strtoul(next(), nullptr, 16);
    else if (a == "--paint") {
      Rect r{};
      // The colour is read as hex, so "10,10,20,20,ff0000" paints red. Fields the text does not
      // supply stay zero from Rect{}.
      std::sscanf(next(), "%d,%d,%d,%d,%lx", &r.x, &r.y, &r.w, &r.h, &r.rgb);
      paints.push_back(r);
    } else if (a == "--focus") focus = true;
    else if (a == "--iconic") iconic = true;
    else if (a == "--unmapped") unmapped = true;
    else return 2;
  }

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 3;
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = override;
  attrs.background_pixel = pixelFor(dpy, bg);
  // Exposures drive painting and the ready line, and key and button masks drive the reports.
  attrs.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                     ButtonReleaseMask;
  Window w = XCreateWindow(dpy, RootWindow(dpy, screen), gx, gy, gw, gh, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  // Marking the geometry as user-specified asks the window manager to keep the requested position
  // and size.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = gx, hints.y = gy, hints.width = gw, hints.height = gh;
  XSetWMNormalHints(dpy, w, &hints);
  if (title) {
    // The title is set twice, as UTF-8 _NET_WM_NAME and as the plain WM_NAME, so clients that read
    // either one find it.
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title), std::strlen(title));
    XStoreName(dpy, w, title);
  }
  // An unmapped window gets no Expose, so ready is reported here. XSync makes sure the window
  // exists on the server first.
  if (unmapped) {
    XSync(dpy, False);
    std::printf("ready 0x%lx\n", w);
  } else {
    XMapWindow(dpy, w);
  }

  GC gc = XCreateGC(dpy, w, 0, nullptr);
  // Starting as true for unmapped windows keeps the Expose branch from printing a second ready
  // line.
  bool ready = unmapped;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    switch (ev.type) {
      case Expose:
        // Only the last Expose of a batch (count 0) paints, so the rectangles are drawn once per
        // exposure series.
        if (ev.xexpose.count != 0) break;
        for (const Rect& r : paints) {
          XSetForeground(dpy, gc, pixelFor(dpy, r.rgb));
          XFillRectangle(dpy, w, gc, r.x, r.y, r.w, r.h);
        }
        // Focus and iconify run only on the first paint. XSync flushes them before "ready", so a
        // reader sees them already requested.
        if (!ready) {
          if (focus) XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
          if (iconic) XIconifyWindow(dpy, w, screen);
          XSync(dpy, False);
          ready = true;
          std::printf("ready 0x%lx\n", w);
        }
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        break;
      case ButtonPress:
      case ButtonRelease:
        std::printf("%s %u %d %d\n", ev.type == ButtonPress ? "press" : "release", ev.xbutton.button,
                    ev.xbutton.x_root, ev.xbutton.y_root);
        break;
      case KeyPress:
      case KeyRelease: {
        char buf[16];
        KeySym sym = NoSymbol;
        // The keysym depends on the current modifiers; the text written to buf is ignored.
        XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
        std::printf("%s 0x%lx\n", ev.type == KeyPress ? "keydown" : "keyup", sym);
        break;
      }
      default:
        break;
    }
  }
}

#include "desktop/x_display_x11.h"

#include <mutex>

namespace {
// The connections open on this thread, innermost first; errors are delivered
// on the thread that waits for the reply, which is always the owner.
thread_local XDisplay* t_open = nullptr;

std::mutex g_handlersMu;
XErrorHandler g_prevError = nullptr;
XIOErrorHandler g_prevIOError = nullptr;

XDisplay* ours(Display* dpy);

int onError(Display* dpy, XErrorEvent* ev) {
  if (XDisplay* d = ours(dpy)) {
    d->noteError(ev->error_code);
    return 0;
  }
  XErrorHandler prev;
  {
    std::lock_guard lock(g_handlersMu);
    prev = g_prevError;
  }
  return prev ? prev(dpy, ev) : 0;
}

int onIOError(Display* dpy) {
  if (XDisplay* d = ours(dpy)) {
    d->noteDead();
    return 0;
  }
  XIOErrorHandler prev;
  {
    std::lock_guard lock(g_handlersMu);
    prev = g_prevIOError;
  }
  return prev ? prev(dpy) : 0;
}

// Returning from here keeps the process alive; Xlib then closes the socket
// and every later request on this connection fails at once.
void onIOErrorExit(Display*, void* self) { static_cast<XDisplay*>(self)->noteDead(); }

// Installed on every open, because a toolkit loaded later may have replaced
// ours; whatever it installed becomes the handler we pass foreign errors to.
void installHandlers() {
  std::lock_guard lock(g_handlersMu);
  XErrorHandler e = XSetErrorHandler(onError);
  if (e != onError) g_prevError = e;
  XIOErrorHandler io = XSetIOErrorHandler(onIOError);
  if (io != onIOError) g_prevIOError = io;
}
}  // namespace

namespace {
XDisplay* ours(Display* dpy) {
  for (XDisplay* d = t_open; d; d = d->outer())
    if (d->get() == dpy) return d;
  return nullptr;
}
}  // namespace

XDisplay::XDisplay() {
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  installHandlers();
  m_dpy = XOpenDisplay(nullptr);
  if (!m_dpy) return;
  XSetIOErrorExitHandler(m_dpy, onIOErrorExit, this);
  m_outer = t_open;
  t_open = this;
}

XDisplay::~XDisplay() {
  if (!m_dpy) return;
  XCloseDisplay(m_dpy);  // may still report errors of requests in flight
  t_open = m_outer;
}

bool XDisplay::syncFailed() {
  if (!m_dpy || m_dead) return true;
  XSync(m_dpy, False);
  return takeError() != 0 || m_dead;
}

int XDisplay::takeError() {
  int e = m_error;
  m_error = 0;
  return e;
}

Atom xAtom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

#pragma once
// One connection to the X server, owned by one call on one thread.
//
// Every desktop call opens its own connection and closes it before it
// returns, so concurrent routes and agent tools share no Xlib state. X errors
// on our connections are recorded here instead of ending the process, and a
// server that goes away mid-call marks the connection dead instead of calling
// exit(): both handlers are installed process-wide and hand errors on other
// connections (the window module's) to whichever handler was there before.
#include <X11/Xlib.h>

class XDisplay {
 public:
  //! Connects to $DISPLAY; `valid()` is false when there is no display or the
  //! server refuses us.
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool valid() const { return m_dpy != nullptr && !m_dead; }
  Display* get() const { return m_dpy; }
  operator Display*() const { return m_dpy; }
  Window root() const { return DefaultRootWindow(m_dpy); }

  //! Waits until the server has handled every request so far and reports
  //! whether any of them failed since the last check (or the server went away).
  bool syncFailed();
  //! The error code of the last failed request since the last check (0: none).
  int takeError();

  // Called by the process-wide handlers.
  void noteError(int code) { m_error = code; }
  void noteDead() { m_dead = true; }
  XDisplay* outer() const { return m_outer; }

 private:
  Display* m_dpy = nullptr;
  XDisplay* m_outer = nullptr;  // a connection the same thread opened earlier
  int m_error = 0;
  bool m_dead = false;
};

//! The atom of a name (created if needed).
Atom xAtom(Display* dpy, const char* name);

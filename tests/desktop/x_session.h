#pragma once
// Test support for the desktop tests: a private Xvfb (optionally with
// openbox), and x_probe windows whose reports can be awaited line by line.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace xtest {

using Clock = std::chrono::steady_clock;
// Generous: the machine may be busy building while these run.
inline constexpr std::chrono::seconds kWait{20};

//! Reads lines from a child's standard output.
class LineReader {
 public:
  explicit LineReader(int fd) : m_fd(fd) {}
  //! The next line, or nothing when the deadline passes or the pipe closes.
  std::optional<std::string> next(Clock::time_point deadline) {
    for (;;) {
      if (auto nl = m_buf.find('\n'); nl != std::string::npos) {
        std::string line = m_buf.substr(0, nl);
        m_buf.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(m_fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      m_buf.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int m_fd;
  std::string m_buf;
};

//! Polls a condition until it holds or the wait runs out.
inline bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = kWait) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

enum class WM { Bare, Openbox };
inline const char* wmName(WM wm) { return wm == WM::Openbox ? "openbox" : "bare"; }

//! An Xvfb on a free display number, stopped with this object; with openbox
//! running on it when asked, started and ready (its EWMH check window set).
class XSession {
 public:
  XSession(int width, int height, WM wm = WM::Bare, std::vector<std::string> extra = {}) {
    SpawnOptions o;
    o.argv = {"Xvfb", "-displayfd", "1", "-screen", "0",
              std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.out = SpawnOptions::Output::Pipe;
    auto p = ChildProcess::spawn(o);
    if (!p) throw std::runtime_error(p.error());
    m_xvfb = std::move(*p);
    LineReader r(static_cast<int>(m_xvfb.stdoutPipe().native()));
    auto num = r.next(Clock::now() + kWait);
    if (!num) throw std::runtime_error("Xvfb did not report its display");
    m_display = ":" + *num;
    m_dpy = XOpenDisplay(m_display.c_str());
    if (!m_dpy) throw std::runtime_error("cannot open " + m_display);
    if (wm == WM::Openbox) {
      SpawnOptions ob;
      ob.argv = {"openbox", "--sm-disable"};
      ob.envAdd = {"DISPLAY=" + m_display};
      auto q = ChildProcess::spawn(ob);
      if (!q) throw std::runtime_error(q.error());
      m_wm = std::move(*q);
      // Openbox names its check window before it publishes its client list;
      // until both are there, a lister may still see a half-started manager.
      if (!eventually([&] {
            auto check = windowProperty(root(), "_NET_SUPPORTING_WM_CHECK");
            return check.size() == 1 && windowProperty(check[0], "_NET_SUPPORTING_WM_CHECK") == check &&
                   hasProperty(root(), "_NET_CLIENT_LIST_STACKING");
          }))
        throw std::runtime_error("openbox did not start");
    }
  }
  ~XSession() {
    if (m_dpy) XCloseDisplay(m_dpy);
  }
  XSession(const XSession&) = delete;

  const std::string& display() const { return m_display; }
  std::string envVar() const { return "DISPLAY=" + m_display; }
  Display* dpy() const { return m_dpy; }
  Window root() const { return DefaultRootWindow(m_dpy); }
  //! Stops the X server (this object's own connection is closed first).
  void stopServer() {
    XCloseDisplay(m_dpy);
    m_dpy = nullptr;
    m_xvfb.kill();
    m_xvfb.wait();
  }

  //! A window-list property (format 32) of a window, empty when absent.
  bool hasProperty(Window w, const char* name) const {
    Atom type = None;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(m_dpy, w, XInternAtom(m_dpy, name, False), 0, 0, False, AnyPropertyType, &type, &format, &n,
                       &after, &data);
    if (data) XFree(data);
    return type != None;
  }
  std::vector<Window> windowProperty(Window w, const char* name) const {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<Window> out;
    if (XGetWindowProperty(m_dpy, w, XInternAtom(m_dpy, name, False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &n, &after, &data) == Success &&
        data && format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      out.assign(items, items + n);
    }
    if (data) XFree(data);
    return out;
  }

  //! The whole keyboard map, to see that typing leaves it as it was.
  std::vector<KeySym> keymap() const {
    int minCode, maxCode, per;
    XDisplayKeycodes(m_dpy, &minCode, &maxCode);
    KeySym* syms = XGetKeyboardMapping(m_dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per);
    std::vector<KeySym> out(syms, syms + static_cast<size_t>(maxCode - minCode + 1) * per);
    XFree(syms);
    return out;
  }

 private:
  ChildProcess m_xvfb;
  ChildProcess m_wm;
  std::string m_display;
  Display* m_dpy = nullptr;
};

//! One x_probe window on a session.
class Probe {
 public:
  Probe(const XSession& x, std::vector<std::string> args) {
    SpawnOptions o;
    o.argv = {std::string(TOVEL_BUILD_DIR) + "/fakes/x_probe"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.envAdd = {x.envVar()};
    o.out = SpawnOptions::Output::Pipe;
    auto p = ChildProcess::spawn(o);
    if (!p) throw std::runtime_error(p.error());
    m_proc = std::move(*p);
    m_reader.emplace(static_cast<int>(m_proc.stdoutPipe().native()));
    auto line = m_reader->next(Clock::now() + kWait);
    if (!line || line->rfind("ready 0x", 0) != 0) throw std::runtime_error("x_probe did not get ready");
    m_window = std::stoul(line->substr(8), nullptr, 16);
  }
  Window window() const { return m_window; }

  //! The next `n` reported lines (fewer if the wait runs out).
  std::vector<std::string> lines(size_t n) {
    std::vector<std::string> out;
    auto deadline = Clock::now() + kWait;
    while (out.size() < n) {
      auto l = m_reader->next(deadline);
      if (!l) break;
      out.push_back(*l);
    }
    return out;
  }
  //! Lines reported within a short while, for "nothing more arrived".
  std::vector<std::string> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    std::vector<std::string> out;
    while (auto l = m_reader->next(Clock::now() + quiet)) out.push_back(*l);
    return out;
  }

 private:
  ChildProcess m_proc;
  std::optional<LineReader> m_reader;
  Window m_window = 0;
};

}  // namespace xtest

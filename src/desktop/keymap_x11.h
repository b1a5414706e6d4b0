#pragma once
// Keycodes borrowed for one call, so any character or key can be pressed
// whether or not the keyboard map has it.
//
// A borrowed keycode is one with no symbols (else the highest keycode) given
// the wanted keysym on both levels, so Shift does not change it. Clients read
// the keysym of a key event from their copy of the keyboard map when they
// handle the event, which may be a while after we press it, so a keycode keeps
// its symbol for the rest of the call, is lent again only after a settle
// time, and every borrowed keycode gets its old symbols back when this object
// ends, after that same settle time. One call at a time may borrow: the map is
// shared by every client of the server.
#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "desktop/x_display_x11.h"

class KeymapScratch {
 public:
  explicit KeymapScratch(XDisplay& dpy) : m_dpy(dpy) {}
  ~KeymapScratch();
  KeymapScratch(const KeymapScratch&) = delete;
  KeymapScratch& operator=(const KeymapScratch&) = delete;

  //! A keycode that gives `sym` now (0 when the map cannot be read).
  KeyCode borrow(KeySym sym);
  //! How many different keysyms can be lent at once.
  size_t capacity();
  //! Lends keycodes for all of `syms` (at most `capacity()` different ones)
  //! before any of them is pressed: a client that is reading the map while
  //! it changes may keep an old copy, so the map must not change under
  //! presses that clients are still reading.
  void lendAll(const std::vector<KeySym>& syms);
  //! Notes that the keycode was just pressed.
  void used(KeyCode code);

 private:
  struct Slot {
    KeyCode code;
    std::vector<KeySym> original;
    KeySym current = NoSymbol;
    std::chrono::steady_clock::time_point lastUse{};
    bool changed = false;
  };
  bool load();
  void assign(size_t slot, KeySym sym);

  XDisplay& m_dpy;
  std::unique_lock<std::mutex> m_lock;
  bool m_loaded = false;
  int m_perCode = 0;
  std::vector<Slot> m_slots;
  size_t m_next = 0;
  std::map<KeySym, size_t> m_bySym;
};

//! How long clients are given to read a key event before the symbol of its
//! keycode changes.
inline constexpr std::chrono::milliseconds kKeymapSettle{150};

#include "desktop/keymap_x11.h"

#include <algorithm>
#include <thread>

namespace {
std::mutex g_keymapMu;
}

bool KeymapScratch::load() {
  if (m_loaded) return !m_slots.empty();
  m_loaded = true;
  m_lock = std::unique_lock(g_keymapMu);
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(m_dpy, &minCode, &maxCode);
  const int count = maxCode - minCode + 1;
  if (count <= 0) return false;
  KeySym* syms = XGetKeyboardMapping(m_dpy, static_cast<KeyCode>(minCode), count, &m_perCode);
  if (!syms) return false;
  for (int i = 0; i < count; ++i) {
    const KeySym* row = syms + static_cast<size_t>(i) * m_perCode;
    bool empty = true;
    for (int j = 0; j < m_perCode; ++j) empty = empty && row[j] == NoSymbol;
    if (empty) m_slots.push_back({static_cast<KeyCode>(minCode + i), std::vector<KeySym>(row, row + m_perCode)});
  }
  if (m_slots.empty()) {
    // A full map: lend the last keycode, which no keyboard has a key for.
    const KeySym* row = syms + static_cast<size_t>(count - 1) * m_perCode;
    m_slots.push_back({static_cast<KeyCode>(maxCode), std::vector<KeySym>(row, row + m_perCode)});
  }
  XFree(syms);
  return true;
}

KeyCode KeymapScratch::borrow(KeySym sym) {
  if (!load()) return 0;
  if (auto it = m_bySym.find(sym); it != m_bySym.end()) return m_slots[it->second].code;

  const size_t i = m_next++ % m_slots.size();
  std::this_thread::sleep_until(m_slots[i].lastUse + kKeymapSettle);
  assign(i, sym);
  return m_slots[i].code;
}

void KeymapScratch::assign(size_t i, KeySym sym) {
  Slot& slot = m_slots[i];
  if (slot.current != NoSymbol) m_bySym.erase(slot.current);
  KeySym both[2] = {sym, sym};
  XChangeKeyboardMapping(m_dpy, slot.code, 2, both, 1);
  slot.current = sym;
  slot.changed = true;
  m_bySym[sym] = i;
}

size_t KeymapScratch::capacity() { return load() ? m_slots.size() : 0; }

void KeymapScratch::lendAll(const std::vector<KeySym>& syms) {
  if (!load()) return;
  std::vector<bool> keep(m_slots.size(), false);
  std::vector<KeySym> missing;
  for (KeySym s : syms) {
    if (auto it = m_bySym.find(s); it != m_bySym.end()) keep[it->second] = true;
    else if (std::find(missing.begin(), missing.end(), s) == missing.end()) missing.push_back(s);
  }
  if (missing.empty()) return;
  // Every press so far gets its settle time before any keycode changes.
  std::chrono::steady_clock::time_point lastUse{};
  for (const Slot& s : m_slots) lastUse = std::max(lastUse, s.lastUse);
  std::this_thread::sleep_until(lastUse + kKeymapSettle);
  size_t slot = 0;
  for (KeySym s : missing) {
    while (slot < m_slots.size() && keep[slot]) ++slot;
    if (slot == m_slots.size()) break;
    assign(slot++, s);
  }
  XFlush(m_dpy);
}

void KeymapScratch::used(KeyCode code) {
  for (Slot& s : m_slots)
    if (s.code == code) s.lastUse = std::chrono::steady_clock::now();
}

KeymapScratch::~KeymapScratch() {
  bool any = false;
  for (const Slot& s : m_slots) any = any || s.changed;
  if (!any || !m_dpy.valid()) return;
  XFlush(m_dpy);
  std::this_thread::sleep_for(kKeymapSettle);
  for (Slot& s : m_slots) {
    if (!s.changed) continue;
    XChangeKeyboardMapping(m_dpy, s.code, m_perCode, s.original.data(), 1);
  }
  m_dpy.syncFailed();
}

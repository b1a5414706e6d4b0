#pragma once
// Desktop control: capture of the primary screen and synthesised input, the
// same whatever the platform (the X11 implementation lives in *_x11.cpp).
// Thread-safe: routes and agent tools call these concurrently.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

struct DesktopWindow {
  uint64_t HWND = 0;
  std::string Title;
};

//! PNG bytes (8-bit RGB) of the primary display; "invalid screen dimensions"
//! when there is no usable display.
[[nodiscard]] std::expected<std::string, std::string> captureScreenPNG();

//! Moves the pointer to (x, y) and clicks; "right" (any case) is the right
//! button, anything else the left; `doubleClick` clicks twice. Never fails.
std::expected<void, std::string> mouseClickAt(int x, int y, const std::string& button, bool doubleClick);

//! Types the text as Unicode characters. Never fails.
std::expected<void, std::string> keyboardTypeText(const std::string& text);

//! The virtual-key code of a key name (0 when there is none).
uint16_t vkCodeForName(const std::string& name);

//! Presses the named keys in order and releases them in reverse; the only
//! error is "no valid keys specified".
std::expected<void, std::string> keyboardPressHotkey(const std::vector<std::string>& names);

//! Visible windows with a non-blank title, front-most first.
std::vector<DesktopWindow> listDesktopWindows();

//! Brings the window to the front. Never fails.
void focusWindow(uint64_t hwnd);

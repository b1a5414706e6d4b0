#pragma once
// The desktop window that shows the page.
#include <functional>
#include <string>

//! Shows the page in the native window (main thread only) and returns after
//! the user closed it and `onClose` ran. When the window host cannot be used,
//! falls back to a browser in app mode, then to the default browser, in
//! which case it never returns.
void launchDesktopWindow(const std::string& url, const std::string& dataDir, const std::function<void()>& onClose);

//! Opens the page without the native window; returns when a browser it
//! started has exited with status 0, and never when it had to hand the page
//! to the default browser.
void launchFallbackAppWindow(const std::string& url, const std::string& dataDir);

//! Entry point of the window module (tovel-window.so), loaded at run time so
//! that the executable starts on machines without GTK. Returns 0 after the
//! window was shown and closed, non-zero when no window could be created.
extern "C" using TovelWindowRunFn = int(const char* url, const char* dataDir);
inline constexpr const char* kWindowModuleSymbol = "tovel_window_run";

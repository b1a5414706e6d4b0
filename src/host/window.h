#pragma once
// The desktop window that shows the page.
#include <functional>
#include <string>

class OwnedThreads;

//! Shows the page in the native window (main thread only); returns true
//! after the user closed it and `onClose` ran. When the window host cannot be
//! used, falls back to a browser in app mode. Returns false, without running
//! `onClose`, when no window of ours could be shown: the page was handed to
//! the default browser (if an opener could be started) and the caller keeps
//! serving until it is ended from outside. A browser opener that is still
//! running is waited for on a thread of `helpers`.
[[nodiscard]] bool launchDesktopWindow(const std::string& url, const std::string& dataDir,
                                       const std::function<void()>& onClose, OwnedThreads& helpers);

//! Opens the page without the native window; returns true when a browser it
//! started has exited with status 0, false after handing the page to the
//! default browser's opener (or failing to start one), which is waited for on
//! a thread of `helpers`.
[[nodiscard]] bool launchFallbackAppWindow(const std::string& url, const std::string& dataDir,
                                           OwnedThreads& helpers);

//! Entry point of the window module (tovel-window.so), loaded at run time so
//! that the executable starts on machines without GTK. Returns 0 after the
//! window was shown and closed, non-zero when no window could be created.
extern "C" using TovelWindowRunFn = int(const char* url, const char* dataDir);
inline constexpr const char* kWindowModuleSymbol = "tovel_window_run";

#pragma once
// The native window with the WebView2 runtime embedded.
#include <string>

//! Opens the page in a WebView2 window and runs its message loop until the
//! user closes it (main thread only; the thread must be free to become a
//! single-threaded COM apartment). Returns false, with nothing left on
//! screen, when the runtime cannot be found or refuses to start: the caller
//! then falls back to a browser.
[[nodiscard]] bool runWebView2Window(const std::string& url, const std::string& dataDir);

// The desktop window on Windows: the WebView2 window when the runtime is
// installed, else Edge or Chrome in app mode, else the default browser.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "host/webview2_host_win32.h"
#include "host/window.h"
#include "platform/child_process.h"
#include "platform/log.h"
#include "platform/wide_win32.h"

namespace {

std::string below(const std::string& root, const char* relative) {
  return root.empty() ? std::string(relative) : root + "\\" + relative;
}

bool exists(const std::string& path) { return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool launchDesktopWindow(const std::string& url, const std::string& dataDir, const std::function<void()>& onClose,
                         OwnedThreads& helpers) {
  if (runWebView2Window(url, dataDir)) {
    onClose();
    return true;
  }
  logLine("WebView2 runtime unavailable, launching Microsoft Edge app mode fallback…");
  if (!launchFallbackAppWindow(url, dataDir, helpers)) return false;
  onClose();
  return true;
}

// The shell hands the address over before it returns, so no opener is left
// for `helpers` to wait for.
bool launchFallbackAppWindow(const std::string& url, const std::string& dataDir, OwnedThreads&) {
  const std::string candidates[] = {
      below(environmentValue("ProgramFiles(x86)"), "Microsoft\\Edge\\Application\\msedge.exe"),
      below(environmentValue("ProgramFiles"), "Microsoft\\Edge\\Application\\msedge.exe"),
      below(environmentValue("LocalAppData"), "Google\\Chrome\\Application\\chrome.exe"),
  };
  for (const std::string& browser : candidates) {
    if (!exists(browser)) continue;
    SpawnOptions opts;
    opts.argv = {browser, "--app=" + url, "--window-size=1440,900", "--user-data-dir=" + dataDir + "\\edge-profile"};
    opts.out = SpawnOptions::Output::Inherit;
    opts.err = SpawnOptions::Output::Inherit;
    auto child = ChildProcess::spawn(opts);
    if (!child) continue;
    if (auto status = child->wait(); status.exited && status.code == 0) return true;
  }
  // The default browser, asked by the shell from our own process: a
  // `cmd /c start` child would sit in a kill-on-close job and could die
  // before it hands the address on.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ::ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return false;
}

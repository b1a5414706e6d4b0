/*
 * Finds and runs a native window for the local page on Linux-like systems, falling back to a
 * browser in app mode and finally to xdg-open. launchDesktopWindow tries the shared window module
 * only when DISPLAY or WAYLAND_DISPLAY is non-empty. loadWindowModule resolves the executable
 * through /proc/self/exe and returns the run function from the first candidate that loads and
 * exports it. Both success paths call onClose before returning true.
 */
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "host/window.h"
#include "platform/child_process.h"
#include "platform/log.h"
#include "platform/look_path.h"
#include "platform/owned_threads.h"
#include "platform/paths.h"

namespace {

// The window module sits beside the executable in the build tree, and in
// <libdir>/tovel/ once installed, where <libdir> is lib/, lib64/ or a
// multiarch folder such as lib/x86_64-linux-gnu/ depending on the prefix.
std::vector<std::string> windowModuleCandidates(const std::string& exeDir) {
  // Order matters because the first loadable candidate wins. For an executable in /usr/bin this
  // yields /usr/bin/tovel-window.so, then /usr/lib/tovel/tovel-window.so, then
  // /usr/lib/<dir>/tovel/tovel-window.so for each entry whose name contains "-linux-", then the
  // same paths under /usr/lib64.
  std::vector<std::string> out = {joinPath(exeDir, "tovel-window.so")};
  const std::string prefix = dirName(exeDir);
  for (const char* lib : {"lib", "lib64"}) {
    const std::string libDir = joinPath(prefix, lib);
    out.push_back(joinPath(libDir, "tovel/tovel-window.so"));
    std::error_code ec;
    // The error_code overload turns a missing or unreadable lib folder into an empty loop instead
    // of an exception; entries come in unspecified order.
    for (const auto& e : std::filesystem::directory_iterator(libDir, ec))
      if (std::string name = e.path().filename().string(); name.find("-linux-") != std::string::npos)
        out.push_back(joinPath(libDir, name + "/tovel/tovel-window.so"));
  }
  return out;
}

TovelWindowRunFn* loadWindowModule() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || exe.empty()) return nullptr;
  std::string dir = dirName(exe);
  for (const std::string& candidate : windowModuleCandidates(dir)) {
    if (!fileExists(candidate)) continue;
    // A candidate that fails to load, or that lacks kWindowModuleSymbol, is skipped and the search
    // goes on.
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) continue;
    if (auto* fn = reinterpret_cast<TovelWindowRunFn*>(::dlsym(handle, kWindowModuleSymbol))) return fn;
  }
  return nullptr;
}

}  // namespace

bool launchDesktopWindow(const std::string& url, const std::string& dataDir, const std::function<void()>& onClose,
                         OwnedThreads& helpers) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool haveDisplay = (display && *display) || (wayland && *wayland);
  if (haveDisplay) {
    // Only a return of 0 from the module counts as success; any other result, or no module at all,
    // drops through to the browser fallback.
    if (auto* run = loadWindowModule(); run && run(url.c_str(), dataDir.c_str()) == 0) {
      onClose();
      return true;
    }
  }
  logLine("WebView2 runtime unavailable, launching Microsoft Edge app mode fallback…");
  // This also returns false when only xdg-open was started, because the fallback reports that case
  // as failure.
  if (!launchFallbackAppWindow(url, dataDir, helpers)) return false;
  onClose();
  return true;
}

bool launchFallbackAppWindow(const std::string& url, const std::string& dataDir, OwnedThreads& helpers) {
  for (const char* browser : {"chromium", "google-chrome", "microsoft-edge"}) {
    std::string path = lookPath(browser);
    if (path.empty()) continue;
    SpawnOptions opts;
    opts.argv = {path, "--app=" + url, "--window-size=1440,900", "--user-data-dir=" + joinPath(dataDir, "edge-profile")};
    opts.out = SpawnOptions::Output::Inherit;
    opts.err = SpawnOptions::Output::Inherit;
    auto child = ChildProcess::spawn(opts);
    if (!child) continue;
    // A browser that exits non-zero or is killed makes the loop try the next name; success needs a
    // clean exit with code 0.
    if (auto status = child->wait(); status.exited && status.code == 0) return true;
  }
  SpawnOptions opts;
  opts.argv = {"xdg-open", url};
  // The child moves into a shared_ptr so the lambda stays copyable, and a helper thread waits on
  // it so it is reaped. False is returned whether or not the opener started.
  if (auto opener = ChildProcess::spawn(opts)) {
    // The opener hands the page over and exits; reap it on the side.
    helpers.start("page-opener", [c = std::make_shared<ChildProcess>(std::move(*opener))] { c->wait(); });
  }
  return false;
}

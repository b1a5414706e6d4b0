// Runs the window module on its own: window_host URL DATADIR. Lets tests show
// a page of their choosing in the real window (the workstation itself only
// ever shows its own page). Exits with the module's result, or 127 when the
// module cannot be loaded.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include <cstdio>
#include <string>

#include "host/window.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_host URL DATADIR\n");
    return 2;
  }
  // The fakes sit in <build>/fakes, the module in <build>.
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 127;
  std::string module(exe, static_cast<size_t>(n));
  module = module.substr(0, module.rfind('/'));
  module = module.substr(0, module.rfind('/')) + "/tovel-window.so";
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "window_host: %s\n", dlerror());
    return 127;
  }
  auto* run = reinterpret_cast<TovelWindowRunFn*>(dlsym(handle, kWindowModuleSymbol));
  if (!run) return 127;
  return run(argv[1], argv[2]);
}

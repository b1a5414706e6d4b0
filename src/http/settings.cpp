/*
 * Reads each service address from its environment variable, uses the public default when it is
 * unset or empty, and strips trailing slashes so that callers can append paths.
 */
#include "http/settings.h"

#include <cstdlib>

namespace {
std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v && *v ? v : fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

std::string hubBaseURL() { return setting("TOVEL_HUB_URL", "https://huggingface.co"); }
std::string githubAPIBase() { return setting("TOVEL_GITHUB_API", "https://api.github.com"); }
std::string githubBaseURL() { return setting("TOVEL_GITHUB_URL", "https://github.com"); }

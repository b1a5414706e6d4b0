/*
 * Answers a free-space query from the test override when it is a whole decimal number, otherwise
 * from statvfs.
 */
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/disk_space.h"

std::expected<uint64_t, std::string> diskFreeBytes(const std::string& path) {
  if (const char* fake = std::getenv("TOVEL_TEST_FREE_BYTES"); fake && *fake) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(fake, &end, 10);
    // Trailing characters, as in "12k", make the override ignored and the real disk asked.
    if (end && *end == '\0') return static_cast<uint64_t>(n);
  }
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::unexpected("statvfs " + path + ": " + std::strerror(errno));
  // Blocks available to unprivileged users times the fragment size.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

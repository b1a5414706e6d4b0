/*
 * Answers a free-space query from the test override when it parses as a whole decimal number,
 * otherwise from GetDiskFreeSpaceEx on the widened path.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/disk_space.h"
#include "platform/wide_win32.h"

std::expected<uint64_t, std::string> diskFreeBytes(const std::string& path) {
  if (const char* fake = std::getenv("TOVEL_TEST_FREE_BYTES"); fake && *fake) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(fake, &end, 10);
    // Anything after the digits makes the override ignored, and the real query is made instead.
    if (end && *end == '\0') return static_cast<uint64_t>(n);
  }
  // The free space a quota leaves this user, like statvfs's f_bavail.
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(widen(path).c_str(), &available, nullptr, nullptr))
    return std::unexpected("GetDiskFreeSpaceEx " + path + ": " + lastErrorText());
  return static_cast<uint64_t>(available.QuadPart);
}

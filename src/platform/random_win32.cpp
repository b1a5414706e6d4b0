/*
 * Fills the buffer from the system-preferred generator through BCryptGenRandom. Any failing status
 * returns its number as the error.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/random.h"

std::expected<std::string, std::string> osRandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    // Each call asks for at most 2^30 bytes, which fits the ULONG count.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n - got, 1u << 30));
    NTSTATUS st = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + got), chunk,
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(st)) return std::unexpected("BCryptGenRandom: status " + std::to_string(st));
    got += chunk;
  }
  return out;
}

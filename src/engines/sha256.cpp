/*
 * Hashes whole files by reading them in 1 MiB chunks into an incremental Sha256 and then
 * hex-encodes the 32 bytes that the platform implementation's finish produces.
 */
#include "engines/sha256.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

std::string Sha256::hexDigest() {
  unsigned char digest[32];
  finish(digest);
  // Each byte becomes two lower-case digits, high nibble first: 0xA5 gives "a5", so 32 bytes give
  // 64 characters.
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::expected<std::string, std::string> sha256File(const std::string& path) {
  // errno is cleared first so that a failed open which sets no errno reports EIO rather than a
  // stale code.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("open " + path + ": " + std::strerror(errno ? errno : EIO));
  // A folder opens like a file but reads as nothing; it has no digest.
  if (std::error_code ec; std::filesystem::is_directory(path, ec))
    return std::unexpected("read " + path + ": " + std::make_error_code(std::errc::is_a_directory).message());
  Sha256 sum;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last short read still has gcount above zero, so the tail of the file is hashed before
    // the loop ends.
    if (in.gcount() > 0) sum.update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  // Only bad() counts as an error, because eof and fail are the normal state after the last read.
  if (in.bad()) return std::unexpected("read " + path + ": " + std::strerror(EIO));
  return sum.hexDigest();
}

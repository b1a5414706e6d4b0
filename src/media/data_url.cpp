#include "media/data_url.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/base64.h"
#include "platform/paths.h"

namespace {

std::string tempFolder() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

// Creates the file exclusively, so an existing file is never reused.
std::expected<std::pair<std::string, int>, std::string> createTemp(std::string_view pattern) {
  std::string prefix(pattern), suffix;
  if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, star));
    suffix = std::string(pattern.substr(star + 1));
  }
  std::string dir = tempFolder();
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = joinPath(dir, prefix + std::to_string(rng() % 10000000000ULL) + suffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{path, fd};
    if (errno != EEXIST) return std::unexpected("open " + path + ": " + std::strerror(errno));
  }
  return std::unexpected("open " + joinPath(dir, std::string(pattern)) + ": file exists");
}

}  // namespace

std::expected<std::string, std::string> saveDataURLToTemp(std::string_view dataURL, std::string_view pattern) {
  if (dataURL.starts_with("/outputs/")) return std::unexpected("local output path");
  size_t comma = dataURL.find(',');
  if (comma == std::string_view::npos) return std::unexpected("invalid data URL");
  auto bytes = decodeBase64(dataURL.substr(comma + 1));
  if (!bytes) return std::unexpected(bytes.error());

  auto created = createTemp(pattern);
  if (!created) return std::unexpected(created.error());
  auto [path, fd] = *created;
  const char* p = bytes->data();
  size_t left = bytes->size();
  std::string failure;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = "write " + path + ": " + std::strerror(errno);
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && failure.empty()) failure = "close " + path + ": " + std::strerror(errno);
  if (!failure.empty()) {
    // A half-written picture is of no use to anyone; do not leave it behind.
    ::unlink(path.c_str());
    return std::unexpected(failure);
  }
  return path;
}

RemoveOnExit::~RemoveOnExit() {
  if (!m_path.empty()) ::unlink(m_path.c_str());
}

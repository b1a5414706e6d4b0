/*
 * Implements InputFile and statPath over POSIX calls. open uses a non-blocking descriptor so that
 * a FIFO or device cannot stall it. read retries interrupted calls and turns an empty non-blocking
 * source into 0. statPath maps stat or lstat into PathInfo.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"

namespace {
std::string errnoText(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}
}  // namespace

std::expected<InputFile, std::string> InputFile::open(const std::string& path) {
  // O_NONBLOCK also governs later reads, which is why read treats EAGAIN as nothing ready.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errnoText("open", path, errno));
  return InputFile(fd, path);
}

InputFile::InputFile(InputFile&& o) noexcept : m_handle(std::exchange(o.m_handle, -1)), m_path(std::move(o.m_path)) {}

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    m_handle = std::exchange(o.m_handle, -1);
    m_path = std::move(o.m_path);
  }
  return *this;
}

InputFile::~InputFile() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

std::expected<size_t, std::string> InputFile::read(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(m_handle), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    // Here a caller cannot tell end of file from nothing ready yet; both give 0.
    if (errno == EAGAIN) return 0;
    return std::unexpected(errnoText("read", m_path, errno));
  }
}

bool InputFile::seek(uint64_t offset) {
  return ::lseek(static_cast<int>(m_handle), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

PathInfo statPath(const std::string& path, Links links) {
  struct stat st {};
  int r = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  // Any failure, whether the path is missing or not accessible, gives a default PathInfo with
  // exists false.
  if (r != 0) return {};
  return {true, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtime)};
}

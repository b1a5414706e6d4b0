/*
 * Implements FileWriter over POSIX descriptors. open maps each Mode to open flags, and write loops
 * until every byte is out. close, move assignment and destruction release the descriptor, and
 * kClosed in m_handle marks one already released.
 */
#include "platform/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string failure(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

}  // namespace

std::expected<FileWriter, FileWriter::OpenError> FileWriter::open(const std::string& path, Mode mode) {
  // Every mode creates a missing file, and O_CLOEXEC keeps the descriptor out of spawned programs.
  // Non-private files get 0644 less the umask.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  mode_t perm = 0644;
  switch (mode) {
    case Mode::CreateNewPrivate:
      // O_EXCL makes an existing path fail with EEXIST, which is reported as alreadyExists.
      flags |= O_EXCL;
      perm = 0600;
      break;
    case Mode::Truncate: flags |= O_TRUNC; break;
    case Mode::Append: flags |= O_APPEND; break;
  }
  int fd = ::open(path.c_str(), flags, perm);
  if (fd < 0) {
    // errno is saved before failure() builds strings whose calls could change it.
    int err = errno;
    return std::unexpected(OpenError{failure("open", path, err), err == EEXIST});
  }
  return FileWriter(fd, path);
}

FileWriter& FileWriter::operator=(FileWriter&& o) noexcept {
  if (this != &o) {
    if (m_handle != kClosed) ::close(static_cast<int>(m_handle));
    m_handle = std::exchange(o.m_handle, kClosed);
    m_path = std::move(o.m_path);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (m_handle != kClosed) ::close(static_cast<int>(m_handle));
}

std::expected<void, std::string> FileWriter::write(std::string_view bytes) {
  if (m_handle == kClosed) return std::unexpected(failure("write", m_path, EBADF));
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(m_handle), bytes.data(), bytes.size());
    // An interrupted call is repeated. A short write removes only what was written, and the loop
    // sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure("write", m_path, errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, std::string> FileWriter::close() {
  if (m_handle == kClosed) return std::unexpected(failure("close", m_path, EBADF));
  int fd = static_cast<int>(std::exchange(m_handle, kClosed));
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  if (::close(fd) != 0) return std::unexpected(failure("close", m_path, errno));
  return {};
}

/*
 * Implements FileWriter over Windows file handles stored in the integer field. open maps each Mode
 * to an access right and a creation disposition, and write sends the bytes in bounded pieces until
 * all are out. close, move assignment and destruction call CloseHandle, and kClosed marks a handle
 * already released.
 */
#include <windows.h>

#include "platform/file_writer.h"
#include "platform/wide_win32.h"

namespace {

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::string failure(const char* op, const std::string& path, DWORD err) {
  return std::string(op) + " " + path + ": " + windowsErrorText(err);
}

}  // namespace

// Files made here inherit the folder's access list; on Windows the data
// folder below the user's profile is already private to the user.
std::expected<FileWriter, FileWriter::OpenError> FileWriter::open(const std::string& path, Mode mode) {
  DWORD access = GENERIC_WRITE;
  // OPEN_ALWAYS creates a missing file and opens an existing one unchanged. CreateNewPrivate swaps
  // in CREATE_NEW and Truncate swaps in CREATE_ALWAYS. Append keeps OPEN_ALWAYS but asks only for
  // FILE_APPEND_DATA, so each write lands at the end.
  DWORD disposition = OPEN_ALWAYS;
  switch (mode) {
    case Mode::CreateNewPrivate: disposition = CREATE_NEW; break;
    case Mode::Truncate: disposition = CREATE_ALWAYS; break;
    case Mode::Append: access = FILE_APPEND_DATA; break;
  }
  HANDLE h = ::CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    // Either code marks the path as already taken for the caller.
    return std::unexpected(OpenError{failure("open", path, e), e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS});
  }
  return FileWriter(reinterpret_cast<intptr_t>(h), path);
}

FileWriter& FileWriter::operator=(FileWriter&& o) noexcept {
  if (this != &o) {
    if (m_handle != kClosed) ::CloseHandle(handleOf(m_handle));
    m_handle = std::exchange(o.m_handle, kClosed);
    m_path = std::move(o.m_path);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (m_handle != kClosed) ::CloseHandle(handleOf(m_handle));
}

std::expected<void, std::string> FileWriter::write(std::string_view bytes) {
  if (m_handle == kClosed) return std::unexpected(failure("write", m_path, ERROR_INVALID_HANDLE));
  while (!bytes.empty()) {
    DWORD n = 0;
    // Each call writes at most 1 GiB so the count fits a DWORD; a 3 GiB buffer takes three rounds.
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handleOf(m_handle), bytes.data(), want, &n, nullptr))
      return std::unexpected(failure("write", m_path, ::GetLastError()));
    // n may be fewer than asked for; the loop sends what remains.
    bytes.remove_prefix(n);
  }
  return {};
}

std::expected<void, std::string> FileWriter::close() {
  if (m_handle == kClosed) return std::unexpected(failure("close", m_path, ERROR_INVALID_HANDLE));
  // m_handle is marked closed before CloseHandle, so after a failed close the destructor does not
  // close it again.
  HANDLE h = handleOf(std::exchange(m_handle, kClosed));
  if (!::CloseHandle(h)) return std::unexpected(failure("close", m_path, ::GetLastError()));
  return {};
}

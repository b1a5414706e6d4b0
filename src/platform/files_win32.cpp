/*
 * Implements InputFile and statPath over Windows handles. open asks for shared read access. read
 * caps each request to fit a DWORD and maps end of file or a closed pipe to 0. statPath opens a
 * handle with attribute rights only to fill PathInfo, converting the write time from FILETIME to
 * Unix seconds.
 */
#include <windows.h>

#include <utility>

#include "platform/files.h"
#include "platform/wide_win32.h"

namespace {

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::string failure(const char* op, const std::string& path, DWORD err) {
  return std::string(op) + " " + path + ": " + windowsErrorText(err);
}

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
int64_t unixSeconds(const FILETIME& t) {
  uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  // 11,644,473,600 is the number of seconds from 1601 to 1970; for example, ticks of
  // 116,444,736,000,000,000 give 0.
  return static_cast<int64_t>(ticks / 10'000'000ULL) - 11'644'473'600LL;
}

}  // namespace

std::expected<InputFile, std::string> InputFile::open(const std::string& path) {
  // Opening a file on Windows does not wait for a writer, as opening a FIFO
  // can on POSIX; shared access lets others keep writing and renaming it.
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened as well as a file.
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(failure("open", path, ::GetLastError()));
  return InputFile(reinterpret_cast<intptr_t>(h), path);
}

InputFile::InputFile(InputFile&& o) noexcept : m_handle(std::exchange(o.m_handle, -1)), m_path(std::move(o.m_path)) {}

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    if (m_handle != -1) ::CloseHandle(handleOf(m_handle));
    m_handle = std::exchange(o.m_handle, -1);
    m_path = std::move(o.m_path);
  }
  return *this;
}

InputFile::~InputFile() {
  if (m_handle != -1) ::CloseHandle(handleOf(m_handle));
}

std::expected<size_t, std::string> InputFile::read(char* buf, size_t size) {
  DWORD got = 0;
  // At most 1 GiB is asked per call; a larger buffer is filled by the caller's next reads.
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(handleOf(m_handle), buf, want, &got, nullptr)) {
    DWORD e = ::GetLastError();
    // A closed pipe counts as end of input, as POSIX read returning 0 does.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(failure("read", m_path, e));
  }
  return static_cast<size_t>(got);
}

bool InputFile::seek(uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(handleOf(m_handle), to, nullptr, FILE_BEGIN) != 0;
}

PathInfo statPath(const std::string& path, Links links) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows a link to its target; with it, the link
  // itself is described.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::DoNotFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = ::CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  // The handle is already closed here, so neither the failing path nor the successful one keeps it
  // open.
  if (!ok) return {};
  PathInfo out;
  out.exists = true;
  out.isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.mtime = unixSeconds(info.ftLastWriteTime);
  return out;
}

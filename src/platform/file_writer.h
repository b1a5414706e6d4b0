#pragma once
// A file opened for writing, with the system's own error texts
// ("open <path>: <reason>"), behind an OS-neutral face.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

class FileWriter {
 public:
  enum class Mode {
    //! A new file readable by its owner only; an existing one is never
    //! reused (the error then says so through `alreadyExists`).
    CreateNewPrivate,
    //! Created when absent, emptied when present.
    Truncate,
    //! Created when absent; every write goes to its end.
    Append,
  };
  struct OpenError {
    std::string text;  //!< "open <path>: <reason>"
    bool alreadyExists = false;
  };

  [[nodiscard]] static std::expected<FileWriter, OpenError> open(const std::string& path, Mode mode);

  FileWriter(FileWriter&& o) noexcept : m_handle(std::exchange(o.m_handle, kClosed)), m_path(std::move(o.m_path)) {}
  FileWriter& operator=(FileWriter&& o) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  //! Closes a file still open, dropping any close failure: call close() to see it.
  ~FileWriter();

  //! Writes every byte or fails with "write <path>: <reason>".
  [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);
  //! Closes the file; "close <path>: <reason>" when the system reports a
  //! failure (a late write error on some file systems). Once only.
  [[nodiscard]] std::expected<void, std::string> close();

 private:
  static constexpr intptr_t kClosed = -1;
  FileWriter(intptr_t handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
  intptr_t m_handle = kClosed;  //!< the system's handle widened to an integer
  std::string m_path;
};

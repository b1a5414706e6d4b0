#pragma once
// Reading and writing whole files, with the system's own error texts
// ("open <path>: <reason>"), behind an OS-neutral face.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

//! A file opened for reading. Opening never blocks, even on a FIFO or a
//! device that has nothing to give. Move-only; closes on destruction.
class InputFile {
 public:
  //! Error text: "open <path>: <reason>".
  [[nodiscard]] static std::expected<InputFile, std::string> open(const std::string& path);
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&& o) noexcept;
  InputFile(const InputFile&) = delete;
  ~InputFile();

  //! Reads up to `size` bytes: 0 at the end, or when a FIFO or device has
  //! nothing ready. Error text: "read <path>: <reason>".
  std::expected<size_t, std::string> read(char* buf, size_t size);
  //! Moves to `offset` from the start; false when the file cannot seek.
  bool seek(uint64_t offset);

 private:
  InputFile(intptr_t handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
  intptr_t m_handle = -1;
  std::string m_path;
};

//! Replaces the file's content (creating it), checking every write and the
//! close. Error texts: "open <path>: <reason>", "write …", "close …".
[[nodiscard]] std::expected<void, std::string> writeWholeFile(const std::string& path, const std::string& content);

//! What the file system says of a path.
struct PathInfo {
  bool exists = false;
  bool isDir = false;
  bool isLink = false;
  //! The size the system reports (for a folder or a link too, as it gives it).
  uint64_t size = 0;
  //! Modification time, whole seconds since 1970-01-01 UTC.
  int64_t mtime = 0;
};

enum class Links { Follow, DoNotFollow };

//! Looks the path up; `exists` is false when it cannot be (missing, no access).
PathInfo statPath(const std::string& path, Links links = Links::Follow);

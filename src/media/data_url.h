#pragma once
// Pictures sent inside a request body as data URLs, written to temporary files.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

//! Decodes the Base64 part of `dataURL` (after its first comma) into a new
//! file in the temporary folder named by `pattern`, whose single "*" becomes a
//! random part ("init_*.png"). Returns the full path; the caller owns the file.
//! Errors: "local output path" for an "/outputs/…" text (callers resolve
//! those themselves), "invalid data URL" without a comma, the Base64
//! decoder's text, or the file system's text. Nothing is left behind on error.
[[nodiscard]] std::expected<std::string, std::string> saveDataURLToTemp(std::string_view dataURL,
                                                                        std::string_view pattern);

//! Removes a file when it goes out of scope (an empty path does nothing).
//! Moving hands the file on; a moved-to holder's own file goes with the source.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path = {}) : m_path(std::move(path)) {}
  RemoveOnExit(RemoveOnExit&& o) noexcept : m_path(std::exchange(o.m_path, {})) {}
  RemoveOnExit& operator=(RemoveOnExit&& o) noexcept {
    std::swap(m_path, o.m_path);
    return *this;
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit();
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

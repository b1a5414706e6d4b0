#pragma once
// Reading and saving the files the code editor opens.
#include <cstddef>
#include <expected>
#include <string>

//! At most the first `limit` bytes of the file. A pipe or device never makes
//! the caller wait: reading stops at the first moment nothing is ready.
[[nodiscard]] std::expected<std::string, std::string> readFilePrefix(const std::string& path, size_t limit);

//! Creates the parent folders (0755) and writes `content` as the whole file
//! (created 0644, or truncated).
[[nodiscard]] std::expected<void, std::string> writeFileCreatingFolders(const std::string& path,
                                                                        const std::string& content);

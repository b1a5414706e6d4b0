#pragma once
// File-system path helpers with '/' separators.
#include <string>
#include <string_view>

//! Lexical cleaning: no doubled separators, no "." or ".." segments, no
//! trailing separator ("." for an empty relative result).
std::string cleanPath(std::string_view path);

//! Joins the parts with '/' and cleans the result; empty parts are skipped.
std::string joinPath(std::string_view a, std::string_view b);
template <typename... Rest>
std::string joinPath(std::string_view a, std::string_view b, Rest&&... rest) {
  return joinPath(joinPath(a, b), std::forward<Rest>(rest)...);
}

bool isAbsolutePath(std::string_view path);
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
//! The last element of the path.
std::string baseName(std::string_view path);
//! All but the last element ("." when there is none).
std::string dirName(std::string_view path);

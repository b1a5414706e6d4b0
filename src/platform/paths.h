#pragma once
// File-system path helpers. Paths follow the build platform's rules: '/' on
// POSIX; on Windows '\\' (with '/' read as one too), drive letters and
// \\\\server\\share volumes. Each helper also takes the rules explicitly, so
// both kinds are tested everywhere.
#include <string>
#include <string_view>

enum class PathStyle { Posix, Windows };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

std::string cleanPath(PathStyle style, std::string_view path);
std::string joinPath(PathStyle style, std::string_view a, std::string_view b);
bool isAbsolutePath(PathStyle style, std::string_view path);
std::string baseName(PathStyle style, std::string_view path);
std::string dirName(PathStyle style, std::string_view path);

//! Lexical cleaning: no doubled separators, no "." or ".." segments, no
//! trailing separator ("." for an empty relative result).
inline std::string cleanPath(std::string_view path) { return cleanPath(kNativePathStyle, path); }

//! Joins the parts with the separator and cleans the result; empty parts are skipped.
inline std::string joinPath(std::string_view a, std::string_view b) { return joinPath(kNativePathStyle, a, b); }
template <typename... Rest>
std::string joinPath(std::string_view a, std::string_view b, Rest&&... rest) {
  return joinPath(joinPath(a, b), std::forward<Rest>(rest)...);
}

//! Rooted on POSIX; on Windows a drive with a separator ("C:\\") or a share.
inline bool isAbsolutePath(std::string_view path) { return isAbsolutePath(kNativePathStyle, path); }
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
//! The last element of the path.
inline std::string baseName(std::string_view path) { return baseName(kNativePathStyle, path); }
//! All but the last element ("." when there is none).
inline std::string dirName(std::string_view path) { return dirName(kNativePathStyle, path); }

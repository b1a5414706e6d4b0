#pragma once
// SHA-256 of a file, for checking downloaded archives against the digest the
// releases API publishes.
#include <expected>
#include <string>

//! Lower-case hex digest of the file's content.
[[nodiscard]] std::expected<std::string, std::string> sha256File(const std::string& path);

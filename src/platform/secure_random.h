#pragma once
// Secrets from the operating system's random source.
#include <cstddef>
#include <expected>
#include <string>

//! `bytes` random bytes from the OS source, written as lower-case hex (twice
//! as many characters). Fails only when the source cannot be read.
[[nodiscard]] std::expected<std::string, std::string> secureRandomHex(size_t bytes);

#pragma once
// Bytes from the operating system's random source, for secrets.
#include <cstddef>
#include <expected>
#include <string>

//! `n` bytes from the kernel's random source; an error text when it cannot
//! be read (never a weaker fallback).
[[nodiscard]] std::expected<std::string, std::string> osRandomBytes(size_t n);

//! `bytes` random bytes from the OS source, written as lower-case hex (twice
//! as many characters). Fails only when the source cannot be read.
[[nodiscard]] std::expected<std::string, std::string> secureRandomHex(size_t bytes);

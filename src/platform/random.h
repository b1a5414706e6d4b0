#pragma once
// Bytes from the operating system's random source, for secrets.
#include <cstddef>
#include <expected>
#include <string>

//! `n` bytes from the kernel's random source; an error text when it cannot
//! be read (never a weaker fallback).
[[nodiscard]] std::expected<std::string, std::string> osRandomBytes(size_t n);

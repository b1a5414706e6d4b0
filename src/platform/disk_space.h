#pragma once
// Free space on the file system that holds a path.
#include <cstdint>
#include <expected>
#include <string>

//! Bytes an unprivileged writer may still use on the file system of `path`
//! (an existing file or folder). The environment variable
//! TOVEL_TEST_FREE_BYTES, when set to a number, is answered instead: tests
//! use it to stand for a nearly full disk. Thread-safe.
[[nodiscard]] std::expected<uint64_t, std::string> diskFreeBytes(const std::string& path);

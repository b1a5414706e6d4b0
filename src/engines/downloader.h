#pragma once
// Resumable transfer of one file from the network to disk.
//
// The file grows as `<dest>.part` and is renamed to `dest` only when the body
// ended cleanly, so a final name always holds a whole file. A failed transfer
// keeps the partial file; the next call resumes it with a Range request.
// Memory stays bounded whatever the file size: the body goes to disk piece by
// piece as the HTTP client delivers it (at most 128 KiB at a time).
//
// Thread-safe. At most one call writes a given partial file; a second call for
// the same destination while one runs fails at once instead of interleaving.
#include <expected>
#include <functional>
#include <string>

//! Receives (message, percent 0..100): "%.1f / %.1f MB" at most every 180 ms
//! while bytes arrive, then "verified" at 100 when the body ended cleanly.
using DownloadProgress = std::function<void(const std::string& message, double percent)>;

//! Downloads `url` to `dest`, resuming `dest + ".part"` when it exists. The
//! transfer is tied to no request: it runs to its end whoever is listening.
[[nodiscard]] std::expected<void, std::string> downloadWithResume(const std::string& url, const std::string& dest,
                                                                  const DownloadProgress& progress);

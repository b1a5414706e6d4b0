#pragma once
// Resumable transfer of one file from the network to disk.
//
// The file grows as `<dest>.part` and is renamed to `dest` only when the body
// ended cleanly and, where a digest is known, matched it, so a final name
// always holds a whole, verified file. A transfer cut mid-body (reset, stall,
// early close) resumes by itself from the partial file a few times, after a
// short pause, before its error is returned; the progress stream runs on
// across those resumes. An error leaves the partial file for the next call to
// resume, except a digest mismatch, which removes it.
//
// Before a byte is written the free space of the target's file system is
// compared with the bytes still to come, when their number is known.
// Memory stays bounded whatever the file size: the body goes to disk piece by
// piece as the HTTP client delivers it (at most 128 KiB at a time), and the
// few buffers are sized once per download.
//
// Thread-safe. At most one call writes a given partial file; a second call for
// the same destination while one runs fails at once instead of interleaving.
#include <expected>
#include <functional>
#include <string>

#include "platform/cancel.h"

//! Receives (message, percent 0..100): "%.1f / %.1f MB" at most every 180 ms
//! while bytes arrive, then "verified" at 100 when the body ended cleanly.
using DownloadProgress = std::function<void(const std::string& message, double percent)>;

struct DownloadOptions {
  //! The SHA-256 the file must have ("sha256:<hex>" or bare hex), from a
  //! source the caller trusts. Empty: the model hub's X-Linked-Etag is used
  //! when the answer carries a SHA-256 there; without either nothing is hashed.
  std::string sha256;
  //! Ends the transfer and any pause before a resume when it fires. None: the
  //! transfer belongs to no request and runs to its end.
  const CancelToken* cancel = nullptr;
};

//! Downloads `url` to `dest`, resuming `dest + ".part"` when it exists.
[[nodiscard]] std::expected<void, std::string> downloadWithResume(const std::string& url, const std::string& dest,
                                                                  const DownloadProgress& progress,
                                                                  const DownloadOptions& options = {});

#include "engines/downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/http_client.h"
#include "platform/unique_fd.h"

namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(180);
constexpr double kMiB = 1048576.0;

//! Partial files being written right now, so two callers never interleave
//! their bytes in one file.
class PartialClaim {
 public:
  explicit PartialClaim(std::string path) : m_path(std::move(path)) {
    std::lock_guard lock(mu());
    m_owned = busy().insert(m_path).second;
  }
  ~PartialClaim() {
    if (!m_owned) return;
    std::lock_guard lock(mu());
    busy().erase(m_path);
  }
  PartialClaim(const PartialClaim&) = delete;
  bool owned() const { return m_owned; }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::set<std::string>& busy() {
    static std::set<std::string> s;
    return s;
  }
  std::string m_path;
  bool m_owned = false;
};

std::string errnoText(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}

std::expected<void, std::string> moveInto(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected("rename " + from + " " + to + ": " + std::strerror(errno));
  return {};
}

std::string megabytes(int64_t written, int64_t total) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f / %.1f MB", static_cast<double>(written) / kMiB, static_cast<double>(total) / kMiB);
  return buf;
}

}  // namespace

std::expected<void, std::string> downloadWithResume(const std::string& url, const std::string& dest,
                                                    const DownloadProgress& progress) {
  const std::string part = dest + ".part";
  PartialClaim claim(part);
  if (!claim.owned()) return std::unexpected(part + " is already being downloaded");

  int64_t offset = 0;
  if (struct stat st {}; ::stat(part.c_str(), &st) == 0) offset = st.st_size;

  HttpRequest req;
  req.url = url;
  if (offset > 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");

  UniqueFd file;
  long status = 0;
  int64_t written = 0;
  int64_t total = 0;
  std::string failure;  // our own failure inside a callback (open or write)
  auto lastReport = std::chrono::steady_clock::now();

  auto onHead = [&](const HttpResponse& head) {
    status = head.status;
    if (status != 200 && status != 206) return false;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (status == 200 ? O_TRUNC : O_APPEND);
    file.reset(::open(part.c_str(), flags, 0644));
    if (!file.valid()) {
      failure = errnoText("open", part, errno);
      return false;
    }
    written = status == 206 ? offset : 0;
    std::string length = head.header("Content-Length");
    total = length.empty() ? 0 : std::strtoll(length.c_str(), nullptr, 10);
    if (total > 0 && status == 206) total += offset;
    lastReport = std::chrono::steady_clock::now();
    return true;
  };
  auto onData = [&](std::string_view piece) {
    while (!piece.empty()) {
      ssize_t n = ::write(file.get(), piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = errnoText("write", part, errno);
        return false;
      }
      piece.remove_prefix(static_cast<size_t>(n));
      written += n;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - lastReport > kReportInterval) {
      double percent = total > 0 ? static_cast<double>(written) * 100.0 / static_cast<double>(total) : 0.0;
      progress(megabytes(written, total), percent);
      lastReport = now;
    }
    return true;
  };

  auto result = httpStream(req, onHead, onData);
  if (!failure.empty()) return std::unexpected(failure);
  if (!result) return std::unexpected(result.error());
  status = *result;

  if (status == 416) return moveInto(part, dest);
  if (status != 200 && status != 206) return std::unexpected("HTTP " + std::to_string(status) + " downloading " + url);
  if (!file.valid()) {
    // A body-less answer never reached the head callback; the file must
    // still come out as it was sent (empty for a 200).
    onHead(HttpResponse{status, {}, {}});
    if (!failure.empty()) return std::unexpected(failure);
  }
  if (::close(file.release()) != 0) return std::unexpected(errnoText("close", part, errno));
  progress("verified", 100);
  return moveInto(part, dest);
}

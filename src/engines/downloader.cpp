#include "engines/downloader.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "engines/sha256.h"
#include "platform/disk_space.h"
#include "platform/file_writer.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kReportInterval = 180ms;
constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;
constexpr size_t kBufferSize = 128 * 1024;
//! Pauses before the resumes of a cut transfer; their count is the number of
//! resumes tried before the cut reaches the caller.
constexpr std::array<std::chrono::milliseconds, 3> kResumePauses = {500ms, 1500ms, 3000ms};
//! A peer that sends nothing for this long counts as a cut connection, so a
//! stalled hub is resumed instead of waited for without end.
constexpr auto kStallLimit = 60s;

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

std::string megabytes(int64_t written, int64_t total) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f / %.1f MB", static_cast<double>(written) / kMiB, static_cast<double>(total) / kMiB);
  return buf;
}

//! The lower-case hex of a SHA-256 written as an etag (`"hex"`, `W/"hex"`)
//! or a digest (`sha256:hex`); empty for anything else, such as the 40-digit
//! git hash the hub gives for files kept outside large-file storage.
std::string sha256Of(std::string_view v) {
  if (v.rfind("W/", 0) == 0) v.remove_prefix(2);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.rfind("sha256:", 0) == 0) v.remove_prefix(7);
  if (v.size() != 64) return {};
  std::string out(v);
  for (auto& c : out) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

int64_t fileSize(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

//! One file's transfer, across the resumes of a cut connection.
class Download {
 public:
  Download(const std::string& url, const std::string& dest, const DownloadProgress& progress,
           const DownloadOptions& options)
      : m_url(url), m_dest(dest), m_part(dest + ".part"), m_progress(progress), m_options(options),
        m_trusted(sha256Of(options.sha256)) {}

  std::expected<void, std::string> run() {
    for (size_t resumes = 0;; ++resumes) {
      Outcome o = attempt();
      if (o.kind != Outcome::Cut) return o.result;
      if (resumes == kResumePauses.size()) return o.result;
      if (cancelled()) return o.result;
      if (m_options.cancel) {
        if (!m_options.cancel->sleepFor(kResumePauses[resumes])) return o.result;
      } else {
        std::this_thread::sleep_for(kResumePauses[resumes]);
      }
    }
  }

 private:
  struct Outcome {
    enum Kind { Finished, Cut } kind;
    std::expected<void, std::string> result;
  };
  static Outcome finished(std::expected<void, std::string> r) { return {Outcome::Finished, std::move(r)}; }
  static Outcome failed(std::string e) { return {Outcome::Finished, std::unexpected(std::move(e))}; }
  static Outcome cut(std::string e) { return {Outcome::Cut, std::unexpected(std::move(e))}; }

  bool cancelled() const { return m_options.cancel && m_options.cancel->cancelled(); }
  //! The digest the finished file must have; empty when none is known.
  const std::string& wanted() const { return m_trusted.empty() ? m_linkedDigest : m_trusted; }

  Outcome attempt() {
    const int64_t offset = fileSize(m_part);
    HttpRequest req;
    req.url = m_url;
    if (offset > 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    req.stallLimit = kStallLimit;
    req.cancel = m_options.cancel;
    // The hub names the file's digest and size on the redirect that answers
    // the resolve request, not on the storage host's answer it leads to.
    req.onEveryHeader = [this](std::string_view name, std::string_view value) {
      if (m_linkedDigest.empty() && iequals(name, "X-Linked-Etag")) m_linkedDigest = sha256Of(value);
      if (m_linkedSize < 0 && iequals(name, "X-Linked-Size")) {
        char* end = nullptr;
        std::string v(value);
        long long n = std::strtoll(v.c_str(), &end, 10);
        if (end != v.c_str() && *end == '\0' && n >= 0) m_linkedSize = n;
      }
    };

    m_file.reset();
    m_status = 0;
    m_failure.clear();
    auto result = httpStream(
        req, [&](const HttpResponse& head) { return onHead(head, offset); },
        [&](std::string_view piece) { return onData(piece); });
    if (!m_failure.empty()) return failed(m_failure);
    if (!result) return cancelled() ? failed(result.error()) : cut(result.error());

    const long status = m_status = *result;
    if (status == 416) return finished(verifyAndMove());
    if (status != 200 && status != 206) return failed("HTTP " + std::to_string(status) + " downloading " + m_url);
    if (!m_file) {
      // A body-less answer never reached the head callback; the file must
      // still come out as it was sent (empty for a 200).
      onHead(HttpResponse{status, {}, {}}, offset);
      if (!m_failure.empty()) return failed(m_failure);
    }
    auto closed = m_file->close();
    m_file.reset();
    if (!closed) return failed(closed.error());
    // Without a declared length an early close looks like a clean end; the
    // size the hub published tells them apart.
    if (m_linkedSize > 0 && m_written < m_linkedSize)
      return cut("transfer of " + m_url + " ended after " + std::to_string(m_written) + " of " +
                 std::to_string(m_linkedSize) + " bytes");
    return finished(verifyAndMove());
  }

  bool onHead(const HttpResponse& head, int64_t offset) {
    m_status = head.status;
    if (m_status != 200 && m_status != 206) return false;
    const int64_t start = m_status == 206 ? offset : 0;
    std::string length = head.header("Content-Length");
    int64_t declared = length.empty() ? 0 : std::strtoll(length.c_str(), nullptr, 10);
    m_total = declared > 0 ? declared + start : declared;
    // Without a declared length the size the hub published still gives the
    // page a percent.
    if (m_total <= 0 && m_linkedSize > 0) m_total = m_linkedSize;
    const int64_t full = m_linkedSize > 0 ? m_linkedSize : m_total;
    if (full > start) {
      // Checked before the partial file is touched: a refused 200 must not
      // truncate what an earlier transfer left.
      auto free = diskFreeBytes(dirName(m_part));
      if (free && static_cast<uint64_t>(full - start) > *free) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "not enough disk space: need %.1f GB, %.1f GB free",
                      static_cast<double>(full - start) / kGiB, static_cast<double>(*free) / kGiB);
        m_failure = buf;
        return false;
      }
    }
    auto file = FileWriter::open(m_part, m_status == 200 ? FileWriter::Mode::Truncate : FileWriter::Mode::Append);
    if (!file) {
      m_failure = file.error().text;
      return false;
    }
    m_file.emplace(std::move(*file));
    m_written = start;
    if (!wanted().empty() && m_hashed != start) {
      if (auto ok = hashExisting(start); !ok) {
        m_failure = ok.error();
        return false;
      }
    }
    if (!m_reportClock) {
      m_lastReport = std::chrono::steady_clock::now();
      m_reportClock = true;
    }
    return true;
  }

  bool onData(std::string_view piece) {
    if (auto ok = m_file->write(piece); !ok) {
      m_failure = ok.error();
      return false;
    }
    if (!wanted().empty()) {
      m_hash.update(piece);
      m_hashed += static_cast<int64_t>(piece.size());
    }
    m_written += static_cast<int64_t>(piece.size());
    auto now = std::chrono::steady_clock::now();
    if (now - m_lastReport > kReportInterval) {
      double percent = m_total > 0 ? static_cast<double>(m_written) * 100.0 / static_cast<double>(m_total) : 0.0;
      m_progress(megabytes(m_written, m_total), percent);
      m_lastReport = now;
    }
    return true;
  }

  //! Feeds the first `n` bytes of the partial file to a fresh digest: a
  //! resumed transfer is checked as a whole, not only its new bytes.
  std::expected<void, std::string> hashExisting(int64_t n) {
    m_hash.reset();
    m_hashed = 0;
    if (n == 0) return {};
    errno = 0;
    std::ifstream in(m_part, std::ios::binary);
    if (!in) return std::unexpected(errnoText("open", m_part, errno ? errno : EIO));
    if (!m_buffer) m_buffer = std::make_unique<char[]>(kBufferSize);
    while (m_hashed < n) {
      auto want = static_cast<std::streamsize>(std::min<int64_t>(n - m_hashed, kBufferSize));
      in.read(m_buffer.get(), want);
      const auto got = in.gcount();
      if (got == 0) return std::unexpected("read " + m_part + ": the file shrank while it was checked");
      m_hash.update(std::string_view(m_buffer.get(), static_cast<size_t>(got)));
      m_hashed += got;
    }
    return {};
  }

  std::expected<void, std::string> verifyAndMove() {
    if (const std::string want = wanted(); !want.empty()) {
      if (int64_t size = fileSize(m_part); m_hashed != size) {
        if (auto ok = hashExisting(size); !ok) return ok;
      }
      std::string got = m_hash.hexDigest();
      m_hashed = -1;
      if (got != want) {
        std::error_code ignored;
        std::filesystem::remove(m_part, ignored);
        return std::unexpected("checksum mismatch for " + baseName(m_dest) + ": expected sha256 " + want +
                               " but the download has " + got + ". The damaged file was removed; download it again.");
      }
    }
    // A 416 means the partial file was already whole: it is promoted
    // without a report, as nothing was transferred.
    if (m_status != 416) m_progress("verified", 100);
    std::error_code ec;
    std::filesystem::rename(m_part, m_dest, ec);
    if (ec) return std::unexpected("rename " + m_part + " " + m_dest + ": " + ec.message());
    return {};
  }

  const std::string& m_url;
  const std::string& m_dest;
  const std::string m_part;
  const DownloadProgress& m_progress;
  const DownloadOptions& m_options;
  const std::string m_trusted;

  // Learnt from the hub; kept across resumes.
  std::string m_linkedDigest;
  int64_t m_linkedSize = -1;

  // The digest of the partial file's first m_hashed bytes (-1: none).
  Sha256 m_hash;
  int64_t m_hashed = -1;
  std::unique_ptr<char[]> m_buffer;  // for reading back a resumed file

  // The current attempt.
  std::optional<FileWriter> m_file;
  long m_status = 0;
  int64_t m_written = 0;
  int64_t m_total = 0;
  std::string m_failure;  // our own failure inside a callback: never resumed

  bool m_reportClock = false;
  std::chrono::steady_clock::time_point m_lastReport;
};

}  // namespace

std::expected<void, std::string> downloadWithResume(const std::string& url, const std::string& dest,
                                                    const DownloadProgress& progress, const DownloadOptions& options) {
  const std::string part = dest + ".part";
  PartialClaim claim(part);
  if (!claim.owned()) return std::unexpected(part + " is already being downloaded");
  return Download(url, dest, progress, options).run();
}

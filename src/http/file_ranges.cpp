/*
 * Serves a file's bytes with HTTP caching and byte ranges. serveFileContent picks the Content-Type
 * and answers If-Modified-Since with 304 through parseHttpDate. It turns one Range header into a
 * 206 or 416 through parseRange, then sets Content-Length before handing the span to the
 * FileSource. httpDate and parseHttpDate convert Unix seconds to and from the IMF-fixdate form.
 */
#include "http/file_ranges.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "http/content_types.h"
#include "http/reply.h"

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The IMF-fixdate form only ("Mon, 02 Jan 2006 15:04:05 GMT"), which is what
// browsers send back.
std::optional<int64_t> parseHttpDate(const std::string& s) {
  char day[4] = {}, month[4] = {};
  int d = 0, y = 0, hh = 0, mm = 0, ss = 0, used = 0;
  // %n must equal the string length, so trailing text fails. The weekday name is required but
  // never checked against the date.
  if (std::sscanf(s.c_str(), "%3[A-Za-z], %d %3[A-Za-z] %d %d:%d:%d GMT%n", day, &d, month, &y, &hh, &mm, &ss, &used) != 7 ||
      used != static_cast<int>(s.size()) || std::string_view(day).size() != 3)
    return std::nullopt;
  unsigned m = 0;
  while (m < 12 && kMonths[m] != month) ++m;
  // Seconds up to 60 allow a leap second; date.ok() below rejects days such as 31 Feb.
  if (m == 12 || hh > 23 || mm > 59 || ss > 60 || hh < 0 || mm < 0 || ss < 0) return std::nullopt;
  year_month_day date{year(y), std::chrono::month(m + 1), std::chrono::day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  // The result is Unix seconds: "Mon, 02 Jan 2006 15:04:05 GMT" gives 1136214245.
  return (sys_days(date).time_since_epoch() + hours(hh) + minutes(mm) + seconds(ss)) / 1s;
}

// A single "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of `size`
// bytes: the first and last byte, or nothing when it does not overlap.
std::optional<std::pair<uint64_t, uint64_t>> parseRange(const std::string& range, uint64_t size) {
  // The caller has already matched the "bytes=" prefix that substr(6) drops.
  std::string spec = range.substr(6);
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  try {
    if (dash == 0) {  // suffix: the last N bytes
      uint64_t n = std::stoull(spec.substr(1));
      if (n == 0 || size == 0) return std::nullopt;
      // For a 1000-byte file, "-200" gives 800..999 and "-5000" gives the whole file, 0..999.
      return std::pair{n >= size ? 0 : size - n, size - 1};
    }
    uint64_t a = std::stoull(spec.substr(0, dash));
    uint64_t b = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : size - 1;
    // An end past the file is clamped: "900-2000" gives 900..999. "1000-" starts past the end and
    // fails, and a 0-byte file never yields a span.
    if (b >= size) b = size - 1;
    if (!(a < size && a <= b)) return std::nullopt;
    return std::pair{a, b};
  } catch (...) {
    // stoull throws on text with no number, which also ends as no range.
    return std::nullopt;
  }
}

}  // namespace

std::string httpDate(int64_t secs) {
  sys_seconds t{seconds(secs)};
  // floor rounds toward earlier days, so times before the epoch still split into a date and a
  // non-negative time of day.
  sys_days days = floor<std::chrono::days>(t);
  year_month_day date{days};
  hh_mm_ss clock{t - days};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday(days).c_encoding()].data(), static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1].data(), static_cast<int>(date.year()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf;
}

void serveFileContent(Request& req, ResponseWriter& w, const FileSource& src, const std::string& rel,
                      const FileInfo& info) {
  std::string type = contentTypeByExtension(rel);
  if (type.empty()) type = sniffContentType(src.head(rel));
  if (info.mtime) {
    w.setHeader("Last-Modified", httpDate(info.mtime));
    std::string ims = req.header("If-Modified-Since");
    // If-None-Match takes precedence, so the date is used only without it. The comparison is in
    // whole seconds, the same precision as Last-Modified.
    if (!ims.empty() && req.header("If-None-Match").empty() && (req.method == "GET" || req.method == "HEAD")) {
      if (auto t = parseHttpDate(ims); t && info.mtime <= *t) {
        w.writeHeader(304);
        w.flush();
        return;
      }
    }
  }
  w.setHeader("Content-Type", type);
  w.setHeader("Accept-Ranges", "bytes");
  uint64_t size = info.size, from = 0, len = size;
  int status = 200;
  std::string range = req.header("Range");
  // Ranges in other units, and lists with commas, are ignored and the whole file is sent with 200.
  if (range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos) {
    auto span = parseRange(range, size);
    if (!span) {
      w.setHeader("Content-Range", "bytes */" + std::to_string(size));
      writeError(w, "invalid range: failed to overlap", 416);
      return;
    }
    from = span->first;
    // The end is inclusive: 800..999 is 200 bytes.
    len = span->second - span->first + 1;
    status = 206;
    w.setHeader("Content-Range", "bytes " + std::to_string(span->first) + "-" + std::to_string(span->second) + "/" +
                                     std::to_string(size));
  }
  // Setting Content-Length before any write makes a ConnectionWriter stream the body instead of
  // buffering it.
  w.setHeader("Content-Length", std::to_string(len));
  w.writeHeader(status);
  // A HEAD request or an empty span sends only the head.
  if (req.method == "HEAD" || len == 0) {
    w.flush();
    return;
  }
  src.send(rel, w, from, len);
}

#include "http/file_ranges.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct Recorder : ResponseWriter {
  std::map<std::string, std::string> headers;
  int status = 0;
  std::string body;
  void setHeader(std::string_view n, std::string_view v) override { headers[std::string(n)] = v; }
  void removeHeader(std::string_view n) override { headers.erase(std::string(n)); }
  // Only the first status is recorded, so a later writeHeader cannot overwrite it.
  void writeHeader(int s) override {
    if (!status) status = s;
  }
  bool write(std::string_view d) override {
    // A write before any header implies 200, as a real response would.
    if (!status) status = 200;
    body.append(d);
    return true;
  }
  void flush() override {}
};

struct TextSource : FileSource {
  std::string text;
  // Reports the text's size and a fixed modification time of 1136214245, which httpDate renders as
  // "Mon, 02 Jan 2006 15:04:05 GMT".
  FileInfo stat(const std::string&) const override { return {true, false, text.size(), 1136214245}; }
  std::vector<std::pair<std::string, bool>> list(const std::string&) const override { return {}; }
  bool send(const std::string&, ResponseWriter& w, uint64_t from, uint64_t len) const override {
    // Writes bytes [from, from+len) of the text; substr clamps a length that runs past the end.
    return w.write(std::string_view(text).substr(from, len));
  }
  std::string head(const std::string&) const override { return text; }
};

TEST(FileRanges, DatesRangesAndConditions) {
  EXPECT_EQ(httpDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
  // 951782400 falls on a leap day, checking the calendar arithmetic through 29 February.
  EXPECT_EQ(httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");

  TextSource src;
  src.text = "0123456789";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body, contentRange;
  };
  // "bytes=-3" is a suffix range and gives the last three bytes, 7-9. "bytes=5-100" is clamped to
  // 5-9 of 10. A start of 10 on a 10-byte file, or an unparsable start, gives 416 with the same
  // body text.
  const std::vector<Case> cases = {
      {{}, 200, "0123456789", ""},
      {{{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {{{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=5-100"}}, 206, "56789", "bytes 5-9/10"},
      {{{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {{{"Range", "bytes=x-1"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      // The time we sent back unchanged, or a later one: not modified.
      {{{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}}, 304, "", ""},
      {{{"If-Modified-Since", "Tue, 03 Jan 2006 00:00:00 GMT"}}, 304, "", ""},
      // An earlier time, or one that does not parse: the whole file.
      {{{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:04 GMT"}}, 200, "0123456789", ""},
      {{{"If-Modified-Since", "yesterday"}}, 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "plain" : c.headers[0].second);
    Request req;
    req.method = "GET";
    req.headers = c.headers;
    Recorder w;
    serveFileContent(req, w, src, "/f.txt", src.stat("/f.txt"));
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.headers["Content-Range"], c.contentRange);
    // Last-Modified is expected on every answer, including 304 and 416.
    EXPECT_EQ(w.headers["Last-Modified"], "Mon, 02 Jan 2006 15:04:05 GMT");
  }
}

}  // namespace

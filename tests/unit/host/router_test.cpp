/*
 * Tests that Router answers a non-canonical path with a 301 to its cleaned form, keeping the
 * query. A registered "/outputs/" subtree also catches "/outputs" and redirects it to the slash
 * form. The Location value is percent-escaped again, so CR, LF, NUL, backslash, "?" and "#" that
 * were decoded into the path reappear escaped instead of as raw characters.
 */
#include "host/router.h"

#include <gtest/gtest.h>

#include <map>

#include "http/static_files.h"

// The page's files are compiled into the executable only.
std::span<const EmbeddedFile> embeddedWebFiles() { return {}; }

namespace {

// Keeps only headers and the last status; body bytes are accepted and dropped, since only the
// redirect matters.
struct RecordingWriter : ResponseWriter {
  std::map<std::string, std::string> headers;
  int status = 0;
  void setHeader(std::string_view name, std::string_view value) override { headers[std::string(name)] = value; }
  void removeHeader(std::string_view name) override { headers.erase(std::string(name)); }
  void writeHeader(int s) override { status = s; }
  bool write(std::string_view) override { return true; }
  void flush() override {}
};

TEST(Router, RedirectsToTheCleanPathEscapedAgain) {
  Router router;
  // Registering "/outputs/" is what makes the bare "/outputs" case redirect to "/outputs/".
  router.handle("/outputs/", [](Request&, ResponseWriter& w) { w.writeHeader(200); });
  router.handle("/", [](Request&, ResponseWriter& w) { w.writeHeader(200); });
  struct Case {
    std::string path, rawQuery, location;
  };
  const std::vector<Case> cases = {
      {"/a/./b/../c", "x=1", "/a/c?x=1"},
      {"/outputs", "", "/outputs/"},
      // Decoded from %0D%0A: must not end the header and start another.
      {"//\r\nSet-Cookie: a=b", "", "/%0D%0ASet-Cookie:%20a=b"},
      {std::string("//a\0b", 5), "", "/a%00b"},
      // "/\host" is read by browsers as another site.
      {"//\\evil.example", "", "/%5Cevil.example"},
      {"//a?b#c", "", "/a%3Fb%23c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request req;
    req.method = "GET";
    req.path = c.path;
    req.rawQuery = c.rawQuery;
    RecordingWriter w;
    router.dispatch(req, w);
    EXPECT_EQ(w.status, 301);
    EXPECT_EQ(w.headers["Location"], c.location);
  }
}

}  // namespace

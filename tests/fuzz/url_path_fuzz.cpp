// URL paths as the router sees them: cleaning is idempotent and leaves no
// dot segments or doubled slashes, and whatever the router answers (a
// redirect to the cleaned path included) carries no line break or NUL in a
// header, so a request path can never add headers of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "host/router.h"
#include "http/static_files.h"

std::span<const EmbeddedFile> embeddedWebFiles() { return {}; }

namespace {
class CheckingWriter : public ResponseWriter {
 public:
  void setHeader(std::string_view name, std::string_view value) override {
    for (std::string_view s : {name, value})
      for (char c : s) FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0');
  }
  void removeHeader(std::string_view) override {}
  void writeHeader(int status) override { FUZZ_CHECK(status >= 100 && status < 600); }
  bool write(std::string_view) override { return true; }
  void flush() override {}
};

void checkClean(std::string_view in) {
  std::string clean = cleanURLPath(in);
  FUZZ_CHECK(clean.front() == '/');
  FUZZ_CHECK(clean.find("//") == std::string::npos);
  FUZZ_CHECK(clean.find("/./") == std::string::npos && clean.find("/../") == std::string::npos);
  FUZZ_CHECK(!clean.ends_with("/.") && !clean.ends_with("/.."));
  FUZZ_CHECK(cleanURLPath(clean) == clean);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  checkClean(target);
  // The request parser delivers no target with controls or spaces in it.
  for (char c : target)
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return 0;

  Request req;
  req.method = size > 0 && data[0] & 1 ? "POST" : "GET";
  req.target = std::string(target);
  size_t q = req.target.find('?');
  req.rawPath = req.target.substr(0, q);
  if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
  req.path = urlDecode(req.rawPath);
  checkClean(req.path);

  // The table's shapes: exact API paths, the outputs subtree, the page.
  static const Router router = [] {
    char tmpl[] = "/tmp/tovel-fuzz-outputs-XXXXXX";
    FUZZ_CHECK(::mkdtemp(tmpl) != nullptr);
    std::string outputs = tmpl;
    ::mkdir((outputs + "/images").c_str(), 0755);
    Router r;
    r.handle("/api/system/info", [](Request&, ResponseWriter& w) { w.writeHeader(200); });
    r.handle("/outputs/", [outputs](Request& req, ResponseWriter& w) {
      serveDiskFile(req, w, outputs, "/" + req.path.substr(std::string("/outputs/").size()));
    });
    r.handle("/", [](Request& req, ResponseWriter& w) { serveEmbeddedFile(req, w, req.path); });
    return r;
  }();
  CheckingWriter w;
  router.dispatch(req, w);
  return 0;
}

// Pictures sent as data URLs: the file written holds exactly the decoded
// bytes, and a refused URL leaves nothing behind.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "media/data_url.h"
#include "platform/base64.h"

namespace {
std::string g_dir;

// Returns true when the folder holds nothing but "." and "..". This shows that a refused URL left
// no partial file.
bool folderEmpty() {
  DIR* d = ::opendir(g_dir.c_str());
  FUZZ_CHECK(d != nullptr);
  bool empty = true;
  while (auto* e = ::readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") empty = false;
  ::closedir(d);
  return empty;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tovel-fuzz-dataurl-XXXXXX";
  FUZZ_CHECK(::mkdtemp(tmpl) != nullptr);
  // TMPDIR points at this private folder, so saved files land where the prefix check and
  // folderEmpty look.
  g_dir = tmpl;
  ::setenv("TMPDIR", g_dir.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  auto saved = saveDataURLToTemp(url, "fuzz_*.png");
  if (!saved) {
    FUZZ_CHECK(folderEmpty());
    return 0;
  }
  RemoveOnExit cleanup(*saved);
  // The saved name must keep the pattern: the folder, then "fuzz_", then the ".png" ending.
  FUZZ_CHECK(saved->starts_with(g_dir + "/fuzz_") && saved->ends_with(".png"));
  std::ifstream f(*saved, std::ios::binary);
  std::stringstream written;
  written << f.rdbuf();
  // The expected bytes are the base64 text after the first comma. A URL that was accepted must
  // decode here too.
  auto decoded = decodeBase64(url.substr(url.find(',') + 1));
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(written.str() == *decoded);
  return 0;
}

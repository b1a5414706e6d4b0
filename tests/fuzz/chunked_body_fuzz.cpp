// Chunked answers from the model server: wherever the bytes are split on
// arrival, the data that comes out and the verdict are the same, and no
// more data comes out than went in.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/chunked_body.h"

namespace {

struct Decoded {
  std::string data;
  ChunkedBody::Step step = ChunkedBody::Step::More;
};

Decoded decode(std::string_view a, std::string_view b) {
  ChunkedBody body;
  Decoded d;
  auto collect = [&](std::string_view piece) {
    FUZZ_CHECK(!piece.empty());
    d.data.append(piece);
    return true;
  };
  d.step = body.feed(a, collect);
  if (d.step == ChunkedBody::Step::More) d.step = body.feed(b, collect);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the split point; the rest is the answer.
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);
  Decoded whole = decode(in, {});
  Decoded split = decode(in.substr(0, cut), in.substr(cut));
  FUZZ_CHECK(whole.step == split.step);
  FUZZ_CHECK(whole.data == split.data);
  FUZZ_CHECK(whole.data.size() <= in.size());
  return 0;
}

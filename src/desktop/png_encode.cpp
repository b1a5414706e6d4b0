#include "desktop/png_encode.h"

#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {
struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// Screen pictures are mostly flat areas and text: the "up" filter with
// run-length matching at level 1 keeps most of the size gain of the default
// settings at a fraction of their time.
constexpr int kLevel = 1;
constexpr int kStrategy = Z_RLE;
constexpr int kFilters = SPNG_FILTER_CHOICE_UP;
}  // namespace

std::expected<std::string, std::string> encodeRGBPNG(uint32_t width, uint32_t height, const RowSource& row) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::unexpected(std::string("png: out of memory"));
  auto fail = [](int err) { return std::unexpected(std::string(spng_strerror(err))); };

  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kLevel);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, kStrategy);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, kFilters);

  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (int err = spng_set_ihdr(ctx.get(), &ihdr)) return fail(err);

  int err = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  if (err) return fail(err);
  std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
  for (uint32_t y = 0; y < height; ++y) {
    row(y, line.data());
    err = spng_encode_row(ctx.get(), line.data(), line.size());
    if (err == SPNG_EOI) break;
    if (err) return fail(err);
  }

  size_t size = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &size, &err);
  if (!buf) return fail(err ? err : SPNG_EINTERNAL);
  std::string png(static_cast<const char*>(buf), size);
  std::free(buf);
  return png;
}

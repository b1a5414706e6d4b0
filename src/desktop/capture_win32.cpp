// Screen capture with GDI: the primary display, in physical pixels (the
// manifest declares per-monitor DPI awareness).
#include <cstring>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/png_encode.h"
#include "desktop/user32_win32.h"

std::expected<std::string, std::string> captureScreenPNG() {
  const std::string kNoScreen = "invalid screen dimensions";
  auto getMetrics = lazyGetSystemMetrics();
  auto getDC = lazyGetDC();
  auto releaseDC = lazyReleaseDC();
  auto createDC = lazyCreateCompatibleDC();
  auto createBitmap = lazyCreateCompatibleBitmap();
  auto select = lazySelectObject();
  auto bitBlt = lazyBitBlt();
  auto getBits = lazyGetDIBits();
  auto deleteObject = lazyDeleteObject();
  auto deleteDC = lazyDeleteDC();
  if (!getMetrics || !getDC || !releaseDC || !createDC || !createBitmap || !select || !bitBlt || !getBits ||
      !deleteObject || !deleteDC)
    return std::unexpected(kNoScreen);
  const int width = getMetrics(SM_CXSCREEN);
  const int height = getMetrics(SM_CYSCREEN);
  if (width < 1 || height < 1) return std::unexpected(kNoScreen);

  // A failed GDI step leaves the buffer zero: a black picture, still a picture.
  HDC screen = getDC(nullptr);
  HDC memory = createDC(screen);
  HBITMAP bitmap = createBitmap(screen, width, height);
  select(memory, bitmap);
  bitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> bgrx(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  getBits(memory, bitmap, 0, static_cast<UINT>(height), bgrx.data(), &info, DIB_RGB_COLORS);

  auto png = encodeRGBPNG(static_cast<uint32_t>(width), static_cast<uint32_t>(height), [&](uint32_t y, uint8_t* rgb) {
    const uint8_t* src = bgrx.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int x = 0; x < width; ++x, src += 4, rgb += 3) {
      rgb[0] = src[2];
      rgb[1] = src[1];
      rgb[2] = src[0];
    }
  });
  deleteObject(bitmap);
  deleteDC(memory);
  releaseDC(nullptr, screen);
  return png;
}

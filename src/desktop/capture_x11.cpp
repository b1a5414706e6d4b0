// Screen capture on X11: the primary display's area of the root window,
// through shared memory when the server offers it (one copy less, and no
// 8 MB reply squeezed through the socket), else with a plain GetImage.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstring>
#include <memory>

#include "desktop/desktop.h"
#include "desktop/png_encode.h"
#include "desktop/primary_area_x11.h"
#include "desktop/x_display_x11.h"

namespace {
const std::string kNoScreen = "invalid screen dimensions";

struct ImageFree {
  void operator()(XImage* img) const { XDestroyImage(img); }
};
using ImagePtr = std::unique_ptr<XImage, ImageFree>;

// A shared-memory segment attached to us and to the server. The segment is
// marked for removal as soon as both are attached, so it cannot outlive the
// process whatever happens next.
class ShmImage {
 public:
  ShmImage(XDisplay& dpy, const ScreenArea& area) : m_dpy(dpy) {
    int screen = DefaultScreen(dpy.get());
    m_image.reset(XShmCreateImage(dpy, DefaultVisual(dpy.get(), screen), DefaultDepth(dpy.get(), screen), ZPixmap,
                                  nullptr, &m_info, area.width, area.height));
    if (!m_image) return;
    m_info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(m_image->bytes_per_line) * m_image->height,
                          IPC_CREAT | 0600);
    if (m_info.shmid < 0) return;
    m_info.shmaddr = static_cast<char*>(shmat(m_info.shmid, nullptr, 0));
    if (m_info.shmaddr == reinterpret_cast<char*>(-1)) {
      m_info.shmaddr = nullptr;
      shmctl(m_info.shmid, IPC_RMID, nullptr);
      return;
    }
    m_image->data = m_info.shmaddr;
    m_info.readOnly = False;
    // The attach fails on a remote server, and only the round trip tells.
    m_attached = XShmAttach(dpy, &m_info) && !dpy.syncFailed();
    shmctl(m_info.shmid, IPC_RMID, nullptr);
  }
  ~ShmImage() {
    if (m_attached && m_dpy.valid()) {
      XShmDetach(m_dpy, &m_info);
      m_dpy.syncFailed();
    }
    if (m_image) m_image->data = nullptr;  // not malloc'd: XDestroyImage must not free it
    m_image.reset();
    if (m_info.shmaddr) shmdt(m_info.shmaddr);
  }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  XImage* grab(const ScreenArea& area) {
    if (!m_attached) return nullptr;
    if (!XShmGetImage(m_dpy, m_dpy.root(), m_image.get(), area.x, area.y, AllPlanes) || m_dpy.syncFailed())
      return nullptr;
    return m_image.get();
  }

 private:
  XDisplay& m_dpy;
  XShmSegmentInfo m_info{};
  ImagePtr m_image;
  bool m_attached = false;
};

bool shmUsable(Display* dpy) {
  int major, minor;
  Bool pixmaps;
  return XShmQueryVersion(dpy, &major, &minor, &pixmaps);
}

// One colour channel of a pixel value, scaled to 8 bits.
struct Channel {
  unsigned long mask;
  int shift;
  int bits;
  explicit Channel(unsigned long m)
      : mask(m), shift(m ? std::countr_zero(m) : 0), bits(m ? std::popcount(m) : 0) {}
  uint8_t operator()(unsigned long pixel) const {
    if (bits == 0) return 0;
    unsigned long v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    return static_cast<uint8_t>((v * 255) / ((1ul << bits) - 1));
  }
};

std::expected<std::string, std::string> encodeImage(XImage* img) {
  const Channel red(img->red_mask), green(img->green_mask), blue(img->blue_mask);
  const bool common = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                      std::endian::native == std::endian::little && img->red_mask == 0xFF0000 &&
                      img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
  const uint32_t width = img->width;
  return encodeRGBPNG(width, img->height, [&](uint32_t y, uint8_t* rgb) {
    if (common) {
      const auto* src = reinterpret_cast<const uint8_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
      for (uint32_t x = 0; x < width; ++x, src += 4, rgb += 3) {
        rgb[0] = src[2];
        rgb[1] = src[1];
        rgb[2] = src[0];
      }
      return;
    }
    for (uint32_t x = 0; x < width; ++x, rgb += 3) {
      unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
      rgb[0] = red(p);
      rgb[1] = green(p);
      rgb[2] = blue(p);
    }
  });
}
}  // namespace

std::expected<std::string, std::string> captureScreenPNG() {
  XDisplay dpy;
  if (!dpy.valid()) return std::unexpected(kNoScreen);
  const ScreenArea area = primaryArea(dpy);
  if (area.width < 1 || area.height < 1) return std::unexpected(kNoScreen);

  if (shmUsable(dpy)) {
    ShmImage shm(dpy, area);
    if (XImage* img = shm.grab(area)) return encodeImage(img);
  }
  ImagePtr img(XGetImage(dpy, dpy.root(), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap));
  dpy.takeError();
  // A server that cannot give the picture (gone mid-call, or refusing) gets
  // the same answer as no server: there is no screen to show.
  if (!img) return std::unexpected(kNoScreen);
  return encodeImage(img.get());
}

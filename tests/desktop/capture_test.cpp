// Screen capture through /api/computer/screenshot against a private Xvfb.
#include <gtest/gtest.h>
#include <spng.h>

#include <X11/extensions/Xrandr.h>

#include <array>

#include "desktop/desktop.h"
#include "desktop/x_display_x11.h"
#include "support/test_server.h"
#include "x_session.h"

using namespace xtest;

namespace {
// Header values are kept as the PNG stores them, while the pixels are always converted to 8-bit
// RGB, three bytes each, row after row. at does no bounds check; for example, (10,10) at width 320
// reads bytes (10*320+10)*3 = 9630 to 9632. Callers check the size and a non-empty buffer first.
struct Decoded {
  uint32_t width = 0, height = 0;
  int colourType = -1, bitDepth = 0;
  std::vector<uint8_t> rgb;
  std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const {
    size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// If the header cannot be read, width and height stay 0 and colourType stays -1; if decoding
// fails, rgb is emptied. Either way the tests' asserts stop before any pixel is read. The context
// is freed on every path.
Decoded decodePNG(const std::string& png) {
  Decoded p;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx, &ihdr) == 0) {
    p.width = ihdr.width, p.height = ihdr.height, p.colourType = ihdr.color_type, p.bitDepth = ihdr.bit_depth;
    size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
    p.rgb.resize(size);
    if (spng_decode_image(ctx, p.rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) p.rgb.clear();
  }
  spng_ctx_free(ctx);
  return p;
}

// Splits 0xRRGGBB into its three bytes by shifting and truncating; for example, 0x202020 gives
// {0x20, 0x20, 0x20}.
std::array<uint8_t, 3> rgb(uint32_t v) {
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// name becomes the test suffix; with shm false, the X server is started with "-extension MIT-SHM",
// which turns that extension off so capture must work without shared memory.
struct CaptureCase {
  const char* name;
  WM wm;
  bool shm;
};

class CaptureTest : public ::testing::TestWithParam<CaptureCase> {};
}  // namespace

TEST_P(CaptureTest, PictureHasTheScreensSizeAndColours) {
  const auto& c = GetParam();
  std::vector<std::string> extra;
  if (!c.shm) extra = {"-extension", "MIT-SHM"};
  XSession x(320, 240, c.wm, extra);
  // The window covers the whole screen over a 202020 background, and each paint is
  // x,y,width,height,colour. The single white pixel at 0,0 checks that the picture is not offset.
  Probe painter(x, {"--override", "--geometry", "0,0,320,240", "--bg", "202020",  //
                    "--paint", "10,10,30,20,ff0000", "--paint", "100,50,40,40,00ff00",
                    "--paint", "300,220,20,20,0000ff", "--paint", "0,0,1,1,ffffff"});
  TestServer server({.env = {x.envVar()}});

  // Both methods must give the same picture; the GET carries an extra query parameter that must be
  // ignored.
  for (bool post : {false, true}) {
    SCOPED_TRACE(post ? "POST" : "GET");
    auto r = post ? server.post("/api/computer/screenshot", "") : server.get("/api/computer/screenshot?t=1");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    Decoded p = decodePNG(r.body);
    ASSERT_EQ(p.width, 320u);
    ASSERT_EQ(p.height, 240u);
    // PNG colour type 2 is RGB without alpha, here with 8 bits per channel.
    EXPECT_EQ(p.colourType, 2);
    EXPECT_EQ(p.bitDepth, 8);
    ASSERT_FALSE(p.rgb.empty());
    EXPECT_EQ(p.at(0, 0), rgb(0xffffff));
    EXPECT_EQ(p.at(10, 10), rgb(0xff0000));
    // The red rectangle 10,10,30,20 covers x 10 to 39 and y 10 to 29, so this is its last pixel
    // and the next check is background.
    EXPECT_EQ(p.at(39, 29), rgb(0xff0000));
    EXPECT_EQ(p.at(40, 30), rgb(0x202020));
    EXPECT_EQ(p.at(120, 70), rgb(0x00ff00));
    // The blue rectangle 300,220,20,20 reaches the bottom-right corner exactly.
    EXPECT_EQ(p.at(319, 239), rgb(0x0000ff));
  }
}

INSTANTIATE_TEST_SUITE_P(Desktop, CaptureTest,
                         ::testing::Values(CaptureCase{"bare_shm", WM::Bare, true},
                                           CaptureCase{"bare_no_shm", WM::Bare, false},
                                           CaptureCase{"openbox_shm", WM::Openbox, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two monitors side by side, the right one primary: the picture is the right
// one from its top-left corner, and clicks count from that corner too.
TEST(CaptureMonitors, OnlyThePrimaryMonitorIsCapturedAndClicksCountFromIt) {
  XSession x(640, 240);
  int n = 0;
  XRRMonitorInfo* existing = XRRGetMonitors(x.dpy(), x.root(), True, &n);
  XRRFreeMonitors(existing);
  XRRMonitorInfo left{}, right{};
  left.name = XInternAtom(x.dpy(), "LEFT", False);
  // mwidth and mheight are physical sizes in millimetres; the right monitor copies these and
  // differs only in name, x and primary.
  left.x = 0, left.y = 0, left.width = 320, left.height = 240, left.mwidth = 80, left.mheight = 60;
  right = left;
  right.name = XInternAtom(x.dpy(), "RIGHT", False);
  right.x = 320;
  right.primary = True;
  XRRSetMonitor(x.dpy(), x.root(), &left);
  XRRSetMonitor(x.dpy(), x.root(), &right);
  XSync(x.dpy(), False);
  XRRMonitorInfo* now = XRRGetMonitors(x.dpy(), x.root(), True, &n);
  bool primarySet = false;
  // Checks that the server kept the layout with the right monitor primary; otherwise the test is
  // skipped instead of failing.
  for (int i = 0; i < n; ++i) primarySet = primarySet || (now[i].primary && now[i].x == 320);
  XRRFreeMonitors(now);
  if (!primarySet) GTEST_SKIP() << "this Xvfb does not take a monitor layout";

  Probe painter(x, {"--override", "--geometry", "0,0,640,240", "--bg", "000000", "--paint", "0,0,320,240,0000ff",
                    "--paint", "320,0,30,20,ff0000"});
  auto png = [&] {
    // The capture runs inside this process, so this process's DISPLAY must name the private
    // server.
    setenv("DISPLAY", x.display().c_str(), 1);
    return captureScreenPNG();
  }();
  ASSERT_TRUE(png) << png.error();
  Decoded p = decodePNG(*png);
  ASSERT_EQ(p.width, 320u);
  ASSERT_EQ(p.height, 240u);
  // The red 30×20 block drawn at x 320 on the screen is the picture's top-left corner.
  EXPECT_EQ(p.at(0, 0), rgb(0xff0000));
  EXPECT_EQ(p.at(29, 19), rgb(0xff0000));
  EXPECT_EQ(p.at(30, 20), rgb(0x000000));

  ASSERT_TRUE(mouseClickAt(10, 20, "", false));
  // A click at 10,20 on the primary monitor reaches the probe at 330,20 on the whole screen.
  EXPECT_EQ(painter.lines(2), (std::vector<std::string>{"press 1 330 20", "release 1 330 20"}));
}

// Without a display everything still answers: capture with 503, input and
// focus with ok, the window list with null.
TEST(NoDisplay, RoutesAnswerWithoutAServer) {
  // An empty DISPLAY and a display number with no server behind it must both give the same
  // answers.
  for (const char* display : {"DISPLAY=", "DISPLAY=:4999"}) {
    SCOPED_TRACE(display);
    TestServer server({.env = {display}});
    auto shot = server.get("/api/computer/screenshot");
    EXPECT_EQ(shot.status, 503);
    EXPECT_EQ(shot.body, "invalid screen dimensions\n");
    for (auto [path, body] : std::vector<std::pair<const char*, const char*>>{
             {"/api/computer/click", R"({"x":1,"y":2})"},
             {"/api/computer/type", R"({"text":"hi"})"},
             {"/api/computer/hotkey", R"({"keys":["ctrl","a"]})"},
             {"/api/computer/focus", R"({"hwnd":12})"}}) {
      auto r = server.post(path, body);
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_EQ(r.body, "{\"ok\":true}\n") << path;
    }
    auto windows = server.get("/api/computer/windows");
    EXPECT_EQ(windows.status, 200);
    EXPECT_EQ(windows.body, "{\"windows\":null}\n");
  }
}

// A server that dies under an open connection must not take the process
// with it (Xlib's default is to exit).
TEST(NoDisplay, ServerDyingMidCallIsSurvived) {
  // Held by a pointer, so the server can be stopped while the XDisplay connection is still open.
  auto x = std::make_unique<XSession>(64, 64);
  setenv("DISPLAY", x->display().c_str(), 1);
  XDisplay dpy;
  ASSERT_TRUE(dpy.valid());
  EXPECT_FALSE(dpy.syncFailed());
  x->stopServer();
  // The failed sync is noticed and the connection is marked invalid; the test process keeps
  // running.
  EXPECT_TRUE(dpy.syncFailed());
  EXPECT_FALSE(dpy.valid());
  auto png = captureScreenPNG();
  ASSERT_FALSE(png);
  // A lost server gives the same message as no display at all.
  EXPECT_EQ(png.error(), "invalid screen dimensions");
  EXPECT_TRUE(listDesktopWindows().empty());
}

// Stand-in for stable-diffusion.cpp's sd-cli. It checks its arguments the way
// the real program would reject them, prints progress lines, and writes a
// real PNG to "-o" (or one PNG per frame to a "%03d" pattern in -M vid_gen).
//
// Behaviour is chosen by words in the prompt, so one server can run many cases:
//   @fail        print an error and exit 3
//   @hang        print one line, then wait until killed
//   @lines=N     print N progress lines (default 6)
//   @blank       put a blank line before every progress line
//   @crbar       draw each progress line as a bar redrawn with carriage returns
//   @mixed       draw every fifth progress line that way
//   @nofile      write no output file
//   @noframes    (video) write no frame files
//   @odd         (video) frames one pixel wider when the width is even, which
//                the H.264 encoder refuses
//   @stderr      print progress lines on standard error
// With FAKE_SD_RECORD set, the arguments (after the program name) are written
// to that file, each followed by a NUL byte.
#include <spng.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& msg, int code = 2) {
  std::fprintf(stderr, "error: %s\n", msg.c_str());
  std::exit(code);
}

bool writePNG(const std::string& path, int w, int h, int shade) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(255 * x / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<unsigned char>((shade * 37) & 0xFF);
      p[2] = static_cast<unsigned char>(255 * y / (h > 1 ? h - 1 : 1));
    }
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(w);
  ihdr.height = static_cast<uint32_t>(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  int err = spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t len = 0;
  void* buf = err ? nullptr : spng_get_png_buffer(ctx, &len, &err);
  spng_ctx_free(ctx);
  if (!buf) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(buf), static_cast<std::streamsize>(len));
  std::free(buf);
  return static_cast<bool>(out);
}

int intArg(const std::map<std::string, std::string>& a, const std::string& k) {
  auto it = a.find(k);
  if (it == a.end()) die("missing " + k);
  char* end = nullptr;
  long v = std::strtol(it->second.c_str(), &end, 10);
  if (*end || v <= 0) die("bad value for " + k + ": " + it->second);
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* rec = std::getenv("FAKE_SD_RECORD")) {
    std::ofstream out(rec, std::ios::binary | std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\0';
  }
  static const std::set<std::string> kValued = {
      "-m", "-p", "-n", "-W", "-H", "--steps", "--cfg-scale", "--sampling-method", "-o", "--seed", "-i",
      "--strength", "--diffusion-model", "--vae", "--clip_l", "--t5xxl", "-M", "--video-frames", "--fps",
      "--flow-shift"};
  static const std::set<std::string> kSwitches = {"--vae-tiling", "--diffusion-fa"};
  std::map<std::string, std::string> a;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (kSwitches.count(k)) {
      a[k] = "";
    } else if (kValued.count(k)) {
      if (i + 1 >= argc) die("option " + k + " needs a value");
      a[k] = argv[++i];
    } else {
      die("unknown argument: " + k);
    }
  }
  if (!a.count("-p")) die("the prompt (-p) is required");
  if (!a.count("-o")) die("the output (-o) is required");
  bool video = a.count("-M") && a["-M"] == "vid_gen";
  if (a.count("-M") && !video) die("unknown mode " + a["-M"]);
  if (!a.count("-m") && !a.count("--diffusion-model")) die("no model given");
  for (const char* k : {"-m", "--diffusion-model", "--vae", "--clip_l", "--t5xxl", "-i"})
    if (a.count(k) && ::access(a[k].c_str(), R_OK) != 0) die(std::string("cannot read ") + k + " " + a[k]);
  int w = intArg(a, "-W"), h = intArg(a, "-H"), steps = intArg(a, "--steps");
  (void)steps;

  const std::string& prompt = a["-p"];
  auto has = [&](const char* word) { return prompt.find(word) != std::string::npos; };
  int lines = 6;
  if (auto at = prompt.find("@lines="); at != std::string::npos) lines = std::atoi(prompt.c_str() + at + 7);
  FILE* out = has("@stderr") ? stderr : stdout;

  std::fprintf(out, "[INFO ] stable-diffusion.cpp stand-in, %dx%d%s\n", w, h, video ? " video" : "");
  std::fflush(out);
  if (has("@hang")) {
    for (;;) ::pause();
  }
  if (has("@fail")) die("model load failed: out of memory", 3);
  bool blank = has("@blank");
  bool crbar = has("@crbar"), mixed = has("@mixed");
  for (int i = 1; i <= lines; ++i) {
    if (blank) std::fputs("   \n", out);
    if (crbar || (mixed && i % 5 == 0))
      std::fprintf(out, "  |=>    | %d/%d\r  |===>  | %d/%d\r  |=====>| %d/%d - 0.01s/it\n", i, lines, i, lines, i,
                   lines);
    else
      std::fprintf(out, "  |%d/%d| sampling - 0.01s/it\n", i, lines);
  }
  std::fflush(out);

  if (has("@nofile")) return 0;
  if (!video) {
    if (!writePNG(a["-o"], w, h, 1)) die("cannot write " + a["-o"]);
  } else if (!has("@noframes")) {
    int frames = intArg(a, "--video-frames");
    int fw = has("@odd") && w % 2 == 0 ? w + 1 : w;
    for (int f = 1; f <= frames; ++f) {
      char name[4096];
      std::snprintf(name, sizeof name, a["-o"].c_str(), f);
      if (!writePNG(name, fw, h, f)) die(std::string("cannot write ") + name);
    }
  }
  std::puts("[INFO ] save result done");
  return 0;
}

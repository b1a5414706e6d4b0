// /api/image/generate through the real server with the sd-cli stand-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <chrono>
#include <regex>
#include <thread>

#include "api/media_fixture.h"

using namespace media_test;

namespace {

// The four FLUX.1-schnell files; addModels writes each as a small placeholder under models/.
const std::initializer_list<const char*> kFlux = {"flux1-schnell-q4_0.gguf", "ae.safetensors", "clip_l.safetensors",
                                                  "t5xxl_fp8_e4m3fn.safetensors"};

// Builds the exact FLUX command line in its fixed order, with no -n and no --seed; numbers are
// passed as the strings the server is expected to format.
std::vector<std::string> fluxArgs(MediaServer& m, const std::string& prompt, const std::string& w,
                                  const std::string& h, const std::string& steps, const std::string& cfg,
                                  const std::string& out) {
  auto model = [&](const char* f) { return m.data(std::string("models/") + f); };
  return {"--diffusion-model", model("flux1-schnell-q4_0.gguf"), "--vae", model("ae.safetensors"), "--clip_l",
          model("clip_l.safetensors"), "--t5xxl", model("t5xxl_fp8_e4m3fn.safetensors"), "-p", prompt, "-W", w,
          "-H", h, "--steps", steps, "--cfg-scale", cfg, "--sampling-method", "euler", "--vae-tiling", "-o", out};
}

// Maps a "done" URL back to its file, e.g. "/outputs/images/img_1.png" to
// data("outputs/images/img_1.png"), by cutting the "/outputs/images/" prefix.
std::string outputPathOf(MediaServer& m, const Event& done) {
  std::string url = done.data["url"];
  return m.data("outputs/images/" + url.substr(std::string("/outputs/images/").size()));
}

}  // namespace

// Zero or negative width, height and steps fall back to 512, 512 and 4; cfg 0 is kept and printed
// with two decimals, and seed -1 adds no --seed.
TEST(ImageGenerate, FluxDefaultsArgumentsEventsAndPicture) {
  MediaServer m;
  m.installSDCLI();
  m.addModels(kFlux);
  auto ev = m.post("/api/image/generate",
                   R"({"prompt":"a cat","negative_prompt":"ugly","width":0,"height":-5,"steps":0,"cfg_scale":0,"seed":-1})");
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0].name, "progress");
  // ev[0] is the server's own event; ev[1] is the tool's header line at 20 + 4·1 = 24.
  EXPECT_EQ(ev[0].data["percent"], 15);
  EXPECT_EQ(ev[0].data["message"], "loading diffusion weights…");
  EXPECT_EQ(ev[1].name, "progress");
  EXPECT_EQ(ev[1].data["percent"], 24);
  EXPECT_EQ(ev[1].data["message"], "[INFO ] stable-diffusion.cpp stand-in, 512x512");
  const Event& done = ev.back();
  ASSERT_EQ(done.name, "done") << done.data.dump();
  EXPECT_TRUE(std::regex_match(done.data["url"].get<std::string>(), std::regex("/outputs/images/img_[0-9]{13}\\.png")));
  // elapsed_s is a string with exactly one decimal.
  EXPECT_TRUE(std::regex_match(done.data["elapsed_s"].get<std::string>(), std::regex("[0-9]+\\.[0-9]")));

  // No negative prompt and no seed in the FLUX set-up.
  EXPECT_EQ(m.sdArgs(), fluxArgs(m, "a cat", "512", "512", "4", "0.00", outputPathOf(m, done)));

  auto picture = m.server().get(done.data["url"]);
  EXPECT_EQ(picture.status, 200);
  // The eight-byte PNG signature shows a real picture was served.
  EXPECT_EQ(picture.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// SDXL-Turbo uses a single -m model, passes -n even when empty, keeps the prompt's spaces, prints
// cfg 1 as "1.00", uses euler_a and puts seed 0 after -o; "backend" adds no argument.
TEST(ImageGenerate, SdxlArgumentsAndModelSelection) {
  MediaServer m;
  m.installSDCLI();
  m.addModels({"sd_xl_turbo_1.0_fp16.safetensors"});
  m.addModels(kFlux);

  auto ev = m.post("/api/image/generate", R"({"model":"sdxl-turbo","prompt":" sky ","negative_prompt":"","width":768,
      "height":576,"steps":2,"cfg_scale":1,"seed":0,"backend":"cuda"})");
  ASSERT_EQ(ev.back().name, "done");
  EXPECT_EQ(m.sdArgs(),
            (std::vector<std::string>{"-m", m.data("models/sd_xl_turbo_1.0_fp16.safetensors"), "-p", " sky ", "-n", "",
                                      "-W", "768", "-H", "576", "--steps", "2", "--cfg-scale", "1.00",
                                      "--sampling-method", "euler_a", "--vae-tiling", "-o", outputPathOf(m, ev.back()),
                                      "--seed", "0"}));

  // Only the exact name selects SDXL-Turbo.
  for (const char* model : {"", "flux1-schnell", "SDXL-Turbo"}) {
    // "", "flux1-schnell" and the wrong-case "SDXL-Turbo" all pick FLUX even though the SDXL file
    // exists, and seed 12 ends the command line.
    SCOPED_TRACE(model);
    ev = m.post("/api/image/generate", std::string(R"({"prompt":"x","model":")") + model + R"(","seed":12})");
    ASSERT_EQ(ev.back().name, "done");
    auto args = m.sdArgs();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], "--diffusion-model");
    EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()), (std::vector<std::string>{"--seed", "12"}));
  }
}

// The engine is checked first; each case then adds some model files, expects one error event and
// removes its files so the next case starts clean.
TEST(ImageGenerate, MissingEngineOrModelFileStartsNothing) {
  MediaServer m;
  auto ev = m.post("/api/image/generate", R"({"prompt":"x"})");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "error");
  EXPECT_EQ(ev[0].data["error"], "stable-diffusion.cpp (sd-cli) is not installed. Open Model Store to install it.");

  m.installSDCLI();
  struct Case {
    std::string body;
    std::vector<const char*> present;
    std::string error;
  };
  // With the gguf and t5 files present, ae.safetensors is named although clip_l is absent too, so
  // ae is checked before clip_l; "{}" shows that an absent prompt does not come before the model
  // checks.
  std::vector<Case> cases = {
      {R"({"model":"sdxl-turbo","prompt":"x"})", {}, "SDXL-Turbo model not downloaded yet. Open Model Store to download it."},
      {"{}", {}, "Missing FLUX.1-schnell file (flux1-schnell-q4_0.gguf). Download FLUX.1-schnell stack in Model Store."},
      {R"({"prompt":"x"})", {"flux1-schnell-q4_0.gguf", "t5xxl_fp8_e4m3fn.safetensors"},
       "Missing FLUX.1-schnell file (ae.safetensors). Download FLUX.1-schnell stack in Model Store."},
      {R"({"prompt":"x"})", {"flux1-schnell-q4_0.gguf", "ae.safetensors", "clip_l.safetensors"},
       "Missing FLUX.1-schnell file (t5xxl_fp8_e4m3fn.safetensors). Download FLUX.1-schnell stack in Model Store."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    for (const char* f : c.present) m.addModels({f});
    ev = m.post("/api/image/generate", c.body);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "error");
    EXPECT_EQ(ev[0].data["error"], c.error);
    // A model error stops the request before sd-cli runs.
    EXPECT_TRUE(m.sdArgs().empty());
    for (const char* f : c.present) std::filesystem::remove(m.data(std::string("models/") + f));
  }
  EXPECT_TRUE(folderEntries(m.data("outputs/images")).empty());
}

// On both the success run and the "@fail" run, the reference becomes an init_ file in TMPDIR
// passed with -i and strength 0.65 after the seed, and it is gone afterwards.
TEST(ImageGenerate, ReferencePictureIsATemporaryFileRemovedOnEveryPath) {
  MediaServer m;
  m.installSDCLI();
  m.addModels(kFlux);
  for (const char* prompt : {"ok", "@fail"}) {
    SCOPED_TRACE(prompt);
    auto ev = m.post("/api/image/generate", std::string(R"({"prompt":")") + prompt +
                                                R"(","seed":7,"init_image":")" + kPNGDataURL + R"("})");
    auto args = m.sdArgs();
    ASSERT_GE(args.size(), 6u);
    std::vector<std::string> tail(args.end() - 6, args.end());
    EXPECT_EQ(tail[0], "--seed");
    EXPECT_EQ(tail[1], "7");
    EXPECT_EQ(tail[2], "-i");
    EXPECT_EQ(std::filesystem::path(tail[3]).parent_path(), m.tmpDir());
    EXPECT_TRUE(std::filesystem::path(tail[3]).filename().string().starts_with("init_"));
    EXPECT_EQ(tail[4], "--strength");
    EXPECT_EQ(tail[5], "0.65");
    EXPECT_TRUE(folderEntries(m.tmpDir()).empty());
  }

  // A reference that cannot be used is dropped silently: text-to-image.
  for (const char* ref : {"/outputs/images/img_1.png", "no comma here", "data:image/png;base64,@@@"}) {
    // A path, text with no comma and undecodable base64 are all dropped: the run still finishes,
    // with no error event and no -i argument.
    SCOPED_TRACE(ref);
    auto ev = m.post("/api/image/generate", std::string(R"({"prompt":"x","init_image":")") + ref + R"("})");
    EXPECT_EQ(ev.back().name, "done");
    for (const auto& e : ev) EXPECT_NE(e.name, "error");
    auto args = m.sdArgs();
    EXPECT_EQ(std::find(args.begin(), args.end(), "-i"), args.end());
  }
}

TEST(ImageGenerate, ProgressFailureAndMissingOutput) {
  MediaServer m;
  m.installSDCLI();
  m.addModels(kFlux);

  // 1 header + 20 bars + 1 closing line, with blank lines between them.
  auto ev = m.post("/api/image/generate", R"({"prompt":"@lines=20 @blank @crbar @stderr"})");
  // One own event, 22 relayed lines and "done"; the blank lines yield no events.
  ASSERT_EQ(ev.size(), 1u + 22u + 1u);
  for (size_t i = 1; i <= 22; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ev[i].name, "progress");
    // The percentage is 20 + 4·i capped at 92: i=1 gives 24, i=17 gives 88, and from i=18 on it
    // stays at 92.
    EXPECT_EQ(ev[i].data["percent"].get<int>(), i >= 18 ? 92 : static_cast<int>(20 + 4 * i));
  }
  // Bar redraws separated by carriage returns arrive as a single message with the \r kept.
  EXPECT_EQ(ev[2].data["message"], "|=>    | 1/20\r  |===>  | 1/20\r  |=====>| 1/20 - 0.01s/it");
  EXPECT_EQ(ev.back().name, "done");

  ev = m.post("/api/image/generate", R"({"prompt":"@fail"})");
  EXPECT_EQ(ev.back().name, "error");
  // A nonzero exit becomes an error event with its status, and the event before it carries the
  // tool's last output line.
  EXPECT_EQ(ev.back().data["error"], "sd-cli failed: exit status 3");
  EXPECT_EQ(ev[ev.size() - 2].data["message"], "error: model load failed: out of memory");

  // Success is the exit status alone; the file is not checked.
  ev = m.post("/api/image/generate", R"({"prompt":"@nofile"})");
  ASSERT_EQ(ev.back().name, "done");
  // The output file never appeared, yet the run was reported as done.
  EXPECT_FALSE(std::filesystem::exists(outputPathOf(m, ev.back())));
}

// Requests that fail to decode get a 400 in plain text with no event framing.
TEST(ImageGenerate, UndecodableBodyIs400WithoutEvents) {
  MediaServer m;
  for (const char* body : {R"({"steps":2.5})", R"({"seed":1.5})", R"({"prompt":3})", "not json"}) {
    SCOPED_TRACE(body);
    auto r = m.server().post("/api/image/generate", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.body.find("event:"), std::string::npos);
  }
  auto r = m.server().post("/api/image/generate", R"({"steps":2.5})");
  // The decoder's message names the struct and field that failed.
  EXPECT_NE(r.body.find("ImageGenerateRequest.steps"), std::string::npos) << r.body;

  // Numbers out of their field's range are the decoder's error, not a 500
  // and not a value cut to 32 bits.
  const std::vector<std::pair<std::string, std::string>> outOfRange = {
      {R"({"cfg_scale":1e400})", "json: cannot unmarshal number 1e400 into Go struct field ImageGenerateRequest.cfg_scale of type float64\n"},
      {R"({"width":4294967808})", "json: cannot unmarshal number 4294967808 into Go struct field ImageGenerateRequest.width of type int\n"},
  };
  // The whole body must equal the decoder's text, trailing newline included.
  for (const auto& [body, text] : outOfRange) {
    SCOPED_TRACE(body);
    auto bad = m.server().post("/api/image/generate", body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, text);
  }
}

namespace {

// The sd-cli stand-in started by the server (a direct child), or 0.
pid_t findChildTool(pid_t server) {
  // Each process is a numeric directory under /proc; other entries are skipped.
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile(e.path().string() + "/stat");
    // The last ')' ends the command name, which may itself contain ')'; after ") " come the state
    // letter and the parent pid, which "%*c %d" skips and reads.
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(sd-cli)") == std::string::npos) continue;
    int ppid = 0;
    std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
    // Only an sd-cli whose parent is the server itself is returned.
    if (ppid == server) return std::stoi(name);
  }
  return 0;
}

// Opens a raw loopback connection; the fd is returned even if connect fails, since the check is
// not fatal.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

}  // namespace

// A raw socket lets the test drop the connection while the event stream is still open.
TEST(ImageGenerate, PageGoingAwayKillsTheToolAndRemovesTheReference) {
  MediaServer m;
  m.installSDCLI();
  m.addModels(kFlux);
  std::string body = std::string(R"({"prompt":"@hang","init_image":")") + kPNGDataURL + R"("})";
  int fd = connectTo(m.server().port());
  // The request is built by hand with the server's bearer key, as the test client would send it.
  std::string req = "POST /api/image/generate HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m.server().port()) +
                    "\r\nAuthorization: Bearer " + m.server().key() +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test.
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // Read until the tool's own first line has been relayed: it is running.
  std::string got;
  char buf[4096];
  // The tool's header line names it, so seeing it means sd-cli has started.
  while (got.find("stand-in") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<size_t>(n));
  }
  pid_t tool = findChildTool(static_cast<pid_t>(m.server().process().processId()));
  ASSERT_NE(tool, 0);
  // A pidfd lets the test wait for a process that is not its own child.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, tool, 0));
  ASSERT_GE(pidfd, 0);
  // While the tool runs, the only entry in TMPDIR is the reference picture.
  EXPECT_EQ(folderEntries(m.tmpDir()).size(), 1u);
  ::close(fd);

  // The stand-in would wait forever: only the server can end it.
  pollfd exited{pidfd, POLLIN, 0};
  // A pidfd becomes readable when the process exits; this waits up to 60 s.
  EXPECT_EQ(::poll(&exited, 1, 60'000), 1) << "sd-cli still runs after the client left";
  ::close(pidfd);

  // The reference goes right after the tool has been reaped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Removal follows reaping asynchronously, so the folder is polled every 20 ms for up to 30 s.
  while (!folderEntries(m.tmpDir()).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(folderEntries(m.tmpDir()).empty());
}

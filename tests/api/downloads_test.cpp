// Model downloads and deletion against a fixture model hub.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "engines/sha256.h"
#include "http/json.h"
#include "support/fixture_server.h"
#include "support/eventually.h"
#include "support/fixture_sse_client.h"
#include "support/test_server.h"

namespace fs = std::filesystem;

namespace {

// One mebibyte; 10 * kMiB is the 10485760 that appears in the Range headers below.
constexpr size_t kMiB = 1024 * 1024;
// The hub path of the single file of model id "qwen3.5-2b-lite"; fileName of this path gives
// kQwenFile.
const std::string kQwenPath = "/unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q4_K_M.gguf";
const std::string kQwenFile = "Qwen3.5-2B-Q4_K_M.gguf";
// The four files of model "flux1-schnell-gguf", in the order the downloader numbers them [1/4] to
// [4/4].
const std::vector<std::string> kFluxPaths = {
    "/leejet/FLUX.1-schnell-gguf/resolve/main/flux1-schnell-q4_0.gguf",
    "/black-forest-labs/FLUX.1-schnell/resolve/main/ae.safetensors",
    "/comfyanonymous/flux_text_encoders/resolve/main/clip_l.safetensors",
    "/comfyanonymous/flux_text_encoders/resolve/main/t5xxl_fp8_e4m3fn.safetensors",
};

// The seed fixes the content, so contents and digests are the same on every run. Each generator
// value is cut down to one char.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A missing file reads as an empty string, so comparisons against expected content fail instead of
// throwing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string sha256Hex(const std::string& bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hexDigest();
}

// Takes everything after the last slash; for example, kQwenPath gives "Qwen3.5-2B-Q4_K_M.gguf".
std::string fileName(const std::string& hubPath) { return hubPath.substr(hubPath.rfind('/') + 1); }

Json data(const SSEEvent& e) { return Json::parse(e.data); }

//! A body that arrives in pieces far enough apart that the downloader's
//! 180 ms throttle lets progress reports through.
FixtureReply slowly(std::string body, size_t chunk) {
  // Each 250 ms gap is longer than the 180 ms throttle, so a report can pass after every piece.
  // For example, 1 MiB sent in 256 KiB pieces arrives in four pieces.
  FixtureReply r;
  r.body = std::move(body);
  r.chunk = chunk;
  r.pause = std::chrono::milliseconds(250);
  return r;
}

struct Hub {
  // Declared before server because the server's options read hub.url(). They are destroyed in
  // reverse order, so the server stops before the hub does.
  FixtureServer hub;
  TestServer server;
  //! `env`: more of the workstation's environment, e.g. TOVEL_TEST_FREE_BYTES,
  //! which the downloader answers instead of the disk's real free space.
  explicit Hub(std::vector<std::string> env = {}) : server(options(hub, std::move(env))) {}
  // TOVEL_HUB_URL points the downloader at the fixture instead of the real hub.
  static ServerOptions options(const FixtureServer& hub, std::vector<std::string> env) {
    env.push_back("TOVEL_HUB_URL=" + hub.url());
    return ServerOptions{env};
  }

  //! Serves the model file as the hub does: the resolve path answers with a
  //! redirect that names the file's digest and size, and the storage host
  //! behind it sends the bytes (with an etag of its own).
  void serveLinked(const std::string& hubPath, FixtureReply content, const std::string& etag, size_t size) {
    // The storage path is "/cdn" plus the last path segment; for kQwenPath that is
    // "/cdn/Qwen3.5-2B-Q4_K_M.gguf".
    const std::string cdn = "/cdn" + hubPath.substr(hubPath.rfind('/'));
    // The storage host's ETag is a fixed text, not a digest, so only X-Linked-Etag from the
    // redirect can serve as the checksum.
    content.headers.emplace_back("ETag", "\"cdn-etag\"");
    hub.serve(cdn, std::move(content));
    FixtureReply redirect{302, ""};
    // X-Linked-Size is the published size that the cut-transfer and disk-space tests depend on.
    redirect.headers = {{"Location", cdn}, {"X-Linked-Etag", etag}, {"X-Linked-Size", std::to_string(size)}};
    hub.serve(hubPath, redirect);
  }

  std::string modelPath(const std::string& file) const { return server.dataDir() + "/models/" + file; }
  std::vector<SSEEvent> download(const std::string& id) const {
    return parseSSE(server.post("/api/models/download", R"({"id":")" + id + R"("})").body);
  }
  std::string body(const std::string& id) const { return R"({"id":")" + id + R"("})"; }
};

// Keeps only progress events, dropping the final done or error.
std::vector<SSEEvent> progressOf(const std::vector<SSEEvent>& events) {
  std::vector<SSEEvent> out;
  for (auto& e : events)
    if (e.event == "progress") out.push_back(e);
  return out;
}

}  // namespace

TEST(Downloads, AllFilesPresentSendsOnlyDone) {
  Hub h;
  for (auto& p : kFluxPaths) writeFile(h.modelPath(fileName(p)), "x");
  auto events = h.download("flux1-schnell-gguf");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "done");
  EXPECT_EQ(events[0].data, R"({"ok":true})");
  // When every file is already present, nothing at all is requested from the hub.
  EXPECT_TRUE(h.hub.requests().empty());
}

TEST(Downloads, LaterFilesReportTheirShareWithTheirPrefix) {
  Hub h;
  // The first file is present, so it is skipped without a request; files 2 to 4 are fetched.
  writeFile(h.modelPath(fileName(kFluxPaths[0])), "present");
  std::vector<std::string> contents;
  for (size_t i = 1; i < kFluxPaths.size(); ++i) {
    contents.push_back(randomBytes(kMiB, static_cast<unsigned>(i)));
    h.hub.serve(kFluxPaths[i], i == 1 ? slowly(contents.back(), 256 * 1024) : FixtureReply{200, contents.back()});
  }
  auto events = h.download("flux1-schnell-gguf");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "done");
  EXPECT_EQ(h.hub.count(kFluxPaths[0]), 0u);

  size_t secondFile = 0;
  for (auto& e : progressOf(events)) {
    Json d = data(e);
    std::string msg = d["message"];
    // The rfind(..., 0) == 0 test checks the prefix, so only the second file's reports are
    // counted.
    if (msg.rfind("[2/4] ae.safetensors · ", 0) != 0) continue;
    ++secondFile;
    // With four files, each file's share is a quarter of the whole, so the second file's reports
    // lie between 25 and 50.
    EXPECT_GE(d["percent"].get<double>(), 25.0) << msg;
    EXPECT_LE(d["percent"].get<double>(), 50.0) << msg;
  }
  EXPECT_GE(secondFile, 2u) << "a slow file reports while it arrives and once when verified";
  auto last = data(progressOf(events).back());
  EXPECT_EQ(last["message"], "[4/4] t5xxl_fp8_e4m3fn.safetensors · verified");
  EXPECT_EQ(last["percent"], 100);
  for (size_t i = 1; i < kFluxPaths.size(); ++i) {
    EXPECT_EQ(readFile(h.modelPath(fileName(kFluxPaths[i]))), contents[i - 1]);
    EXPECT_FALSE(fs::exists(h.modelPath(fileName(kFluxPaths[i])) + ".part"));
  }
}

// A 10 MiB partial file meets the three answers a hub can give to a resume.
TEST(Downloads, ResumeFollowsTheHubsAnswer) {
  // An 11 MiB file with its first 10 MiB already on disk as the partial file.
  const std::string full = randomBytes(11 * kMiB, 7);
  const std::string partial = full.substr(0, 10 * kMiB);
  struct Case {
    const char* name;
    bool honourRange;
    bool partialIsWhole;  // the hub holds exactly the partial's bytes: 416
  };
  for (const Case& c : {Case{"206 appends", true, false}, Case{"200 truncates", false, false},
                        Case{"416 promotes", true, true}}) {
    SCOPED_TRACE(c.name);
    Hub h;
    const std::string dest = h.modelPath(kQwenFile);
    // A 200 rewrites the file from zero, so its partial holds other bytes.
    writeFile(dest + ".part", c.honourRange ? partial : randomBytes(10 * kMiB, 99));
    // When the Range is honoured, only the last 1 MiB is sent, in 256 KiB pieces. A 200 reply
    // resends all 11 MiB, in 1 MiB pieces. In the 416 case the hub holds just the 10 MiB, so a
    // Range starting at 10 MiB has nothing left to send.
    FixtureReply r = slowly(c.partialIsWhole ? partial : full, c.honourRange ? 256 * 1024 : kMiB);
    r.honourRange = c.honourRange;
    h.hub.serve(kQwenPath, r);

    auto events = h.download("qwen3.5-2b-lite");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "done") << events.back().data;
    auto seen = h.hub.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The Range starts at the partial file's length: 10 × 1048576 = 10485760.
    EXPECT_EQ(seen[0].range, "bytes=10485760-");
    EXPECT_EQ(readFile(dest), c.partialIsWhole ? partial : full);
    EXPECT_FALSE(fs::exists(dest + ".part"));

    auto progress = progressOf(events);
    // A 416 reply renames the partial file as it is, and no progress is reported at all.
    if (c.partialIsWhole) {
      EXPECT_TRUE(progress.empty());
      continue;
    }
    ASSERT_GE(progress.size(), 2u);
    // The last report is the "verified" one and is skipped here.
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
      std::string msg = data(progress[i])["message"];
      // Sizes are divided by 1048576, so 11 * kMiB shows as "11.0 MB".
      EXPECT_NE(msg.find(" / 11.0 MB"), std::string::npos) << msg;
      // The middle dot takes two bytes in UTF-8, so "· " is three bytes long and the number starts
      // three bytes past it.
      double written = std::stod(msg.substr(msg.find("· ") + 3));
      if (c.honourRange) {
        EXPECT_GE(written, 10.0) << msg;  // counting starts at the offset
      } else if (i == 0) {
        EXPECT_LT(written, 10.0) << msg;  // counting starts again at zero
      }
    }
  }
}

TEST(Downloads, UndeclaredLengthReportsZeroUntilVerified) {
  Hub h;
  const std::string content = randomBytes(kMiB, 3);
  FixtureReply r = slowly(content, 256 * 1024);
  // With no Content-Length the total is unknown, so reports show "0.0 MB" and 0 percent until
  // verification sets 100.
  r.declareLength = false;
  h.hub.serve(kQwenPath, r);
  auto progress = progressOf(h.download("qwen3.5-2b-lite"));
  ASSERT_GE(progress.size(), 2u);
  for (size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(data(progress[i])["percent"], 0);
    EXPECT_NE(data(progress[i])["message"].get<std::string>().find(" / 0.0 MB"), std::string::npos);
  }
  EXPECT_EQ(data(progress.back())["message"], "[1/1] Qwen3.5-2B-Q4_K_M.gguf · verified");
  EXPECT_EQ(data(progress.back())["percent"], 100);
  EXPECT_EQ(readFile(h.modelPath(kQwenFile)), content);
}

// A connection cut mid-body is resumed from the partial file without the
// page noticing: one stream, progress that never goes back, a whole file.
TEST(Downloads, TransferCutOnceResumesByItself) {
  const std::string content = randomBytes(3 * kMiB, 5);
  struct Case {
    const char* name;
    bool declareLength;  // without it only the hub's published size shows the cut
  };
  for (const Case& c : {Case{"declared length", true}, Case{"undeclared length", false}}) {
    SCOPED_TRACE(c.name);
    Hub h;
    FixtureReply cut = slowly(content, 256 * 1024);
    cut.declareLength = c.declareLength;
    // The first transfer breaks after 1 MiB; the retry sends the rest.
    cut.dropAfter = kMiB;
    cut.dropTimes = 1;
    h.serveLinked(kQwenPath, cut, "\"" + sha256Hex(content) + "\"", content.size());

    auto events = h.download("qwen3.5-2b-lite");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "done") << events.back().data;
    EXPECT_EQ(readFile(h.modelPath(kQwenFile)), content);
    EXPECT_FALSE(fs::exists(h.modelPath(kQwenFile) + ".part"));
    auto seen = h.hub.requests();
    // The order is resolve, storage, resolve, storage. The retry sends its Range to the resolve
    // path and again to the storage host after the redirect.
    ASSERT_EQ(seen.size(), 4u) << "two resolve redirects, two transfers";
    EXPECT_EQ(seen[2].range, "bytes=1048576-");
    EXPECT_EQ(seen[3].range, "bytes=1048576-");
    // Percent must never go down, even across the break.
    double last = 0;
    for (auto& e : progressOf(events)) {
      double p = data(e)["percent"];
      EXPECT_GE(p, last) << e.data;
      last = p;
    }
    EXPECT_EQ(last, 100);
  }
}

TEST(Downloads, TransferCutOnEveryTryFailsAfterItsResumesAndTheNextRequestGoesOn) {
  Hub h;
  const std::string content = randomBytes(3 * kMiB, 5);
  FixtureReply broken{200, content};
  // Each try breaks after 256 KiB, including every resume.
  broken.dropAfter = 256 * 1024;
  h.hub.serve(kQwenPath, broken);
  auto events = h.download("qwen3.5-2b-lite");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "error");
  EXPECT_EQ(h.hub.count(kQwenPath), 4u) << "the first try and three resumes";
  const std::string dest = h.modelPath(kQwenFile);
  EXPECT_FALSE(fs::exists(dest));
  // Four tries of 256 KiB each leave exactly 1 MiB in the partial file.
  EXPECT_EQ(readFile(dest + ".part"), content.substr(0, kMiB));

  // With a reply that does not break, a new request resumes from the 1 MiB already on disk.
  h.hub.serve(kQwenPath, FixtureReply{200, content});
  events = h.download("qwen3.5-2b-lite");
  EXPECT_EQ(events.back().event, "done");
  EXPECT_EQ(h.hub.requests().back().range, "bytes=1048576-");
  EXPECT_EQ(readFile(dest), content);
  EXPECT_FALSE(fs::exists(dest + ".part"));
}

// The hub's X-Linked-Etag is the file's SHA-256: the file reaches its final
// name only when it matches, a resumed file counted from its first byte.
TEST(Downloads, FilesAreCheckedAgainstTheHubsDigest) {
  const std::string content = randomBytes(2 * kMiB, 21);
  const std::string good = sha256Hex(content);
  const std::string other = sha256Hex("something else");
  struct Case {
    const char* name;
    std::string etag;
    std::string partial;  // left by an earlier transfer
    std::string mismatch;  // the digest the download has, when it must fail
  };
  const std::string damaged = randomBytes(kMiB, 1);  // a partial file whose bytes are not the file's
  // The cases cover a quoted digest and a weak "W/" form, both checked. A 40-character hash is not
  // treated as a digest, so nothing is checked. In the damaged-resume case, the digest is taken
  // over the whole file from its first byte, damaged partial included.
  const std::vector<Case> cases = {
      {"match", "\"" + good + "\"", "", ""},
      {"weak etag", "W/\"" + good + "\"", "", ""},
      {"resumed match", "\"" + good + "\"", content.substr(0, kMiB), ""},
      {"mismatch", "\"" + other + "\"", "", good},
      {"resumed onto damaged bytes", "\"" + good + "\"", damaged, sha256Hex(damaged + content.substr(kMiB))},
      {"git hash is not a digest", "\"" + std::string(40, 'a') + "\"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub h;
    const std::string dest = h.modelPath(kQwenFile);
    if (!c.partial.empty()) writeFile(dest + ".part", c.partial);
    h.serveLinked(kQwenPath, FixtureReply{200, content}, c.etag, content.size());
    auto events = h.download("qwen3.5-2b-lite");
    ASSERT_FALSE(events.empty());
    if (c.mismatch.empty()) {
      EXPECT_EQ(events.back().event, "done") << events.back().data;
      EXPECT_EQ(readFile(dest), content);
      EXPECT_EQ(data(progressOf(events).back())["message"], "[1/1] Qwen3.5-2B-Q4_K_M.gguf · verified");
    } else {
      EXPECT_EQ(events.back().event, "error");
      // The expected digest in the error is the one the ETag named.
      std::string want = c.etag.find(other) != std::string::npos ? other : good;
      EXPECT_EQ(data(events.back())["error"],
                "checksum mismatch for " + kQwenFile + ": expected sha256 " + want + " but the download has " +
                    c.mismatch + ". The damaged file was removed; download it again.");
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_FALSE(fs::exists(dest + ".part")) << "a damaged file is not resumed";
      for (auto& e : progressOf(events)) EXPECT_EQ(data(e)["message"].get<std::string>().find("verified"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dest + ".part"));
  }
}

TEST(Downloads, RefusesAFileThatDoesNotFitOnTheDisk) {
  // The downloader takes this figure as the free space on the disk.
  Hub h({"TOVEL_TEST_FREE_BYTES=1610612736"});  // 1.5 GiB
  const std::string dest = h.modelPath(kQwenFile);
  writeFile(dest + ".part", "kept");
  // The hub announces 5 GiB and ignores the Range: the answer would truncate
  // the partial file, so the check must come first.
  FixtureReply big{200, randomBytes(kMiB, 3)};
  big.honourRange = false;
  // The announced size is 5 << 30, that is 5 GiB, which is more than the 1.5 GiB free.
  h.serveLinked(kQwenPath, big, "\"" + std::string(64, 'a') + "\"", size_t{5} << 30);
  auto events = h.download("qwen3.5-2b-lite");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "error");
  EXPECT_EQ(data(events[0])["error"], "not enough disk space: need 5.0 GB, 1.5 GB free");
  EXPECT_EQ(readFile(dest + ".part"), "kept");
  EXPECT_FALSE(fs::exists(dest));
  // Only the resolve path is counted here; the refusal is not retried.
  EXPECT_EQ(h.hub.count(kQwenPath), 1u) << "no resume of a refusal";

  // A file that fits goes through under the same figure.
  h.serveLinked(kQwenPath, FixtureReply{200, "small"}, "\"" + sha256Hex("small") + "\"", 5);
  // The partial file is removed so the small file starts from zero instead of resuming onto
  // "kept".
  std::filesystem::remove(dest + ".part");
  EXPECT_EQ(h.download("qwen3.5-2b-lite").back().event, "done");
}

TEST(Downloads, HubErrorStatusEndsTheStreamAndKeepsThePartial) {
  Hub h;
  const std::string dest = h.modelPath(kQwenFile);
  writeFile(dest + ".part", "partial");
  h.hub.serve(kQwenPath, FixtureReply{404, "gone"});
  // A 404 ends the stream with a single error event naming the URL, and the partial file stays.
  auto events = h.download("qwen3.5-2b-lite");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "error");
  EXPECT_EQ(data(events[0])["error"], "HTTP 404 downloading " + h.hub.url(kQwenPath));
  EXPECT_EQ(readFile(dest + ".part"), "partial");
}

TEST(Downloads, UnknownIdsAndBadBodies) {
  Hub h;
  // An unknown id still gets an event stream, holding a single error event.
  auto events = h.download("no-such-model");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "error");
  EXPECT_EQ(events[0].data, R"({"error":"model not found"})");

  auto bad = h.server.post("/api/models/download", "{");
  EXPECT_EQ(bad.status, 400);
  // A body that breaks off gets 400 and the decoder's text.
  EXPECT_EQ(bad.body, "unexpected EOF\n");
  EXPECT_EQ(h.server.post("/api/models/delete", R"({"id":7})").status, 400);

  auto missing = h.server.post("/api/models/delete", h.body("no-such-model"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "model not found\n");
}

TEST(Downloads, DeleteRemovesFinalAndPartialFiles) {
  Hub h;
  // Deleting a model that has no files still answers 200.
  auto nothing = h.server.post("/api/models/delete", h.body("flux1-schnell-gguf"));
  EXPECT_EQ(nothing.status, 200);
  EXPECT_EQ(nothing.body, "{\"deleted\":true}\n");

  writeFile(h.modelPath(fileName(kFluxPaths[0])), "a");
  writeFile(h.modelPath(fileName(kFluxPaths[1])) + ".part", "b");
  // A file of another model must survive the delete.
  writeFile(h.modelPath(kQwenFile), "other model");
  EXPECT_EQ(h.server.post("/api/models/delete", h.body("flux1-schnell-gguf")).status, 200);
  EXPECT_FALSE(fs::exists(h.modelPath(fileName(kFluxPaths[0]))));
  EXPECT_FALSE(fs::exists(h.modelPath(fileName(kFluxPaths[1])) + ".part"));
  EXPECT_TRUE(fs::exists(h.modelPath(kQwenFile)));
}

// The page may go away mid-transfer; the file must still arrive, from the
// one transfer that was running.
TEST(Downloads, TransferOutlivesThePage) {
  Hub h;
  const std::string content = randomBytes(2 * kMiB, 11);
  FixtureReply r = slowly(content, 128 * 1024);
  // The hub stops sending at 512 KiB until release() is called.
  r.holdAt = 512 * 1024;
  h.hub.serve(kQwenPath, r);

  SSEStream page(h.server.url("/api/models/download"), h.body("qwen3.5-2b-lite"));
  auto first = page.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event, "progress");
  // Confirms the transfer is paused before the page leaves.
  ASSERT_TRUE(h.hub.waitHeld());
  page.disconnect();
  // The page's handler has ended (the server closed its connection) while
  // the body is still held, so an abort on disconnect would show.
  ASSERT_TRUE(eventually([&] { return h.server.openConnections() == 0; }));
  h.hub.release();

  // Either way, the count of 1 shows that no second transfer was started.
  auto events = h.download("qwen3.5-2b-lite");  // joins, or finds the file done
  EXPECT_EQ(events.back().event, "done");
  EXPECT_EQ(h.hub.count(kQwenPath), 1u);
  EXPECT_EQ(readFile(h.modelPath(kQwenFile)), content);
}

TEST(Downloads, SecondRequestJoinsTheRunningTransfer) {
  Hub h;
  const std::string content = randomBytes(2 * kMiB, 13);
  FixtureReply r = slowly(content, 128 * 1024);
  r.holdAt = 512 * 1024;
  h.hub.serve(kQwenPath, r);

  SSEStream a(h.server.url("/api/models/download"), h.body("qwen3.5-2b-lite"));
  ASSERT_TRUE(a.next());
  SSEStream b(h.server.url("/api/models/download"), h.body("qwen3.5-2b-lite"));
  // A joining stream gets the latest progress at once instead of waiting for the next report.
  auto joined = b.next();  // the latest progress, at once
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->event, "progress");
  EXPECT_EQ(data(*joined)["message"].get<std::string>().rfind("[1/1] Qwen3.5-2B-Q4_K_M.gguf · ", 0), 0u);
  h.hub.release();

  for (SSEStream* s : {&a, &b}) {
    auto rest = s->rest();
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().event, "done");
    // The event before done is the "verified" report, for both streams.
    EXPECT_EQ(data(rest[rest.size() - 2])["message"], "[1/1] Qwen3.5-2B-Q4_K_M.gguf · verified");
  }
  EXPECT_EQ(h.hub.count(kQwenPath), 1u);
  EXPECT_EQ(readFile(h.modelPath(kQwenFile)), content);
}

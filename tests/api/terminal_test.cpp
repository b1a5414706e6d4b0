// The terminal through the real server: real bash, real processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <fstream>

#include "http/json.h"
#include "support/test_server.h"

namespace {

struct Run {
  std::vector<std::string> chunks;
  std::string output;  // the chunks joined
  SortedJson exitCode;  // the code of the "exit" event; null when none came
  std::string raw;
  bool exitLast = false;
};

Run exec(const TestServer& s, const std::string& command, const std::string& cwd = "") {
  auto r = s.post("/api/terminal/exec", toJSON(Json{{"command", command}, {"cwd", cwd}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
  Run run;
  run.raw = r.body;
  auto events = parseSSE(r.body);
  for (size_t i = 0; i < events.size(); ++i) {
    auto data = SortedJson::parse(events[i].data);
    if (events[i].event == "message") {
      run.chunks.push_back(data["chunk"]);
      run.output += run.chunks.back();
    } else if (events[i].event == "exit") {
      run.exitCode = data["code"];
      run.exitLast = i + 1 == events.size();
    } else {
      ADD_FAILURE() << "unexpected event " << events[i].event;
    }
  }
  return run;
}

TEST(Terminal, StreamsLargeOutputInRawChunks) {
  TestServer s;
  std::string expected;
  for (int i = 0; expected.size() < 10000; ++i) expected += "line " + std::to_string(i) + "\n";
  expected.resize(10000);
  TempDir d;
  d.write("out.txt", expected);
  auto run = exec(s, "cat out.txt", d.path());
  EXPECT_GE(run.chunks.size(), 3u);
  for (const auto& c : run.chunks) EXPECT_LE(c.size(), 4096u);
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.exitLast);

  auto err = exec(s, "cat out.txt >&2; exit 3", d.path());
  EXPECT_GE(err.chunks.size(), 3u);
  EXPECT_EQ(err.output, expected);
  EXPECT_EQ(err.exitCode, 3);
}

TEST(Terminal, ExitCodesOutputAndInput) {
  TestServer s;
  struct Case {
    std::string command;
    std::string output;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"echo hello", "hello\n", 0},
      {"", "", 0},
      {"printf oops >&2; exit 255", "oops", 255},
      // A command ended by a signal reads as the shell reports it, never negative.
      {"kill -SEGV $$", "", 139},
      {"kill -KILL $$", "", 137},
      // Input is at its end at once.
      {"cat; read x || echo eof", "eof\n", 0},
      // Bytes that are not UTF-8 arrive as replacement characters.
      {"printf 'caf\\351'", "caf\xef\xbf\xbd", 0},
      {"printf '%s' \"$0\" | grep -q bash && echo bash", "bash\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto run = exec(s, c.command);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitCode, c.code);
    EXPECT_TRUE(run.exitLast);
    EXPECT_EQ(run.raw.find("\"code\":-"), std::string::npos);
  }
}

TEST(Terminal, CommandsStartWithDefaultSignalsAndPipelinesEnd) {
  TestServer s;
  struct Case {
    std::string command;
    std::string output;
  };
  // The workstation itself ignores SIGPIPE; its children must not. A writer
  // whose reader has gone then dies quietly instead of failing with "Broken
  // pipe" on every write, and an endless writer ends with its pipeline.
  const std::vector<Case> cases = {
      // Signals 32 and 33 belong to the C library's threads and cannot be
      // set by a program; a sanitizer runtime leaves them ignored.
      {R"(grep '^SigBlk:' /proc/self/status; )"
       R"(printf 'SigIgn:\t%016x\n' $(( 0x$(awk '/^SigIgn/ {print $2}' /proc/self/status) & ~0x180000000 )))",
       "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"},
      {"yes | head -1", "y\n"},
      // Bounded, so that a regression fails instead of hanging the suite.
      {"timeout 60 bash -c 'while :; do echo x; done | head -1'", "x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto run = exec(s, c.command);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitCode, 0);
  }
}

TEST(Terminal, MissingFolderIsAnErrorLineThenExitOne) {
  TestServer s;
  auto run = exec(s, "echo never", "/no/such/folder");
  EXPECT_EQ(run.output, "ERR: chdir /no/such/folder: No such file or directory\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.chunks.size(), 1u);

  auto bad = s.post("/api/terminal/exec", "{\"command\": true}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(bad.body.find("cannot unmarshal bool"), std::string::npos) << bad.body;
}

TEST(Terminal, EmptyFolderFollowsTheLastListing) {
  TempDir start, listed;
  TestServer s(ServerOptions{.cwd = start.path()});
  EXPECT_EQ(exec(s, "pwd").output, start.path() + "\n");
  ASSERT_EQ(s.get("/api/workspace/tree?path=" + listed.path()).status, 200);
  EXPECT_EQ(exec(s, "pwd").output, listed.path() + "\n");
  EXPECT_EQ(exec(s, "pwd", start.path()).output, start.path() + "\n");
}

pid_t readPid(const std::string& file) {
  std::ifstream f(file);
  pid_t v = 0;
  f >> v;
  return v;
}

// Waits for the process to end (a zombie counts as ended) without polling.
bool waitGone(pid_t pid, std::chrono::seconds limit) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
  ::close(fd);
  return n == 1;
}

TEST(Terminal, ClientLeavingKillsTheCommandTree) {
  TestServer s;
  TempDir d;
  // The background sleep keeps its own copy of the output pipe: killing only
  // the shell would leave it, and the readers, running.
  std::string command = "sleep 1000 & echo $! > bg.pid; echo $$ > sh.pid; echo started; wait";
  {
    SSEStream page(s.url("/api/terminal/exec"), toJSON(Json{{"command", command}, {"cwd", d.path()}}));
    std::string got;
    while (got.find("started") == std::string::npos) {
      auto e = page.next();
      ASSERT_TRUE(e) << got;
      if (e->event == "message") got += SortedJson::parse(e->data)["chunk"].get<std::string>();
    }
  }  // leave once it runs
  pid_t bg = readPid(d.path() + "/bg.pid");
  pid_t shell = readPid(d.path() + "/sh.pid");
  ASSERT_GT(bg, 0);
  ASSERT_GT(shell, 0);
  EXPECT_TRUE(waitGone(bg, std::chrono::seconds(30)));
  EXPECT_TRUE(waitGone(shell, std::chrono::seconds(30)));
  // The service is still answering afterwards.
  EXPECT_EQ(exec(s, "echo ok").output, "ok\n");
}

}  // namespace

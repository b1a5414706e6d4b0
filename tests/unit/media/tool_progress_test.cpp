/*
 * Tests relayToolProgress by writing tool output into a real pipe and turning the server-sent
 * events it produces back into percentages and messages. The relay helper runs a writer thread on
 * the pipe's write end while relayToolProgress reads the other end into an SSEWriter over a
 * CaptureWriter, whose collected body parseSSE then splits into events. The cases cover line
 * splitting and trimming, the per-caller ceiling on percentages, lines over kMaxToolLine, invalid
 * UTF-8, and returning on a fired token while the pipe stays open.
 */
#include "media/tool_progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/test_server.h"

namespace {

// Response sink that keeps every written byte in body and only counts flushes; header calls are
// dropped.
class CaptureWriter : public ResponseWriter {
 public:
  void setHeader(std::string_view, std::string_view) override {}
  void removeHeader(std::string_view) override {}
  void writeHeader(int) override {}
  bool write(std::string_view data) override {
    body.append(data);
    return true;
  }
  void flush() override { ++flushes; }
  std::string body;
  int flushes = 0;
};

struct Relayed {
  std::vector<double> percents;
  std::vector<std::string> messages;
};

// Feeds `output` through a real pipe (from another thread, so a long output
// cannot fill the pipe and block the test) and collects the events.
Relayed relay(const std::string& output, int start, int ceiling, int step) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The lambda captures output and fds by reference, which holds because writer is joined before
  // relay returns; closing the write end is what lets the reader see end of file.
  std::thread writer([&] {
    size_t off = 0;
    while (off < output.size()) {
      ssize_t n = ::write(fds[1], output.data() + off, output.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  CaptureWriter w;
  SSEWriter sse(w);
  ReadEnd output(fds[0]);
  relayToolProgress(sse, output, start, ceiling, step);
  writer.join();
  Relayed r;
  // Every event must be a progress event whose JSON data carries a numeric percent and a string
  // message.
  for (const auto& ev : parseSSE(w.body)) {
    EXPECT_EQ(ev.event, "progress");
    auto j = Json::parse(ev.data);
    r.percents.push_back(j["percent"].get<double>());
    r.messages.push_back(j["message"].get<std::string>());
  }
  return r;
}

std::string numberedLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "step " + std::to_string(i) + "\n";
  return s;
}

}  // namespace

TEST(RelayToolProgress, LineSplittingAndTrimming) {
  // Blank and whitespace-only lines yield no event and do not advance the percentage, so the three
  // messages get 20+4, 20+8 and 20+12.
  auto r = relay("  first  \r\n\n   \r\nbar 1/4\rbar 2/4\rbar 4/4\r\n\tlast without newline", 20, 92, 4);
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[0], "first");
  EXPECT_EQ(r.messages[1], "bar 1/4\rbar 2/4\rbar 4/4");  // inner carriage returns stay
  EXPECT_EQ(r.messages[2], "last without newline");
  EXPECT_EQ(r.percents, (std::vector<double>{24, 28, 32}));
}

TEST(RelayToolProgress, CeilingPerCaller) {
  struct Case {
    int start, ceiling, step;
    int firstAtTop;  // 1-based line from which every event carries `top`
    double top;
  };
  for (const Case& c : {Case{20, 92, 4, 18, 92}, Case{10, 90, 3, 27, 91}, Case{25, 92, 8, 9, 97}}) {
    SCOPED_TRACE(c.start);
    auto r = relay(numberedLines(40), c.start, c.ceiling, c.step);
    ASSERT_EQ(r.percents.size(), 40u);
    EXPECT_EQ(r.percents[0], c.start + c.step);
    EXPECT_LT(r.percents[c.firstAtTop - 2], c.top);
    for (size_t i = c.firstAtTop - 1; i < r.percents.size(); ++i) EXPECT_EQ(r.percents[i], c.top);
  }
}

TEST(RelayToolProgress, OverlongLineIsDrainedAndLaterLinesStillRelayed) {
  std::string atLimit(kMaxToolLine, 'a');
  std::string tooLong(kMaxToolLine + 1, 'b');
  std::string huge(3 * kMaxToolLine + 17, 'c');  // spans several reads
  // A line of exactly kMaxToolLine bytes is kept even with its CRLF ending, while longer lines are
  // dropped whole, including the last one, which reaches end of file without a newline.
  auto r = relay("before\n" + atLimit + "\r\n" + tooLong + "\n" + huge + "\nafter\n" + huge, 20, 92, 4);
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[0], "before");
  EXPECT_EQ(r.messages[1], atLimit);
  EXPECT_EQ(r.messages[2], "after");
}

TEST(RelayToolProgress, InvalidUTF8BecomesReplacementCharacter) {
  // Each of the two invalid bytes becomes its own replacement character, and the text around them
  // is kept.
  auto r = relay("ok \xff\xfe done\n", 25, 92, 8);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], "ok \xEF\xBF\xBD\xEF\xBF\xBD done");
}

TEST(RelayToolProgress, EndsWhenTheRequestIsCancelledThoughThePipeStaysOpen) {
  // Something outside the tool's process group may hold the pipe open; the
  // request's end must still free its thread.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "line\n", 5), 5);
  CancelToken cancel;
  cancel.cancel();
  CaptureWriter w;
  SSEWriter sse(w);
  ReadEnd output(fds[0]);
  // With the token already fired the call has to return although fds[1] is still open; a hang here
  // is the failure.
  relayToolProgress(sse, output, 20, 92, 4, &cancel);
  ::close(fds[1]);
}

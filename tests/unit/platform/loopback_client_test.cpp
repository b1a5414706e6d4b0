/*
 * Tests the chunked-body decoder and the loopback HTTP client against hand-written bytes.
 * ChunkedBody gets one body split at every offset and byte by byte, then broken framings, then a
 * reader that asks to stop. RawServer accepts one connection on an ephemeral loopback port,
 * captures the request and sends scripted response pieces, some held until the client's data
 * callback has fired, so the tests can see what the client hands on before an answer is complete.
 * streamFrom drives loopbackStream against it; the remaining tests use loopbackFetch for request
 * contents, refusals, a refused port, timeouts, stalls and cancellation.
 */
#include "platform/loopback_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/chunked_body.h"
#include "platform/socket.h"

using namespace std::chrono_literals;

namespace {

struct Decoded {
  std::string data;
  ChunkedBody::Step last = ChunkedBody::Step::More;
};

// Feeds parts in order and stops at the first step other than More, so last tells whether the body
// ended, broke or was stopped.
Decoded decodeInParts(const std::vector<std::string_view>& parts) {
  ChunkedBody body;
  Decoded d;
  for (auto part : parts) {
    d.last = body.feed(part, [&](std::string_view piece) {
      d.data.append(piece);
      return true;
    });
    if (d.last != ChunkedBody::Step::More) break;
  }
  return d;
}

// The first chunk carries an extension after ';', the size "E " has a trailing space and covers 14
// bytes (" in", two CRLFs and "chunks."), a trailer follows the zero chunk, and "NEXT" lies past
// the end of the body.
constexpr std::string_view kChunked = "4;name=value\r\nWiki\r\n5\r\npedia\r\nE \r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: x\r\n\r\nNEXT";

}  // namespace

TEST(ChunkedBody, DecodesWhereverTheBytesAreSplit) {
  // cut runs from 0 to the full size, so at both ends one of the two parts is empty.
  for (size_t cut = 0; cut <= kChunked.size(); ++cut) {
    SCOPED_TRACE("split at " + std::to_string(cut));
    auto d = decodeInParts({kChunked.substr(0, cut), kChunked.substr(cut)});
    EXPECT_EQ(d.data, "Wikipedia in\r\n\r\nchunks.");
    EXPECT_EQ(d.last, ChunkedBody::Step::Done);
  }
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < kChunked.size(); ++i) bytes.push_back(kChunked.substr(i, 1));
  EXPECT_EQ(decodeInParts(bytes).data, "Wikipedia in\r\n\r\nchunks.");
}

TEST(ChunkedBody, RefusesBrokenFraming) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Seventeen hex digits cannot fit in 64 bits, and 5000 size digits with no line end must be
  // refused rather than waited on.
  std::vector<Case> cases = {
      {"a size that is not hex", "zz\r\nab\r\n0\r\n\r\n"},
      {"an empty size", "\r\nab\r\n0\r\n\r\n"},
      {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n"},
      {"a size past 64 bits", "10000000000000000\r\n"},
      {"an endless size line", std::string(5000, '1')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeInParts({c.body}).last, ChunkedBody::Step::Bad);
  }
}

TEST(ChunkedBody, StopsWhenTheReaderAsks) {
  ChunkedBody body;
  int pieces = 0;
  // The callback returns false on its second piece, and feed reports Stopped at that point.
  auto step = body.feed(kChunked, [&](std::string_view) { return ++pieces < 2; });
  EXPECT_EQ(step, ChunkedBody::Step::Stopped);
  EXPECT_EQ(pieces, 2);
}

namespace {

// A one-connection server that reads the request and writes scripted pieces,
// each after the one before has been read by the test where it asks so.
class RawServer {
 public:
  struct Piece {
    std::string bytes;
    bool afterClientSawData = false;  //!< wait until the client has read body data
  };

  // Port 0 lets the system pick a free port, which url reads back through localPort.
  explicit RawServer(std::vector<Piece> pieces, bool hangAfter = false) {
    auto l = listenLoopbackTCP(0);
    if (!l) throw std::runtime_error(l.error());
    m_listener = std::move(*l);
    m_thread = std::thread([this, pieces = std::move(pieces), hangAfter] { serve(pieces, hangAfter); });
  }
  // Releasing first ends a hangAfter wait in serve, so the join below can return.
  ~RawServer() {
    m_release.set_value();
    m_listener.shutdownBoth();
    m_thread.join();
  }
  std::string url(std::string_view path = "/v1/x") const {
    return "http://127.0.0.1:" + std::to_string(m_listener.localPort()) + std::string(path);
  }
  //! Called by the client's data callback.
  void clientSawData() {
    // A promise can be set only once, so later calls do nothing, and the saw future stays ready
    // after the first.
    if (!m_sawData) {
      m_sawData = true;
      m_saw.set_value();
    }
  }
  std::string request() { return m_request.get_future().get(); }

 private:
  void serve(const std::vector<Piece>& pieces, bool hangAfter) {
    AcceptResult a = acceptConnection(m_listener);
    // Without a connection the request promise still gets an empty value, so request() does not
    // block.
    if (!a.connection.valid()) return m_request.set_value("");
    Socket& c = a.connection;
    std::string req;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Reads until the head is complete and, where Content-Length is given, the whole body is in;
    // 16 is the length of "Content-Length: ". A failed read or the 5 s deadline also ends the
    // loop.
    for (;;) {
      size_t head = req.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t at = req.find("Content-Length: ");
        size_t want = at == std::string::npos ? 0 : std::stoul(req.substr(at + 16));
        if (req.size() >= head + 4 + want) break;
      }
      auto n = c.recvUntil(buf, sizeof buf, deadline);
      if (!n) break;
      req.append(buf, *n);
    }
    m_request.set_value(req);
    auto saw = m_saw.get_future();
    for (const auto& p : pieces) {
      // Since saw stays ready after the first data callback, only the first such piece really
      // waits, for up to 5 s, after which serve gives up without sending the rest.
      if (p.afterClientSawData && saw.wait_for(5s) != std::future_status::ready) return;
      if (!c.sendAll(p.bytes)) return;
    }
    // Keeps the connection open until the destructor releases it or 10 s pass, so the client
    // cannot count on the server closing.
    if (hangAfter) m_release.get_future().wait_for(10s);
  }

  Socket m_listener;
  std::thread m_thread;
  std::promise<std::string> m_request;
  std::promise<void> m_saw;
  std::promise<void> m_release;
  bool m_sawData = false;
};

struct Outcome {
  std::expected<long, std::string> status;
  std::string body;
};

// The head callback returns true to go on to the body; every body piece is kept and reported to
// the server, which paces its held pieces on it.
Outcome streamFrom(RawServer& s, HttpRequest req = {}) {
  if (req.url.empty()) req.url = s.url();
  Outcome o;
  o.status = loopbackStream(
      req, [](const HttpResponse&) { return true; },
      [&](std::string_view piece) {
        o.body.append(piece);
        s.clientSawData();
        return true;
      });
  return o;
}

}  // namespace

TEST(LoopbackClient, ReadsEveryWayABodyCanBeFramed) {
  struct Case {
    const char* name;
    std::vector<RawServer::Piece> pieces;
    long status;
    std::string body;
  };
  // Bytes after the declared length are ignored. In the chunked case 9 covers "data: " plus
  // "a\n\n", and the rest of that chunk is held until the client has handed on its first six
  // bytes, so chunk data must pass through before its chunk is complete. A 500 is still an answer,
  // and a 100 Continue head is skipped.
  std::vector<Case> cases = {
      {"a declared length, with bytes after it",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA"}}, 200, "hello"},
      {"chunks, each handed on before the next is sent",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\ndata: "},
        {"a\n\n\r\n", true},
        {"8\r\ndata: b\n\r\n0\r\n\r\n", true}},
       200,
       "data: a\n\ndata: b\n"},
      {"no length: the body ends with the connection",
       {{"HTTP/1.1 500 Internal Server Error\r\n\r\n{\"error\":"}, {"\"boom\"}", true}}, 500, "{\"error\":\"boom\"}"},
      {"a 100 Continue before the answer",
       {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"}}, 201, "ok"},
      {"a head split across writes",
       {{"HTTP/1.1 200 OK\r\nContent-Le"}, {"ngth: 3\r\n\r"}, {"\nabc"}}, 200, "abc"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer s(c.pieces);
    auto o = streamFrom(s);
    ASSERT_TRUE(o.status) << o.status.error();
    EXPECT_EQ(*o.status, c.status);
    EXPECT_EQ(o.body, c.body);
  }
}

TEST(LoopbackClient, ReportsAnswersThatBreakOff) {
  struct Case {
    const char* name;
    std::vector<RawServer::Piece> pieces;
    std::string error;  // a part of the error
  };
  std::vector<Case> cases = {
      {"nothing at all", {}, "empty reply from server"},
      {"a cut-off head", {{"HTTP/1.1 200 OK\r\nContent-"}}, "head was cut off"},
      {"not HTTP", {{"SSH-2.0-OpenSSH\r\n\r\n"}}, "not an HTTP answer"},
      {"a head without end", {{"HTTP/1.1 200 OK\r\n" + std::string(70 * 1024, 'x')}}, "head is too large"},
      {"fewer bytes than declared",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}}, "closed before the answer ended"},
      {"chunks without their last",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"}}, "closed before the answer ended"},
      {"broken chunks", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n"}}, "chunked framing is broken"},
      {"a bad length", {{"HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n"}}, "invalid Content-Length"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer s(c.pieces);
    auto o = streamFrom(s);
    ASSERT_FALSE(o.status) << "status " << *o.status;
    // Every such error begins with the method and the URL, then the cause.
    EXPECT_TRUE(o.status.error().starts_with("GET " + s.url() + ": ")) << o.status.error();
    EXPECT_NE(o.status.error().find(c.error), std::string::npos) << o.status.error();
  }
}

TEST(LoopbackClient, SendsTheRequestAsGiven) {
  RawServer s({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Seen: yes\r\n\r\n{}"}});
  HttpRequest req;
  req.method = "POST";
  req.url = s.url("/v1/chat/completions");
  req.headers = {{"Authorization", "Bearer k"}};
  req.body = R"({"a":1})";
  std::vector<std::string> seen;
  req.onEveryHeader = [&](std::string_view name, std::string_view value) {
    seen.push_back(std::string(name) + "=" + std::string(value));
  };
  // loopbackFetch collects the whole answer, and onEveryHeader sees each response header as sent,
  // in order.
  auto r = loopbackFetch(req);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "{}");
  // Header lookup ignores case: "x-seen" finds "X-Seen".
  EXPECT_EQ(r->header("x-seen"), "yes");
  EXPECT_EQ(seen, (std::vector<std::string>{"Content-Length=2", "X-Seen=yes"}));
  std::string sent = s.request();
  EXPECT_TRUE(sent.starts_with("POST /v1/chat/completions HTTP/1.1\r\n")) << sent;
  // Host, Content-Type and Connection were not among req.headers, so the client adds them;
  // Content-Length 7 is the size of {"a":1}.
  for (std::string line : {"Host: 127.0.0.1:", "Authorization: Bearer k\r\n", "Content-Type: application/json\r\n",
                           "Content-Length: 7\r\n", "Connection: close\r\n"})
    EXPECT_NE(sent.find(line), std::string::npos) << line << " missing from\n" << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"a\":1}")) << sent;
}

TEST(LoopbackClient, RefusesWhatItCannotSendSafely) {
  RawServer s({});
  HttpRequest split;
  split.url = s.url();
  // The CRLF inside the value would start a new header line, and example.com is not a loopback
  // address; both must be refused.
  split.headers = {{"X-Name", "a\r\nInjected: yes"}};
  HttpRequest elsewhere;
  elsewhere.url = "http://example.com:80/";
  for (const auto& req : {split, elsewhere}) {
    auto r = loopbackFetch(req);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("GET " + req.url + ": ")) << r.error();
  }
  // The server got a connection of its own, not a request.
  auto wake = connectLoopbackTCP(std::stoi(s.url().substr(17)));
  ASSERT_TRUE(wake) << wake.error();
  wake->shutdownBoth();
  EXPECT_EQ(s.request(), "");
}

TEST(LoopbackClient, NamesARefusedConnection) {
  int port = 0;
  {
    // The listener closes when it leaves this scope, leaving a port that nothing listens on.
    auto l = listenLoopbackTCP(0);
    ASSERT_TRUE(l);
    port = l->localPort();
  }
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  auto r = loopbackFetch(req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("GET " + req.url + ": dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: "))
      << r.error();
}

TEST(LoopbackClient, EndsASilentServerOnTimeoutStallOrCancel) {
  // The head promises 10 bytes but only 2 arrive and the connection stays open, so stallLimit ends
  // the read, and what did arrive is kept.
  RawServer headOnly({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"}}, true);
  HttpRequest stall;
  stall.url = headOnly.url();
  stall.stallLimit = 1s;
  auto stalled = streamFrom(headOnly, stall);
  ASSERT_FALSE(stalled.status);
  EXPECT_NE(stalled.status.error().find("no data for 1 s"), std::string::npos) << stalled.status.error();
  EXPECT_EQ(stalled.body, "ab");

  RawServer silent({}, true);
  HttpRequest timed;
  timed.url = silent.url();
  timed.timeout = 200ms;
  // The server never answers, so the 200 ms timeout is what ends this fetch.
  auto timedOut = loopbackFetch(timed);
  ASSERT_FALSE(timedOut);
  EXPECT_NE(timedOut.error().find("timed out after 200 ms"), std::string::npos) << timedOut.error();

  RawServer waiting({}, true);
  CancelToken token;
  HttpRequest cancelled;
  cancelled.url = waiting.url();
  cancelled.cancel = &token;
  std::thread canceller([&] {
    waiting.request();  // the request is on its way: the client is waiting for the answer
    token.cancel();
  });
  auto r = loopbackFetch(cancelled);
  canceller.join();
  ASSERT_FALSE(r);
  // Unlike the other errors, cancellation gives this text with no method and URL in front.
  EXPECT_EQ(r.error(), "context canceled");
}

TEST(LoopbackClient, StopsAtTheHeadWhenAsked) {
  RawServer s({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}}, true);
  HttpRequest req;
  req.url = s.url("/health");
  bool sawData = false;
  // Returning false from the head callback on a 200 ends the call with that status before any
  // body; the server keeps the connection open, so reading on would wait.
  auto r = loopbackStream(
      req, [](const HttpResponse& head) { return head.status != 200; },
      [&](std::string_view) { return sawData = true; });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 200);
  EXPECT_FALSE(sawData);
}

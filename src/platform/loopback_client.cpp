#include "platform/loopback_client.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/chunked_body.h"
#include "platform/socket.h"
#include "platform/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each read fills at most this much of one reused buffer.
constexpr size_t kBufferSize = 64 * 1024;
// The check runs before each read, so a head may exceed this by up to one buffer before it is
// refused.
constexpr size_t kMaxHead = 64 * 1024;
// A whole answer gathered in memory; the model server's largest is a few
// megabytes of JSON.
constexpr size_t kMaxFetchBody = 256u << 20;

struct Target {
  int port = 0;
  std::string path;
};

std::optional<Target> parseURL(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return std::nullopt;
  url.remove_prefix(prefix.size());
  size_t slash = url.find('/');
  std::string_view port = url.substr(0, slash);
  Target t;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), t.port);
  if (ec != std::errc() || end != port.data() + port.size() || t.port <= 0 || t.port > 65535) return std::nullopt;
  t.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (t.path.find_first_of(" \r\n") != std::string::npos) return std::nullopt;
  return t;
}

// Nothing a caller passes may start a line of its own in the request.
bool fitsOnALine(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// Caller headers follow the fixed ones as given; a POST always gets Content-Length, even 0.
// Example: POST with body "{}" and no Content-Type adds application/json and Content-Length: 2.
std::string requestText(const HttpRequest& req, const Target& t) {
  std::string s = req.method + " " + t.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(t.port) +
                  "\r\nUser-Agent: tovel/0.4\r\nAccept: */*\r\nConnection: close\r\n";
  bool typed = false;
  for (const auto& [name, value] : req.headers) {
    typed = typed || iequals(name, "Content-Type");
    s.append(name).append(": ").append(value).append("\r\n");
  }
  if (req.method == "POST" || !req.body.empty()) {
    if (!req.body.empty() && !typed) s += "Content-Type: application/json\r\n";
    s += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  }
  s += "\r\n";
  s += req.body;
  return s;
}

// Reads "HTTP/1.1 200 OK\r\nName: value\r\n…" (without the blank line).
bool parseHead(std::string_view head, const HttpRequest& req, HttpResponse& out) {
  size_t eol = head.find("\r\n");
  std::string_view status = head.substr(0, eol);
  // In "HTTP/1.1 200 OK" index 8 is the space and indexes 9 to 11 hold the three-digit code.
  if (!status.starts_with("HTTP/1.") || status.size() < 12 || status[8] != ' ') return false;
  long code = 0;
  auto [end, ec] = std::from_chars(status.data() + 9, status.data() + 12, code);
  if (ec != std::errc() || end != status.data() + 12 || code < 100) return false;
  out.status = code;
  out.headers.clear();
  // Each pass drops the previous line and its CRLF; the last line has no CRLF, since the blank
  // line was cut off, so the loop ends after it. Lines without a name before a colon are skipped.
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = trimSpace(line.substr(colon + 1));
    if (req.onEveryHeader) req.onEveryHeader(line.substr(0, colon), value);
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return true;
}

// What feeding body bytes led to: keep reading, complete, stopped by the caller, or malformed
// chunks.
enum class Flow { More, Done, Stopped, Bad };

std::expected<long, std::string> perform(const HttpRequest& req, const HttpHeadFn* onHead, const HttpDataFn& onData,
                                         HttpResponse* headOut) {
  auto failure = [&](std::string_view why) { return std::unexpected(req.method + " " + req.url + ": " + std::string(why)); };
  auto target = parseURL(req.url);
  if (!target) return failure("not a loopback http://127.0.0.1:<port>/ address");
  // The method must be one token, and a header name may not hold the colon that ends it.
  bool linesSafe = fitsOnALine(req.method) && req.method.find(' ') == std::string::npos;
  for (const auto& [name, value] : req.headers)
    linesSafe = linesSafe && fitsOnALine(name) && fitsOnALine(value) && name.find(':') == std::string::npos;
  if (!linesSafe) return failure("a header or the method holds a line break");
  auto cancelled = [&] { return req.cancel && req.cancel->cancelled(); };
  // A token that has already fired opens no connection.
  if (cancelled()) return std::unexpected("context canceled");

  std::optional<Clock::time_point> end;
  if (req.timeout.count() > 0) end = Clock::now() + req.timeout;
  auto sock = connectLoopbackTCP(target->port);
  if (!sock) return failure(sock.error());
  // Declared after the socket, so it ends first: no shutdown of a closed socket.
  CancelToken::Registration wake;
  if (req.cancel) wake = req.cancel->onCancel([s = &*sock] { s->shutdownBoth(); });

  bool stalled = false;
  // A failed read or send is blamed, in order, on cancellation, the overall deadline, a stall, and
  // only then on the given reason.
  auto transportError = [&](std::string_view why) -> std::unexpected<std::string> {
    if (cancelled()) return std::unexpected(std::string("context canceled"));
    if (end && Clock::now() >= *end) return failure("timed out after " + std::to_string(req.timeout.count()) + " ms");
    if (stalled) return failure("no data for " + std::to_string(req.stallLimit.count()) + " s");
    return failure(why);
  };
  if (!sock->sendAll(requestText(req, *target))) return transportError("the server closed the connection");

  std::vector<char> buf(kBufferSize);
  // Each read waits until the earlier of the overall end and now plus stallLimit, so the stall
  // limit bounds each gap between pieces. Example: timeout 30 s, stall 5 s, so a read waits at
  // most 5 s unless the end is nearer.
  auto readSome = [&]() -> std::optional<std::string_view> {
    std::optional<Clock::time_point> deadline = end;
    std::optional<Clock::time_point> stallAt;
    if (req.stallLimit.count() > 0) {
      stallAt = Clock::now() + req.stallLimit;
      if (!deadline || *stallAt < *deadline) deadline = stallAt;
    }
    auto n = sock->recvUntil(buf.data(), buf.size(), deadline);
    if (n) return std::string_view(buf.data(), *n);
    stalled = stallAt && Clock::now() >= *stallAt;
    return std::nullopt;
  };

  // The head; informational answers (100 Continue) before the real one are skipped.
  HttpResponse head;
  std::string pending;
  std::string_view early;  // body bytes that came with the head
  for (;;) {
    size_t blank = pending.find("\r\n\r\n");
    if (blank == std::string::npos) {
      if (pending.size() > kMaxHead) return failure("the answer's head is too large");
      auto got = readSome();
      if (!got) return transportError(pending.empty() ? "empty reply from server" : "the answer's head was cut off");
      pending.append(*got);
      continue;
    }
    if (!parseHead(std::string_view(pending).substr(0, blank), req, head)) return failure("not an HTTP answer");
    // 101 is final as well; any other 1xx is dropped with its blank line and the loop reads the
    // next head.
    if (head.status >= 200 || head.status == 101) {
      // pending is not changed after this, so the view stays valid.
      early = std::string_view(pending).substr(blank + 4);
      break;
    }
    pending.erase(0, blank + 4);
  }

  std::string coding = head.header("Transfer-Encoding");
  std::transform(coding.begin(), coding.end(), coding.begin(), [](unsigned char c) { return std::tolower(c); });
  // Chunked framing wins; Content-Length is then ignored.
  bool chunked = coding.find("chunked") != std::string::npos;
  std::optional<uint64_t> length;
  if (std::string cl = head.header("Content-Length"); !chunked && !cl.empty()) {
    uint64_t n = 0;
    auto [endp, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
    // The whole value must be digits, so a list or a sign is refused.
    if (ec != std::errc() || endp != cl.data() + cl.size()) return failure("invalid Content-Length " + cl);
    length = n;
  }
  // These answers carry no body, so nothing after the head is read.
  bool noBody = req.method == "HEAD" || head.status == 204 || head.status == 304 || (length && *length == 0);

  auto finish = [&](long status) -> std::expected<long, std::string> {
    if (headOut) *headOut = std::move(head);
    return status;
  };
  long status = head.status;
  // A false from onHead ends the exchange without reading the body, still as success.
  if (onHead && !(*onHead)(head)) return finish(status);
  if (noBody) return finish(status);

  ChunkedBody chunks;
  uint64_t left = length.value_or(0);
  // Without chunks, a piece is cut to the bytes still owed: with 4 left, a 6-byte piece delivers
  // 4, left becomes 0 and the flow is Done. An empty piece never reaches onData.
  auto take = [&](std::string_view in) {
    if (chunked) {
      switch (chunks.feed(in, onData)) {
        case ChunkedBody::Step::More: return Flow::More;
        case ChunkedBody::Step::Done: return Flow::Done;
        case ChunkedBody::Step::Stopped: return Flow::Stopped;
        case ChunkedBody::Step::Bad: return Flow::Bad;
      }
    }
    if (length) in = in.substr(0, static_cast<size_t>(std::min<uint64_t>(left, in.size())));
    if (!in.empty() && !onData(in)) return Flow::Stopped;
    left -= in.size();
    return length && left == 0 ? Flow::Done : Flow::More;
  };
  // Body bytes that came with the head go first.
  Flow flow = take(early);
  while (flow == Flow::More) {
    auto got = readSome();
    if (got) {
      flow = take(*got);
      continue;
    }
    // Without a length or chunks, the connection's end is the body's end.
    if (!chunked && !length && !cancelled() && !stalled && !(end && Clock::now() >= *end)) break;
    return transportError("the connection closed before the answer ended");
  }
  if (flow == Flow::Bad) return failure("the answer's chunked framing is broken");
  return finish(status);
}

}  // namespace

// Once a piece would push the total past the cap, it is not kept and collect returns false.
// perform treats that stop as success, so tooLarge is checked afterwards. Example: 10 bytes under
// the cap plus a 20-byte piece is refused.
std::expected<HttpResponse, std::string> loopbackFetch(const HttpRequest& req) {
  HttpResponse resp;
  std::string body;
  bool tooLarge = false;
  HttpDataFn collect = [&](std::string_view piece) {
    tooLarge = body.size() + piece.size() > kMaxFetchBody;
    if (!tooLarge) body.append(piece);
    return !tooLarge;
  };
  auto status = perform(req, nullptr, collect, &resp);
  if (!status) return std::unexpected(status.error());
  if (tooLarge) return std::unexpected(req.method + " " + req.url + ": the answer is larger than 256 MiB");
  resp.status = *status;
  resp.body = std::move(body);
  return resp;
}

// Hands the caller's callbacks to perform; no head is copied out.
std::expected<long, std::string> loopbackStream(const HttpRequest& req, const HttpHeadFn& onHead,
                                                const HttpDataFn& onData) {
  return perform(req, &onHead, onData, nullptr);
}

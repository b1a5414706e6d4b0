// Event streams through the HTTP service itself: each event reaches the
// client as it is sent, and a client that goes away fires the request's
// cancellation token.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "http/http_server.h"
#include "http/reply.h"
#include "platform/http_client.h"
#include "support/fixture_sse_client.h"
#include "support/test_server.h"

namespace {

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int released = 0;
  void release() {
    std::lock_guard l(mu);
    ++released;
    cv.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return released >= n; });
  }
};

TEST(EventStream, EventsArriveOneByOneAndDisconnectCancels) {
  Gate sendNext;
  std::atomic<bool> gone{false};
  std::promise<bool> cancelled;
  HttpServer server([&](Request& req, ResponseWriter& w) {
    auto sse = newSSEWriter(w);
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(sendNext.waitFor(i));
      Json p;
      p["n"] = i;
      sse.Send("tick", p);
    }
    // Stay in the handler until the client leaves.
    bool left = false;
    {
      auto reg = req.cancel.onCancel([&] { gone = true; });
      for (int i = 0; i < 200 && !req.cancel.cancelled(); ++i) req.cancel.sleepFor(std::chrono::milliseconds(100));
      left = req.cancel.cancelled();
    }  // the registration ends only after its callback has run
    cancelled.set_value(left);
  });
  auto listener = listenLocalPort(0);
  ASSERT_TRUE(listener);
  int port = listener->port;
  std::thread serving([&] { (void)server.serve(std::move(*listener)); });

  {
    SSEStream client("http://127.0.0.1:" + std::to_string(port) + "/stream", "");
    // Each event is only sent after the one before has arrived, so the client
    // could not read them all unless each was flushed on its own.
    for (int i = 1; i <= 3; ++i) {
      sendNext.release();
      auto e = client.next();
      if (!e) {
        ADD_FAILURE() << "the stream ended before event " << i;
        break;
      }
      EXPECT_EQ(e->event, "tick");
      EXPECT_EQ(e->data, "{\"n\":" + std::to_string(i) + "}");
    }
    auto head = client.head();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(head.header("Cache-Control"), "no-cache");
    client.disconnect();
  }
  auto fut = cancelled.get_future();
  const bool handlerEnded = fut.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  EXPECT_TRUE(handlerEnded && fut.get()) << "the handler never saw the client leave";
  EXPECT_TRUE(gone) << "the request was never recorded as gone: its cancellation callbacks did not run";
  server.close();
  serving.join();
}

// The service's own limits, with a short head timeout so the test is quick.
TEST(HttpServerLimits, SlowHeadsAreClosedStreamsAreNotAndUnsafeHeadersNeverGoOut) {
  std::atomic<int> handled{0};
  HttpServer server(
      [&](Request& req, ResponseWriter& w) {
        ++handled;
        w.setHeader("X-Smuggled", "a\r\nX-Injected: yes");
        w.setHeader("X-Fine", "ok");
        auto sse = newSSEWriter(w);
        sse.Send("first", Json::object());
        // Longer than the head timeout: a reply in progress is not cut off.
        if (req.path == "/slow") req.cancel.sleepFor(std::chrono::milliseconds(2500));
        sse.Send("second", Json::object());
      },
      {.headTimeout = std::chrono::seconds(1)});
  auto listener = listenLocalPort(0);
  ASSERT_TRUE(listener);
  int port = listener->port;
  std::thread serving([&] { (void)server.serve(std::move(*listener)); });

  // A head that never ends: the connection is closed, no handler runs.
  auto start = std::chrono::steady_clock::now();
  std::string raw = rawHTTP(port, "GET / HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(raw, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // well before rawHTTP's own 5 s
  EXPECT_EQ(handled, 0);

  raw = rawHTTP(port, "GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
  EXPECT_NE(raw.find("event: second"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nX-Fine: ok\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("X-Injected"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("X-Smuggled"), std::string::npos) << raw;
  server.close();
  serving.join();
}

// Shutdown cancels every running request and joins the connection threads;
// a handler that ignores its cancellation delays it only by the grace, and
// its thread may still finish later without harm.
TEST(HttpServerShutdown, JoinsConnectionThreadsWithinTheGrace) {
  Gate entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> stubbornDone{false};
  auto server = std::make_unique<HttpServer>([&](Request& req, ResponseWriter& w) {
    auto sse = newSSEWriter(w);
    sse.Send("open", Json::object());
    entered.release();
    req.cancel.sleepFor(std::chrono::seconds(60));
  });
  auto listener = listenLocalPort(0);
  ASSERT_TRUE(listener);
  int port = listener->port;
  std::thread serving([&] { (void)server->serve(std::move(*listener)); });

  auto open = [&](const std::string& path) {
    return std::thread([port, path] {
      HttpRequest req;
      req.url = "http://127.0.0.1:" + std::to_string(port) + path;
      (void)httpStream(req, [](const HttpResponse&) { return true; }, [](std::string_view) { return true; });
    });
  };
  std::thread polite = open("/polite");
  ASSERT_TRUE(entered.waitFor(1));
  auto start = std::chrono::steady_clock::now();
  server->close();
  serving.join();
  EXPECT_TRUE(server->shutdown(std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  polite.join();

  // A second server with a handler that ignores its cancellation.
  server = std::make_unique<HttpServer>([&, released](Request&, ResponseWriter& w) {
    auto sse = newSSEWriter(w);
    sse.Send("open", Json::object());
    entered.release();
    released.wait();
    stubbornDone = true;
  });
  listener = listenLocalPort(0);
  ASSERT_TRUE(listener);
  port = listener->port;
  serving = std::thread([&] { (void)server->serve(std::move(*listener)); });
  std::thread stubborn = open("/stubborn");
  ASSERT_TRUE(entered.waitFor(2));
  EXPECT_FALSE(server->shutdown(std::chrono::milliseconds(200)));
  serving.join();
  stubborn.join();  // the connection was shut, so the client has its end
  server.reset();   // the stuck handler keeps what it uses alive
  release.set_value();
  for (int i = 0; i < 1000 && !stubbornDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(stubbornDone);
}

}  // namespace

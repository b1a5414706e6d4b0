#include "http/http_server.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "http/connection_writer.h"
#include "http/reply.h"
#include "platform/hangup_watch.h"
#include "platform/owned_threads.h"

struct HttpServer::Impl {
  Handler handler;
  // A request body is read into memory before its handler runs, so it has a
  // cap; and a client that is slow to send its head must not pin a thread.
  Limits limits;
  HangupWatch watcher;
  std::mutex mu;
  bool closed = false;
  Socket* listener = nullptr;
  std::map<uint64_t, Socket*> connections;  // connection id → its socket
  std::map<uint64_t, CancelToken> running;  // request id → its token
  std::atomic<uint64_t> nextId{1};
  // Declared last: its destructor joins connection threads, which use every
  // member above.
  OwnedThreads threads{"HTTP connections"};

  void serveConnection(Socket& socket);
};

std::expected<Listener, std::string> listenLocalPort(int start) {
  // The port is read back from the socket: `start` may be 0 itself.
  auto bound = [](Socket s) {
    int port = s.localPort();
    return Listener{std::move(s), port};
  };
  for (int p = start; p < start + 20; ++p)
    if (auto s = listenLoopbackTCP(p)) return bound(std::move(*s));
  auto s = listenLoopbackTCP(0);
  if (!s) return std::unexpected(s.error());
  return bound(std::move(*s));
}

HttpServer::HttpServer(Handler handler, Limits limits) : m_impl(std::make_shared<Impl>()) {
  m_impl->handler = std::move(handler);
  m_impl->limits = limits;
}

HttpServer::~HttpServer() { (void)shutdown(OwnedThreads::kDefaultGrace); }

void HttpServer::close() {
  std::lock_guard lock(m_impl->mu);
  if (m_impl->closed) return;
  m_impl->closed = true;
  if (m_impl->listener) m_impl->listener->shutdownBoth();
  for (auto& [id, socket] : m_impl->connections) socket->shutdownBoth();
  for (auto& [id, token] : m_impl->running) token.cancel();
}

bool HttpServer::shutdown(std::chrono::milliseconds grace) {
  close();
  return m_impl->threads.joinFor(grace).empty();
}

std::expected<void, std::string> HttpServer::serve(Listener listener) {
  {
    std::lock_guard lock(m_impl->mu);
    if (m_impl->closed) return {};
    m_impl->listener = &listener.socket;
  }
  auto stopListening = [&] {
    std::lock_guard lock(m_impl->mu);
    m_impl->listener = nullptr;
    return m_impl->closed;
  };
  for (;;) {
    AcceptResult accepted = acceptConnection(listener.socket);
    if (!accepted.connection.valid()) {
      if (accepted.failure == AcceptFailure::Retry) continue;
      if (accepted.failure == AcceptFailure::Exhausted) {
        // Out of descriptors or memory: the pending connection stays queued,
        // so accepting again at once would spin. Give running requests a
        // moment to finish and free some.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(m_impl->mu);
        if (!m_impl->closed) continue;
      }
      if (stopListening()) return {};
      return std::unexpected(accepted.error);
    }
    auto socket = std::make_shared<Socket>(std::move(accepted.connection));
    const uint64_t connId = m_impl->nextId++;
    {
      std::lock_guard lock(m_impl->mu);
      if (m_impl->closed) {
        // Accepted while closing (on some systems closing wakes the accept
        // this way): the connection is dropped, and the loop ends here
        // rather than waiting in accept again.
        m_impl->listener = nullptr;
        return {};
      }
      m_impl->connections.emplace(connId, socket.get());
    }
    socket->setNoDelay();
    // The thread holds the server's state, so a thread left running past
    // shutdown never outlives what it uses.
    m_impl->threads.start("http-conn", [impl = m_impl, connId, socket] {
      struct Unlist {
        Impl& impl;
        uint64_t id;
        ~Unlist() {
          std::lock_guard lock(impl.mu);
          impl.connections.erase(id);
        }
      } unlist{*impl, connId};
      impl->serveConnection(*socket);
    });
  }
}

namespace {

// Answers a request that will not be handled and ends the connection. What
// the client is still sending is read and dropped for a moment, so that
// closing does not reset the connection before the answer is read.
void refuseAndClose(Socket& socket, int status, std::string_view message) {
  ConnectionWriter conn(socket, ConnectionWriter::Method::Other);
  conn.setKeepAlive(false);
  writeError(conn, message, status);
  conn.finish();
  socket.shutdownSend();
  char sink[16384];
  size_t drained = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (drained < (1u << 20)) {
    auto n = socket.recvUntil(sink, sizeof sink, until);
    if (!n) break;
    drained += *n;
  }
}

// One catch for whatever a handler throws: a 500 with its text when nothing
// was sent yet, else the connection ends so the client sees a cut reply.
void answerFailure(ConnectionWriter& conn, const std::string& what) {
  if (!conn.headersSent()) {
    conn.removeHeader("Content-Length");
    conn.setHeader("Content-Type", "text/plain; charset=utf-8");
    conn.writeHeader(500);
    conn.write(what + "\n");
  } else {
    conn.setKeepAlive(false);
  }
}

}  // namespace

void HttpServer::Impl::serveConnection(Socket& socket) {
  RequestReader reader(socket, limits);
  for (;;) {
    Request req;
    bool keepAlive = true;
    auto got = reader.next(req, keepAlive);
    if (got == RequestReader::Result::TooLarge) {
      refuseAndClose(socket, 413, "request body too large: the limit is " + std::to_string(limits.maxBodyBytes >> 20) + " MiB");
      return;
    }
    if (got == RequestReader::Result::Malformed) {
      refuseAndClose(socket, 400, "malformed HTTP request");
      return;
    }
    if (got != RequestReader::Result::Ok) return;

    ConnectionWriter conn(socket, req.method == "HEAD" ? ConnectionWriter::Method::Head : ConnectionWriter::Method::Other);
    conn.setKeepAlive(keepAlive);
    ResponseWriter& writer = conn;
    // A NUL byte would cut a path short where it meets the file system, so
    // the path names something other than what was checked.
    if (req.path.find('\0') != std::string::npos || urlDecode(req.rawQuery).find('\0') != std::string::npos) {
      writeError(writer, "invalid NUL byte in the request address", 400);
      conn.finish();
      if (!conn.keepAlive()) return;
      continue;
    }
    const uint64_t id = nextId++;
    {
      std::lock_guard lock(mu);
      if (closed) return;
      running.insert_or_assign(id, req.cancel);
    }
    watcher.watch(socket, id, req.cancel);
    try {
      handler(req, writer);
    } catch (const std::exception& e) {
      answerFailure(conn, e.what());
    } catch (...) {
      answerFailure(conn, "internal error");
    }
    watcher.unwatch(socket, id);
    {
      std::lock_guard lock(mu);
      running.erase(id);
    }
    conn.finish();
    if (!conn.keepAlive() || req.cancel.cancelled()) return;
  }
}

#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 for the model hub, the releases
// API and the archives they point to. One thread per connection; every
// answer closes its connection.
//
// Faults on command: a fixed status, Range ignored, no declared length, a
// slow body, a connection dropped mid-body (on every answer or on the first
// few), and a body held at an offset
// until the test releases it (so a test can act while a transfer is
// provably in flight, without guessing at timings).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct FixtureReply {
  static constexpr size_t kNever = static_cast<size_t>(-1);
  //! 200 serves the body, honouring Range (206, or 416 past the end) unless
  //! `honourRange` is false. Any other status is sent as it is, with the body.
  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  bool honourRange = true;
  bool declareLength = true;      //!< false: the body ends when the connection closes
  size_t dropAfter = kNever;      //!< close after this many body bytes
  size_t dropTimes = kNever;      //!< only the first this many answers are cut short
  //! Extra header lines, e.g. a redirect's Location and the hub's X-Linked-*.
  std::vector<std::pair<std::string, std::string>> headers;
  size_t holdAt = kNever;         //!< stop at this body offset until release()
  size_t chunk = 64 * 1024;       //!< bytes per write
  std::chrono::milliseconds pause{0};  //!< between writes: a slow network
};

class FixtureServer {
 public:
  FixtureServer();
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;

  int port() const { return m_port; }
  //! The base address ("http://127.0.0.1:P") followed by `path`.
  std::string url(const std::string& path = "") const;

  //! Answers `target` (path with query, or the path alone) with `reply`
  //! from now on. Other targets get 404.
  void serve(const std::string& target, FixtureReply reply);

  //! Lets every held body continue, now and later.
  void release();
  //! Waits until some body is held at its offset; false after `limit`.
  bool waitHeld(std::chrono::seconds limit = std::chrono::seconds(60));

  struct Seen {
    std::string target;
    std::string range;  //!< the Range header, if any
  };
  std::vector<Seen> requests() const;
  //! How many requests asked for this target.
  size_t count(const std::string& target) const;

 private:
  void acceptLoop();
  void serveConnection(int fd);
  bool sendBody(int fd, const FixtureReply& r, const std::string& body, size_t limit);

  int m_listen = -1;
  int m_port = 0;
  bool m_stop = false;
  bool m_released = false;
  int m_held = 0;
  mutable std::mutex m_mu;
  std::condition_variable m_cv;
  std::map<std::string, FixtureReply> m_replies;
  std::map<std::string, size_t> m_dropped;  //!< answers cut so far, by target
  std::vector<Seen> m_seen;
  std::thread m_accept;
  std::vector<std::thread> m_connections;
};

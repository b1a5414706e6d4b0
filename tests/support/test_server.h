#pragma once
// Test helpers: a temporary folder, the real workstation started headless on
// a free loopback port, and a small HTTP client for talking to it.
#include <map>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/http_client.h"
#include "support/fixture_sse_client.h"

//! A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  //! Writes a file (creating its folders) and returns its full path.
  std::string write(const std::string& rel, const std::string& content, bool executable = false) const;

 private:
  std::string m_path;
};

//! The access key test servers get unless ServerOptions::env sets its own
//! TOVEL_ACCESS_KEY ("TOVEL_ACCESS_KEY=" lets the server make a random key).
inline constexpr const char* kTestAccessKey = "test-access-key-0123456789";

//! The header that carries kTestAccessKey, for clients that talk to a
//! default TestServer without its get/post (event streams, raw fetches).
std::pair<std::string, std::string> testAuthHeader();

//! A loopback port free at the time of the call (the kernel's choice).
int freeLoopbackPort();

struct ServerOptions {
  //! Extra "NAME=value" entries (PATH, TOVEL_HUB_URL…). Unless they set
  //! TOVEL_MODEL_SERVER_PORT, the server gets a free port of its own for its
  //! model server, so servers of tests running side by side never meet.
  std::vector<std::string> env;
  std::vector<std::string> args = {"-headless", "-port", "0"};
  std::string cwd;               //!< working folder of the process
};

//! The real `tovel` binary, headless, with LOCALAPPDATA in a temporary
//! folder and the access key kTestAccessKey. Waits until the listening line
//! appears and reads the port and key from it; stops it on destruction.
//! get() and post() send the key as a bearer token unless the caller passes
//! an Authorization or Cookie header of its own.
class TestServer {
 public:
  explicit TestServer(ServerOptions opts = {});
  ~TestServer();

  std::string url(const std::string& path = "") const { return m_base + path; }
  int port() const { return m_port; }
  //! The port its model server listens on.
  int modelPort() const { return m_modelPort; }
  //! The access key, as the listening line printed it.
  const std::string& key() const { return m_key; }
  //! {"Authorization", "Bearer <key>"}.
  std::pair<std::string, std::string> authHeader() const { return {"Authorization", "Bearer " + m_key}; }
  const std::string& dataDir() const { return m_dataDir; }
  ChildProcess& process() { return m_proc; }
  //! Everything the process wrote to standard error so far.
  std::string log();

  HttpResponse get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) const;
  HttpResponse post(const std::string& path, const std::string& body,
                    std::vector<std::pair<std::string, std::string>> headers = {}) const;
  //! Sends SIGINT and waits for the exit status.
  ExitStatus interrupt();
  //! How many connections the server holds open on its port. The server
  //! closes a connection only after its handler returned, so once a client
  //! has left, zero proves the server noticed and the handler ended.
  int openConnections() const;

 private:
  TempDir m_root;
  std::string m_dataDir;
  ChildProcess m_proc;
  std::string m_base;
  int m_port = 0;
  int m_modelPort = 0;
  std::string m_key;
  std::string m_log;
};

//! A raw HTTP/1.1 exchange over a fresh socket (for headers our client would
//! fix up, such as Host). Returns the whole response text.
std::string rawHTTP(int port, const std::string& request);

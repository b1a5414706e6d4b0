// The terminal: one shell command per request, its output streamed as it
// arrives, then its exit code.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "engines/engine_manager.h"
#include "http/reply.h"
#include "platform/child_process.h"
#include "platform/shell.h"
#include "platform/unique_fd.h"

namespace {
constexpr size_t kChunk = 4096;

// Wakes the readers when the client goes away: a command may have handed its
// output pipe to a process outside its group, and the readers must not wait
// for that one.
struct Wake {
  UniqueFd read, write;
};

// Forwards one pipe to the stream until it ends or the wake pipe fires.
void pump(const char* name, int fd, int wakeFd, std::mutex& mu, SSEWriter& sse) {
  pthread_setname_np(pthread_self(), name);
  char buf[kChunk];  // one buffer for the reader's whole life
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard lock(mu);
    sse.Send("message", Json{{"chunk", std::string(buf, static_cast<size_t>(n))}});
  }
}
}  // namespace

void EngineManager::HandleTerminalExec(Request& req, ResponseWriter& w) {
  std::string command, cwd;
  auto decoded = decodeRecord(req.body, "TerminalRequest", [&](JsonReader& r) {
    r.field("command", command);
    r.field("cwd", cwd);
  });
  if (!decoded) return writeError(w, decoded.error(), 400);
  if (cwd.empty()) cwd = workspace();

  SSEWriter sse = newSSEWriter(w);
  auto fail = [&](const std::string& text) {
    sse.Send("message", Json{{"chunk", "ERR: " + text + "\n"}});
    sse.Send("exit", Json{{"code", 1}});
  };

  auto wake = std::make_shared<Wake>();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  wake->read.reset(fds[0]);
  wake->write.reset(fds[1]);

  SpawnOptions opts;
  opts.argv = shellArgv(command);
  opts.dir = cwd;
  opts.out = SpawnOptions::Output::Pipe;
  opts.err = SpawnOptions::Output::Pipe;
  auto child = ChildProcess::spawn(opts);
  if (!child) return fail(child.error());

  auto state = child->state();
  auto onGone = req.cancel.onCancel([state, wake] {
    ChildProcess::killState(*state);
    (void)!::write(wake->write.get(), "x", 1);
  });

  std::mutex sendMu;
  {
    std::jthread out(pump, "term-out", static_cast<int>(child->stdoutPipe().native()), wake->read.get(), std::ref(sendMu), std::ref(sse));
    std::jthread err(pump, "term-err", static_cast<int>(child->stderrPipe().native()), wake->read.get(), std::ref(sendMu), std::ref(sse));
  }
  ExitStatus status = child->wait();
  sse.Send("exit", Json{{"code", shellExitCode(status)}});
}

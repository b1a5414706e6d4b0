// The terminal: one shell command per request, its output streamed as it
// arrives, then its exit code.
#include <exception>
#include <mutex>
#include <thread>

#include "engines/engine_manager.h"
#include "http/reply.h"
#include "platform/child_process.h"
#include "platform/log.h"
#include "platform/owned_threads.h"
#include "platform/pipe.h"
#include "platform/shell.h"

namespace {
constexpr size_t kChunk = 4096;

// Forwards one pipe to the stream until it ends or the client goes away: a
// command may have handed its output pipe to a process outside its group,
// and the reader must not wait for that one.
void pump(const char* name, ReadEnd& pipe, const CancelToken& cancel, std::mutex& mu, SSEWriter& sse) {
  setCurrentThreadName(name);
  try {
    (void)readChunks(pipe, {.cancel = &cancel, .chunkBytes = kChunk}, [&](std::string_view chunk) {
      std::lock_guard lock(mu);
      sse.Send("message", Json{{"chunk", std::string(chunk)}});
      return true;
    });
  } catch (const std::exception& e) {
    logLine(std::string("terminal: ") + name + " failed: " + e.what());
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

  SpawnOptions opts;
  opts.argv = shellArgv(command);
  opts.dir = cwd;
  opts.out = SpawnOptions::Output::Pipe;
  opts.err = SpawnOptions::Output::Pipe;
  auto child = ChildProcess::spawn(opts);
  if (!child) return fail(child.error());

  auto state = child->state();
  auto onGone = req.cancel.onCancel([state] { ChildProcess::killState(*state); });

  std::mutex sendMu;
  {
    // Joined before the stream is used again: both end at the pipes' end or
    // when the client goes away.
    std::jthread out(pump, "term-out", std::ref(child->stdoutPipe()), std::cref(req.cancel), std::ref(sendMu),
                     std::ref(sse));
    std::jthread err(pump, "term-err", std::ref(child->stderrPipe()), std::cref(req.cancel), std::ref(sendMu),
                     std::ref(sse));
  }
  ExitStatus status = child->wait();
  sse.Send("exit", Json{{"code", shellExitCode(status)}});
}

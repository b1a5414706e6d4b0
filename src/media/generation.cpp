/*
 * Runs every generation route through the same sequence: serveGeneration decodes the body into the
 * route's Generation, opens the event stream, and calls prepare. It then sends the optional
 * announcement, runs the tool, and ends with finish's "done" payload or a single "error" event.
 * The tool run spawns the launch's argv with stderr joined to stdout, ties the request's
 * cancellation to killing the child, relays output lines as progress, and then waits for the exit
 * status. The remaining helpers look up catalog model files and format numbers.
 */
#include "media/generation.h"

#include <chrono>
#include <cstdio>

#include "engines/catalog.h"
#include "http/reply.h"
#include "media/tool_progress.h"
#include "platform/cancel.h"
#include "platform/paths.h"

namespace {

// A default ToolRun is a success with no text, which is what the bare return {} below produces.
struct ToolRun {
  enum class Outcome { Succeeded, FailedToStart, Failed };
  Outcome outcome = Outcome::Succeeded;
  //! The start failure's text, or how the run ended.
  std::string error;
};

ToolRun runToolWithProgress(SSEWriter& events, const ToolLaunch& launch, const CancelToken& cancel) {
  SpawnOptions opts;
  opts.argv = launch.argv;
  opts.dir = launch.dir;
  opts.out = SpawnOptions::Output::Pipe;
  opts.mergeErrIntoOut = true;
  auto child = ChildProcess::spawn(opts);
  if (!child) return {ToolRun::Outcome::FailedToStart, child.error()};

  // The page going away kills the tool (and anything it started in its
  // process group).
  auto state = child->state();
  // The registration lives until this function returns; ending it either removes the kill callback
  // or waits for one already running on another thread.
  auto onGone = cancel.onCancel([state] { ChildProcess::killState(*state); });

  // Reading stops with the request too, so an output pipe held open by
  // something the kill did not reach cannot keep this thread.
  relayToolProgress(events, child->stdoutPipe(), launch.scale.start, launch.scale.ceiling, launch.scale.step,
                    &cancel);
  // The relay leaves the pipe open, so it is closed here before waiting for the child.
  child->closeStdout();
  ExitStatus status = child->wait();
  // Only a normal exit with code 0 succeeds; a signal or any other code becomes Failed with text
  // such as "exit status 1".
  if (status.exited && status.code == 0) return {};
  return {ToolRun::Outcome::Failed, exitStatusText(status)};
}

}  // namespace

void serveGeneration(Request& req, ResponseWriter& w, const std::string& record, Generation& g) {
  auto decoded = decodeRecord(req.body, record, [&](JsonReader& r) { g.decode(r); });
  // Only a body that fails to decode gets a plain HTTP status; from newSSEWriter on, every outcome
  // travels as an event.
  if (!decoded) return writeError(w, decoded.error(), 400);

  SSEWriter events = newSSEWriter(w);
  auto launch = g.prepare();
  if (!launch) return sendError(events, launch.error());

  auto started = std::chrono::steady_clock::now();
  if (!launch->announce.empty()) sendProgress(events, 15, launch->announce);
  ToolRun run = runToolWithProgress(events, *launch, req.cancel);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  switch (run.outcome) {
    case ToolRun::Outcome::FailedToStart: return sendError(events, run.error);
    // Only wait failures get the route's prefix, e.g. "sd-cli failed: exit status 1"; a start
    // failure is sent as the spawn error alone.
    case ToolRun::Outcome::Failed: return sendError(events, launch->failurePrefix + run.error);
    case ToolRun::Outcome::Succeeded: break;
  }
  auto done = g.finish(seconds);
  if (!done) return sendError(events, done.error());
  events.Send("done", *done);
}

// Files are checked in catalog order, so the reported name is the earliest missing one.
std::string firstMissingModelFile(const EngineManager& manager, std::string_view id) {
  for (const auto& name : catalogFileNames(id))
    if (!fileExists(manager.ModelFilePath(name))) return name;
  return {};
}

std::vector<std::string> modelFilePaths(const EngineManager& manager, std::string_view id) {
  std::vector<std::string> paths;
  for (const auto& name : catalogFileNames(id)) paths.push_back(manager.ModelFilePath(name));
  return paths;
}

// snprintf truncates at 511 characters; the largest double prints 309 integer digits, which leaves
// room for about 200 decimals.
std::string formatFixed(double v, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

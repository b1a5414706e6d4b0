// Version-control status and diff of the workspace, through the real git.
#include <chrono>

#include "engines/engine_manager.h"
#include "http/reply.h"
#include "platform/collect_output.h"
#include "platform/text.h"

namespace {
// A git that hangs (a lock held elsewhere, a slow network file system) is
// ended rather than holding the request; it then reads as a failed git.
constexpr std::chrono::seconds kGitTimeLimit{30};
}  // namespace

void EngineManager::HandleWorkspaceGit(Request& req, ResponseWriter& w) {
  std::string dir = req.query("path");
  if (dir.empty()) dir = workspace();
  CollectedRun run = runCollectingOutput({"git", "status", "--short"}, dir, &req.cancel, kGitTimeLimit);
  std::string status = "not a git repo";
  if (run.succeeded) {
    status = trimSpace(run.output);
    if (status.empty()) status = "clean";
  }
  writeJSON(w, 200, Json{{"status", status}});
}

void EngineManager::HandleWorkspaceDiff(Request& req, ResponseWriter& w) {
  std::string dir = req.query("path");
  if (dir.empty()) dir = workspace();
  std::string file = req.query("file");
  // The name goes after "--" so that one starting with a dash stays a path.
  std::vector<std::string> argv = {"git", "diff"};
  if (!file.empty()) argv.insert(argv.end(), {"--", file});
  CollectedRun run = runCollectingOutput(argv, dir, &req.cancel, kGitTimeLimit);
  writeJSON(w, 200, Json{{"diff", run.output}});
}

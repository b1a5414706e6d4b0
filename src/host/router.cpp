/*
 * Maps request paths to handlers and guards them. Router keeps patterns in registration order. A
 * pattern without a trailing slash matches only its exact path, while one ending in '/' matches
 * every path under it, and the longest such prefix wins. withLoopbackCheck wraps a handler so that
 * requests whose Host, Origin or fetch metadata do not fit a page served from this loopback port
 * are refused. registerRoutes fills a router from a single table.
 */
#include "host/router.h"

#include "agent/agent_manager.h"
#include "desktop/desktop_routes.h"
#include "engines/system_probe.h"
#include "engines/engine_manager.h"
#include "http/reply.h"
#include "http/static_files.h"
#include "llm/llm_manager.h"
#include "llm/openai_routes.h"

void Router::handle(std::string pattern, Handler h) { m_routes.emplace_back(std::move(pattern), std::move(h)); }

void Router::dispatch(Request& req, ResponseWriter& w) const {
  // A path that cleanURLPath changes is answered with a 301 to the cleaned path, keeping the
  // query. CONNECT requests skip this step.
  if (req.method != "CONNECT") {
    std::string clean = cleanURLPath(req.path);
    if (clean != req.path) {
      // The path is decoded: escaped again, a line break cannot start a
      // header of its own and "/\\host" cannot read as another site.
      std::string loc = escapeURLPath(clean);
      if (!req.rawQuery.empty()) loc += "?" + req.rawQuery;
      redirect(req, w, loc, 301);
      return;
    }
  }
  const Handler* best = nullptr;
  size_t bestLen = 0;
  for (const auto& [pattern, h] : m_routes) {
    bool subtree = pattern.back() == '/';
    if (!subtree) {
      // An exact pattern answers as soon as the loop reaches it, even if a matching subtree was
      // seen earlier.
      if (req.path == pattern) return h(req, w);
      continue;
    }
    // Example: "/outputs/a.png" matches both "/outputs/" (9 characters) and "/" (1), and
    // "/outputs/" is chosen.
    if (req.path.compare(0, pattern.size(), pattern) == 0 && pattern.size() > bestLen) {
      best = &h;
      bestLen = pattern.size();
    }
    // "/outputs" alone is sent to the subtree's own address.
    if (pattern.size() > 1 && req.path + "/" == pattern) {
      std::string loc = pattern;
      if (!req.rawQuery.empty()) loc += "?" + req.rawQuery;
      redirect(req, w, loc, 301);
      return;
    }
  }
  // With no match at all, which needs the absence of a "/" route, the request gets a 404.
  if (best) return (*best)(req, w);
  writeError(w, "404 page not found", 404);
}

// The Host header, once lowercased, must equal one of the three loopback names with this port. A
// request that reaches the port under any other host name is refused.
Handler withLoopbackCheck(int port, Handler next) {
  std::string p = std::to_string(port);
  return [next = std::move(next), hosts = std::vector<std::string>{"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p},
          origins = std::vector<std::string>{"http://127.0.0.1:" + p, "http://localhost:" + p}](Request& req,
                                                                                              ResponseWriter& w) {
    std::string host = req.header("Host");
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return writeError(w, "forbidden host", 403);
    // The OpenAI-compatible routes are as powerful as the page's own API.
    const bool api = req.path.rfind("/api/", 0) == 0 || req.path.rfind("/v1/", 0) == 0;
    std::string origin = req.header("Origin");
    // An absent Origin passes. A present one on an API path must be one of the two page origins,
    // compared exactly as sent.
    if (!origin.empty() && api && std::find(origins.begin(), origins.end(), origin) == origins.end())
      return writeError(w, "forbidden origin", 403);
    // Browsers mark requests that another site's page made; a page of our
    // own never calls the API cross-site.
    if (api && req.header("Sec-Fetch-Site") == "cross-site") return writeError(w, "forbidden cross-site request", 403);
    next(req, w);
  };
}

namespace {

// One row of the route table: the path, the file its handler lives in, and
// the handler. Member handlers are bound to their manager by `method`.
struct Route {
  const char* pattern;
  const char* where;
  Handler handler;
};

// Binds a member handler to its owner by reference, so the owner must outlive every copy of the
// handler.
template <typename Owner>
Handler method(Owner& owner, void (Owner::*fn)(Request&, ResponseWriter&)) {
  return [&owner, fn](Request& req, ResponseWriter& w) { (owner.*fn)(req, w); };
}

}  // namespace

// Row order does not change matching. Exact rows match by equality, and "/" catches every path no
// other row claims, including unknown /api/ paths, which then go to serveWebPage.
void registerRoutes(Router& r, EngineManager& em, LLMManager& lm, AgentManager& am) {
  const Route table[] = {
      {"/api/system/info", "engines/system_probe.cpp", handleSystemInfo(em.DataDir)},
      {"/api/models/catalog", "engines/catalog.cpp", em.HandleCatalog([&lm] { return lm.IsRunning(); })},
      {"/api/engines/install", "engines/install_route.cpp", method(em, &EngineManager::HandleInstallEngine)},
      {"/api/models/download", "engines/model_routes.cpp", method(em, &EngineManager::HandleDownloadModel)},
      {"/api/models/delete", "engines/model_routes.cpp", method(em, &EngineManager::HandleDeleteModel)},
      {"/api/chat/start", "llm/llm_manager.cpp", method(lm, &LLMManager::HandleStart)},
      {"/api/chat/stream", "llm/chat_relay.cpp", method(lm, &LLMManager::HandleChatStream)},
      {"/api/agent/run", "agent/run_loop.cpp", method(am, &AgentManager::HandleRun)},
      {"/api/agent/approve", "agent/approvals.cpp", method(am, &AgentManager::HandleApprove)},
      {"/api/computer/screenshot", "desktop/desktop_routes.cpp", handleComputerScreenshot},
      {"/api/computer/click", "desktop/desktop_routes.cpp", handleComputerClick},
      {"/api/computer/type", "desktop/desktop_routes.cpp", handleComputerType},
      {"/api/computer/hotkey", "desktop/desktop_routes.cpp", handleComputerHotkey},
      {"/api/computer/windows", "desktop/desktop_routes.cpp", handleComputerWindows},
      {"/api/computer/focus", "desktop/desktop_routes.cpp", handleComputerFocus},
      {"/api/workspace/tree", "workspace/workspace_routes.cpp", method(em, &EngineManager::HandleWorkspaceTree)},
      {"/api/workspace/file", "workspace/workspace_routes.cpp", method(em, &EngineManager::HandleWorkspaceFile)},
      {"/api/workspace/git", "workspace/git_routes.cpp", method(em, &EngineManager::HandleWorkspaceGit)},
      {"/api/workspace/diff", "workspace/git_routes.cpp", method(em, &EngineManager::HandleWorkspaceDiff)},
      {"/api/terminal/exec", "workspace/terminal.cpp", method(em, &EngineManager::HandleTerminalExec)},
      {"/api/image/generate", "media/image_generate.cpp", method(em, &EngineManager::HandleImageGenerate)},
      {"/api/video/generate", "media/video_generate.cpp", method(em, &EngineManager::HandleVideoGenerate)},
      {"/api/3d/generate", "media/generate_3d.cpp", method(em, &EngineManager::Handle3DGenerate)},
      {"/v1/", "llm/openai_routes.cpp", openAIHandler(em, lm)},
      {"/outputs/", "http/static_files.cpp", outputsFileServer(em.Outputs)},
      {"/", "http/static_files.cpp", serveWebPage},
  };
  // Only the pattern and the handler are registered; the where column stays in the table.
  for (const Route& row : table) r.handle(row.pattern, row.handler);
}

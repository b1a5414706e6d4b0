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
      if (req.path == pattern) return h(req, w);
      continue;
    }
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
  if (best) return (*best)(req, w);
  writeError(w, "404 page not found", 404);
}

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
    if (!origin.empty() && api && std::find(origins.begin(), origins.end(), origin) == origins.end())
      return writeError(w, "forbidden origin", 403);
    // Browsers mark requests that another site's page made; a page of our
    // own never calls the API cross-site.
    if (api && req.header("Sec-Fetch-Site") == "cross-site") return writeError(w, "forbidden cross-site request", 403);
    next(req, w);
  };
}

void registerRoutes(Router& r, EngineManager& em, LLMManager& lm, AgentManager& am) {
  auto bind = [](auto* obj, auto method) {
    return [obj, method](Request& req, ResponseWriter& w) { (obj->*method)(req, w); };
  };
  r.handle("/api/system/info", handleSystemInfo(em.DataDir));
  r.handle("/api/models/catalog", em.HandleCatalog([&lm] { return lm.IsRunning(); }));
  r.handle("/api/engines/install", bind(&em, &EngineManager::HandleInstallEngine));
  r.handle("/api/models/download", bind(&em, &EngineManager::HandleDownloadModel));
  r.handle("/api/models/delete", bind(&em, &EngineManager::HandleDeleteModel));
  r.handle("/api/chat/start", bind(&lm, &LLMManager::HandleStart));
  r.handle("/api/chat/stream", bind(&lm, &LLMManager::HandleChatStream));
  r.handle("/api/agent/run", bind(&am, &AgentManager::HandleRun));
  r.handle("/api/agent/approve", bind(&am, &AgentManager::HandleApprove));
  r.handle("/api/computer/screenshot", handleComputerScreenshot);
  r.handle("/api/computer/click", handleComputerClick);
  r.handle("/api/computer/type", handleComputerType);
  r.handle("/api/computer/hotkey", handleComputerHotkey);
  r.handle("/api/computer/windows", handleComputerWindows);
  r.handle("/api/computer/focus", handleComputerFocus);
  r.handle("/api/workspace/tree", bind(&em, &EngineManager::HandleWorkspaceTree));
  r.handle("/api/workspace/file", bind(&em, &EngineManager::HandleWorkspaceFile));
  r.handle("/api/workspace/git", bind(&em, &EngineManager::HandleWorkspaceGit));
  r.handle("/api/workspace/diff", bind(&em, &EngineManager::HandleWorkspaceDiff));
  r.handle("/api/terminal/exec", bind(&em, &EngineManager::HandleTerminalExec));
  r.handle("/api/image/generate", bind(&em, &EngineManager::HandleImageGenerate));
  r.handle("/api/video/generate", bind(&em, &EngineManager::HandleVideoGenerate));
  r.handle("/api/3d/generate", bind(&em, &EngineManager::Handle3DGenerate));
  r.handle("/v1/", openAIHandler(em, lm));
  std::string outputs = em.Outputs;
  r.handle("/outputs/", [outputs](Request& req, ResponseWriter& w) {
    const std::string prefix = "/outputs/";
    if (req.path.rfind(prefix, 0) != 0 || (!req.rawPath.empty() && req.rawPath.rfind(prefix, 0) != 0))
      return writeError(w, "404 page not found", 404);
    serveDiskFile(req, w, outputs, "/" + req.path.substr(prefix.size()));
  });
  r.handle("/", [](Request& req, ResponseWriter& w) { serveEmbeddedFile(req, w, req.path); });
}

// TOVEL AI LOCAL: the workstation process. Parses the flags, fixes the data
// folders, builds the three managers, serves the loopback HTTP service on its
// own thread, then shows the window (or, headless, waits for a signal) and
// finally stops the model server and closes the service.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent_manager.h"
#include "engines/engine_manager.h"
#include "host/flags.h"
#include "host/router.h"
#include "host/window.h"
#include "http/access_key.h"
#include "http/http_server.h"
#include "llm/llm_manager.h"
#include "llm/model_server_port.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "platform/owned_threads.h"

namespace {

// How long shutdown waits for request threads to see their cancellation.
// Handlers that own children or upstream calls end at once; what is still
// running after this is left to end with the process (see below).
constexpr std::chrono::milliseconds kShutdownGrace{3000};

// The managers every handler uses, in the order they are built.
struct Managers {
  EngineManager em;
  LLMManager lm{em, modelServerPort()};
  AgentManager am{em, lm};
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parseFlags(argc > 0 ? argv[0] : "tovel", args);
  if (auto* exit = std::get_if<FlagExit>(&parsed)) {
    std::fputs(exit->text.c_str(), stderr);
    return exit->status;
  }
  const Flags flags = std::get<Flags>(parsed);

  // Before any thread starts: every thread inherits it.
  setUpProcessSignals(flags.headless ? InterruptDelivery::Held : InterruptDelivery::Default);

  // Checked before anything else starts, so a bad key ends the process
  // without a listener or a window.
  auto accessKey = makeAccessKey(std::getenv("TOVEL_ACCESS_KEY"));
  if (!accessKey) logFatal(accessKey.error());

  auto managers = std::make_unique<Managers>();
  auto& [em, lm, am] = *managers;

  auto router = std::make_shared<Router>();
  registerRoutes(*router, em, lm, am);

  auto listener = listenLocalPort(flags.port);
  if (!listener) logFatal(listener.error());
  const int port = listener->port;
  // The only place the key is shown: the window and browsers get it, and the
  // headless line prints it.
  const std::string url = pageAddress(port, *accessKey);

  auto server = std::make_unique<HttpServer>(withLoopbackCheck(
      port, withAccessKey(*accessKey, [router](Request& req, ResponseWriter& w) { router->dispatch(req, w); })));
  OwnedThreads hostThreads("host");
  hostThreads.start("http-accept", [&server, l = std::make_shared<Listener>(std::move(*listener))] {
    if (auto r = server->serve(std::move(*l)); !r) logLine("HTTP server error: " + r.error());
  });

  const std::string listening = "TOVEL AI LOCAL headless daemon listening at " + url;
  bool stopped = false;
  auto shutdown = [&] {
    if (std::exchange(stopped, true)) return;
    lm.Stop();
    server->close();
  };
  if (flags.headless) {
    logLine(listening);
    waitForInterrupt();
  } else if (!launchDesktopWindow(url, em.DataDir, shutdown, hostThreads)) {
    // No window of ours could be shown (no display, no browser, or the page
    // went to the default browser): say where the service is and serve on
    // until the user ends the process.
    logLine(listening);
    waitForInterrupt();
  }
  shutdown();

  // Request threads see their cancellation and end; a handler that does not
  // (one that waits on something without a cancellation) is logged by the
  // server and left running. The managers and the server are then left in
  // place rather than destroyed under it, and the process ends by returning
  // here: exit ends such a thread with everything else.
  // The accept thread first, so no connection thread starts after the join.
  (void)hostThreads.joinFor(kShutdownGrace);
  const bool allEnded = server->shutdown(kShutdownGrace);
  if (!allEnded) {
    (void)managers.release();
    (void)server.release();
  }
  return 0;
}

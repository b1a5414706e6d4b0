// TOVEL AI LOCAL: the workstation process. Parses the flags, fixes the data
// folders, builds the three managers, serves the loopback HTTP service on its
// own thread, then shows the window (or, headless, waits for a signal) and
// finally stops the model server and closes the service.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "agent/agent_manager.h"
#include "http/access_key.h"
#include "engines/engine_manager.h"
#include "host/flags.h"
#include "http/http_server.h"
#include "host/router.h"
#include "host/window.h"
#include "llm/llm_manager.h"
#include "llm/model_server_port.h"
#include "platform/interrupt.h"
#include "platform/log.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parseFlags(argc > 0 ? argv[0] : "tovel", args);
  if (auto* exit = std::get_if<FlagExit>(&parsed)) {
    std::fputs(exit->text.c_str(), stderr);
    return exit->status;
  }
  const Flags flags = std::get<Flags>(parsed);

  // Signals are taken synchronously by the main thread; every thread started
  // from here inherits the blocked mask.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (flags.headless) pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Checked before anything else starts, so a bad key ends the process
  // without a listener or a window.
  auto accessKey = makeAccessKey(std::getenv("TOVEL_ACCESS_KEY"));
  if (!accessKey) logFatal(accessKey.error());

  EngineManager em;
  LLMManager lm(em, modelServerPort());
  AgentManager am(em, lm);

  auto router = std::make_shared<Router>();
  registerRoutes(*router, em, lm, am);

  auto listener = listenLocalPort(flags.port);
  if (!listener) logFatal(listener.error());
  const int port = listener->port;
  // The only place the key is shown: the window and browsers get it, and the
  // headless line prints it.
  const std::string url = pageAddress(port, *accessKey);

  HttpServer server(withLoopbackCheck(
      port, withAccessKey(*accessKey, [router](Request& req, ResponseWriter& w) { router->dispatch(req, w); })));
  std::thread serving([&server, l = std::move(*listener)]() mutable {
    pthread_setname_np(pthread_self(), "http-accept");
    if (auto r = server.serve(std::move(l)); !r) logLine("HTTP server error: " + r.error());
  });
  serving.detach();

  auto shutdown = [&] {
    lm.Stop();
    server.close();
  };
  // Handlers may still be running on their connection threads when the
  // service has closed: the process ends here without destroying the
  // managers under them. Children of requests die with us (they are bound to
  // the process's life), and the model server was stopped above.
  auto exitNow = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };

  const std::string listening = "TOVEL AI LOCAL headless daemon listening at " + url;
  if (!flags.headless) {
    if (launchDesktopWindow(url, em.DataDir, shutdown)) exitNow();
    // No window of ours could be shown (no display, no browser, or the page
    // went to the default browser): say where the service is and serve on
    // until the user ends the process.
    logLine(listening);
    waitForInterrupt();
    shutdown();
    exitNow();
  }
  logLine(listening);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  shutdown();
  exitNow();
}

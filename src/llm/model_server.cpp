/*
 * Builds the model server's command line and probes its health with one GET over the loopback
 * client, reading only the status line and never the body.
 */
#include "llm/model_server.h"

#include "platform/loopback_client.h"

std::vector<std::string> modelServerArgs(const std::string& model, const std::string& projector, int port) {
  std::vector<std::string> args = {"-m",         model,  "--host", "127.0.0.1", "--port", std::to_string(port),
                                   "--ctx-size", "8192", "-ngl",   "99",        "--jinja"};
  if (!projector.empty()) {
    args.push_back("--mmproj");
    args.push_back(projector);
  }
  return args;
}

bool modelServerHealthy(HttpRequest req) {
  req.method = "GET";
  req.body.clear();
  long status = 0;
  // Stop at the head: the body is never needed.
  auto r = loopbackStream(
      req,
      [&](const HttpResponse& head) {
        status = head.status;
        // Returning false here ends the exchange as soon as the head is in.
        return false;
      },
      [](std::string_view) { return false; });
  // status stays 0 unless a head arrived, so a refused or broken connection fails whether or not r
  // carries a value.
  return r.has_value() && status == 200;
}

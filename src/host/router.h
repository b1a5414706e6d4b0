#pragma once
// The path router: exact API paths, the /outputs/ subtree, and the page for
// everything else; paths not in clean form are redirected to it.
#include <string>
#include <utility>
#include <vector>

#include "http/http.h"

class AgentManager;
class EngineManager;
class LLMManager;

class Router {
 public:
  //! An exact path ("/api/x") or a subtree ending in '/' ("/outputs/").
  void handle(std::string pattern, Handler h);
  void dispatch(Request& req, ResponseWriter& w) const;

 private:
  std::vector<std::pair<std::string, Handler>> m_routes;
};

//! Registers the route table in its order.
void registerRoutes(Router& router, EngineManager& em, LLMManager& lm, AgentManager& am);

//! Wraps the router: answers 403 to a Host other than our loopback address
//! and port, and to an /api/ request from a foreign Origin or marked
//! Sec-Fetch-Site: cross-site, so web sites in the user's browser cannot
//! drive the workstation.
Handler withLoopbackCheck(int port, Handler next);

#pragma once
// AgentManager: the agent's run loop and the table of pending approvals.
#include <mutex>

#include "host/http.h"

class EngineManager;
class LLMManager;

class AgentManager {
 public:
  AgentManager(EngineManager& em, LLMManager& lm) : em(em), lm(lm) {}
  AgentManager(const AgentManager&) = delete;

  EngineManager& em;
  LLMManager& lm;

  void HandleRun(Request& req, ResponseWriter& w);
  void HandleApprove(Request& req, ResponseWriter& w);

 private:
  std::mutex mu;
};

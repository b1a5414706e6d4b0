#pragma once
// AgentManager: the agent's run loop and the table of pending approvals.
//
// A run (HandleRun) lives on its request's thread: model call, optional
// approval wait, tool, next model call, for at most twelve turns. Approvals
// are decided from other request threads (HandleApprove). Thread-safe: `mu`
// guards only the approvals table and is never held while waiting or sending.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/http.h"
#include "http/json.h"
#include "http/reply.h"

class EngineManager;
class LLMManager;

class AgentManager {
 public:
  AgentManager(EngineManager& em, LLMManager& lm) : em(em), lm(lm) {}
  AgentManager(const AgentManager&) = delete;

  EngineManager& em;
  LLMManager& lm;

  //! How long a run waits for the user's decision before taking it as a denial.
  std::chrono::milliseconds approvalTimeout{std::chrono::seconds(180)};

  void HandleRun(Request& req, ResponseWriter& w);
  void HandleApprove(Request& req, ResponseWriter& w);

  struct Message {
    std::string role;  //!< "system", "user" or "assistant"
    std::string content;
  };
  //! One non-streamed completion of the history; the error is the transport's
  //! text or "LLM response error: <body>".
  [[nodiscard]] std::expected<std::string, std::string> callLLM(const std::vector<Message>& history);

  //! Files an approval, sends "approval_required" and blocks until the user
  //! decides or `approvalTimeout` passes; true means allowed.
  bool waitApproval(SSEWriter& sse, const std::string& tool, const std::string& summary);

  //! Runs a tool; never fails (failures are the output text). `cancel` ends a
  //! shell command that is still running when the run's client goes away.
  std::string execTool(const std::string& name, const SortedJson& arguments, const std::string& cwd,
                       const CancelToken* cancel = nullptr);

  //! Number of approvals being waited for (for tests and diagnostics).
  size_t pendingApprovals() const;

 private:
  //! One decision: holds at most one value, filled once, never blocking the filler.
  struct DecisionSlot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<bool> value;
  };
  std::string newApprovalID();

  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<DecisionSlot>> approvals;
};

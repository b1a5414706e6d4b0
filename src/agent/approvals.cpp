// The approval handshake: a run files a decision slot and waits on it; the
// page's decision arrives through /api/agent/approve on another thread.
#include <chrono>

#include "agent/agent_manager.h"

std::string AgentManager::newApprovalID() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Two runs asking in the same nanosecond would otherwise share one entry
  // and one of them would never hear its decision. Caller holds `mu`.
  std::string id;
  do id = "apr_" + std::to_string(ns++);
  while (approvals.contains(id));
  return id;
}

bool AgentManager::waitApproval(SSEWriter& sse, const std::string& tool, const std::string& summary) {
  auto slot = std::make_shared<DecisionSlot>();
  std::string id;
  {
    std::lock_guard lock(mu);
    id = newApprovalID();
    approvals.emplace(id, slot);
  }
  Json payload;
  payload["id"] = id;
  payload["tool"] = tool;
  payload["summary"] = summary;
  sse.Send("approval_required", payload);

  std::unique_lock lock(slot->m);
  if (slot->cv.wait_for(lock, approvalTimeout, [&] { return slot->value.has_value(); })) return *slot->value;
  lock.unlock();
  std::lock_guard tableLock(mu);
  approvals.erase(id);
  return false;
}

void AgentManager::HandleApprove(Request& req, ResponseWriter& w) {
  std::string id;
  bool allow = false;
  auto decoded = decodeRecord(req.body, "ApprovalDecision", [&](JsonReader& j) {
    j.field("id", id);
    j.field("allow", allow);
  });
  if (!decoded) return writeError(w, decoded.error(), 400);

  std::shared_ptr<DecisionSlot> slot;
  {
    std::lock_guard lock(mu);
    auto it = approvals.find(id);
    if (it != approvals.end()) {
      slot = it->second;
      approvals.erase(it);
    }
  }
  if (slot) {
    std::lock_guard lock(slot->m);
    if (!slot->value) slot->value = allow;
    slot->cv.notify_all();
  }
  Json reply;
  reply["ok"] = slot != nullptr;
  writeJSON(w, 200, reply);
}

size_t AgentManager::pendingApprovals() const {
  std::lock_guard lock(mu);
  return approvals.size();
}

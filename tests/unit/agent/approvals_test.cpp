// The approval handshake between a waiting run and the approve route, driven
// directly so the time-out can be short.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "agent/agent_manager.h"
#include "engines/engine_manager.h"
#include "llm/llm_manager.h"
#include "support/test_server.h"

namespace {

// Collects what a handler writes; lets another thread await a text in it.
class CaptureWriter : public ResponseWriter {
 public:
  // Headers are ignored; only the status and the body are kept.
  void setHeader(std::string_view, std::string_view) override {}
  void removeHeader(std::string_view) override {}
  void writeHeader(int s) override { status = s; }
  bool write(std::string_view data) override {
    std::lock_guard lock(m_mu);
    m_body.append(data);
    // Notifying under the lock wakes awaitApprovalID as each chunk lands.
    m_cv.notify_all();
    return true;
  }
  void flush() override {}
  std::string body() {
    std::lock_guard lock(m_mu);
    return m_body;
  }
  //! The approval id of the first "approval_required" event, once sent.
  std::string awaitApprovalID() {
    std::unique_lock lock(m_mu);
    // Waits up to 30 seconds for the first complete event, marked by its blank line; on time-out
    // it parses whatever is there and returns "" if no event was found.
    m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_body.find("\n\n") != std::string::npos; });
    auto events = parseSSE(m_body);
    if (events.empty()) return "";
    // Only the first event's id is read; later events in the stream are ignored.
    return SortedJson::parse(events[0].data)["id"];
  }
  int status = 0;

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::string m_body;
};

struct Agent {
  TempDir data;
  // The comma operator sets LOCALAPPDATA to the temporary folder before EngineManager is built;
  // declaring data first makes that folder exist by then.
  EngineManager em = (::setenv("LOCALAPPDATA", data.path().c_str(), 1), EngineManager());
  LLMManager lm{em, 17781};
  AgentManager am{em, lm};

  SortedJson approve(const std::string& body, int wantStatus = 200) {
    Request req;
    req.body = body;
    CaptureWriter w;
    am.HandleApprove(req, w);
    EXPECT_EQ(w.status, wantStatus);
    // Error responses are compared as raw text, successful ones as parsed JSON.
    return wantStatus == 200 ? SortedJson::parse(w.body()) : SortedJson(w.body());
  }
};

TEST(AgentApprovals, DecisionIsDeliveredOnceAndTheEntryRemoved) {
  // The three bodies are allow true, allow false and a missing allow field; the last two both
  // count as a denial, and each is appended after the id.
  for (const auto& [body, allowed] : std::vector<std::pair<std::string, bool>>{
           {R"(,"allow":true})", true}, {R"(,"allow":false})", false}, {"}", false}}) {
    SCOPED_TRACE(body);
    Agent a;
    CaptureWriter stream;
    SSEWriter sse(stream);
    // waitApproval blocks until a decision, so it runs on another thread while this one reads the
    // event and approves.
    auto waiting = std::async(std::launch::async, [&] { return a.am.waitApproval(sse, "run_command", "map[command:dir]"); });
    std::string id = stream.awaitApprovalID();
    ASSERT_TRUE(id.starts_with("apr_")) << stream.body();
    EXPECT_EQ(stream.body(), "event: approval_required\ndata: {\"id\":\"" + id +
                                 "\",\"tool\":\"run_command\",\"summary\":\"map[command:dir]\"}\n\n");
    EXPECT_EQ(a.approve(R"({"id":")" + id + "\"" + body), SortedJson({{"ok", true}}));
    EXPECT_EQ(waiting.get(), allowed);
    EXPECT_EQ(a.am.pendingApprovals(), 0u);
    // A second decision on the same id answers ok:false, proving the first one removed the entry.
    EXPECT_EQ(a.approve(R"({"id":")" + id + R"(","allow":true})"), SortedJson({{"ok", false}}));
  }
}

TEST(AgentApprovals, SilenceIsADenial) {
  Agent a;
  // With the short time-out, waitApproval blocks this thread for only 200 ms and then returns
  // false.
  a.am.approvalTimeout = std::chrono::milliseconds(200);
  CaptureWriter stream;
  SSEWriter sse(stream);
  EXPECT_FALSE(a.am.waitApproval(sse, "write_file", "map[]"));
  // The event was written before the time-out, so its id can still be read afterwards.
  std::string id = stream.awaitApprovalID();
  EXPECT_EQ(a.am.pendingApprovals(), 0u);
  EXPECT_EQ(a.approve(R"({"id":")" + id + R"(","allow":true})"), SortedJson({{"ok", false}}));
}

TEST(AgentApprovals, ConcurrentRunsGetTheirOwnIds) {
  Agent a;
  std::vector<std::unique_ptr<CaptureWriter>> streams;
  std::vector<std::future<bool>> waits;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<CaptureWriter>());
    // Each lambda holds its own writer pointer by value; unique_ptr keeps the writer's address
    // stable while the vector grows.
    waits.push_back(std::async(std::launch::async, [&, w = streams.back().get()] {
      SSEWriter sse(*w);
      return a.am.waitApproval(sse, "mouse_click", "map[]");
    }));
  }
  std::set<std::string> ids;
  for (auto& s : streams) ids.insert(s->awaitApprovalID());
  // Four distinct ids prove concurrent waits never share an entry.
  EXPECT_EQ(ids.size(), 4u);
  for (size_t i = 0; i < streams.size(); ++i) {
    std::string id = streams[i]->awaitApprovalID();
    // Even-numbered runs are allowed and odd ones denied, so each future must return its own
    // decision.
    EXPECT_EQ(a.approve(SortedJson{{"id", id}, {"allow", i % 2 == 0}}.dump())["ok"], true);
    EXPECT_EQ(waits[i].get(), i % 2 == 0);
  }
}

TEST(AgentApprovals, UnknownIdsAndBadBodies) {
  Agent a;
  EXPECT_EQ(a.approve(R"({"id":"apr_123","allow":true})"), SortedJson({{"ok", false}}));
  // An empty body and a wrongly typed allow field both answer 400, with the decoder's message as
  // plain text.
  EXPECT_EQ(a.approve("", 400), "EOF\n");
  EXPECT_EQ(a.approve(R"({"id":"apr_1","allow":"yes"})", 400),
            "json: cannot unmarshal string into Go struct field ApprovalDecision.allow of type bool\n");
}

}  // namespace

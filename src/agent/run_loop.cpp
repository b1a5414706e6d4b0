// One agent task: a bounded conversation between the local model and the
// tools, reported to the page as an event stream.
#include <re2/re2.h>

#include "agent/agent_manager.h"
#include "agent/tool_call.h"
#include "agent/tools.h"
#include "engines/engine_manager.h"
#include "llm/llm_manager.h"
#include "llm/model_server.h"
#include "platform/loopback_client.h"

namespace {
constexpr int kMaxTurns = 12;

// The tools are described to the model only here; it is a plain-text chat
// model without a tool interface of its own.
constexpr std::string_view kAgentSystemPrompt =
    "You are TOVEL AGENT running locally on DeepSeek-V4-Pro 4B.\n"
    "You have tools available. When you need to call a tool, respond ONLY with a JSON block inside "
    "<tool_call>...</tool_call>:\n"
    "{\"name\":\"tool_name\",\"arguments\":{\"arg\":\"value\"}}\n"
    "\n"
    "Available tools:\n"
    "- list_dir(path)\n"
    "- read_file(path)\n"
    "- write_file(path, content)\n"
    "- run_command(command)\n"
    "- screenshot()\n"
    "- mouse_click(x, y, button)\n"
    "- keyboard_type(text)\n"
    "- list_windows()\n"
    "\n"
    "After receiving tool results, either call another tool or present your final concise answer.";
static_assert(kAgentSystemPrompt.size() == 509);

struct AgentRunRequest {
  std::string Prompt;
  std::string Mode;
  std::string Cwd;
  std::string ActiveFile;
  bool AutoApprove = false;
};

void sendAnswer(SSEWriter& sse, const std::string& reply) {
  Json answer;
  answer["text"] = reply;
  sse.Send("assistant", answer);
  Json done;
  done["ok"] = true;
  sse.Send("done", done);
}

void sendToolResult(SSEWriter& sse, const std::string& tool, const std::string& output) {
  Json p;
  p["tool"] = tool;
  p["output"] = output;
  sse.Send("tool_result", p);
}
}  // namespace

std::string AgentManager::execTool(const std::string& name, const SortedJson& arguments, const std::string& cwd,
                                   const CancelToken* cancel) {
  return runTool(name, arguments, cwd, cancel);
}

std::expected<std::string, std::string> AgentManager::callLLM(const std::vector<Message>& history) {
  // The fixed fields in sorted order (max_tokens, messages, stream,
  // temperature; content before role), then the template switch: a reasoning
  // model would otherwise think by default, and the agent reads only the
  // answer, which a long think leaves empty.
  Json body;
  body["max_tokens"] = 1500;
  Json messages = Json::array();
  for (const auto& m : history) messages.push_back({{"content", m.content}, {"role", m.role}});
  body["messages"] = std::move(messages);
  body["stream"] = false;
  body["temperature"] = 0.3;
  body["chat_template_kwargs"] = Json::object({{"enable_thinking", false}});

  HttpRequest req = lm.modelServerRequest(kChatCompletionsPath);
  req.method = "POST";
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = toJSON(body);
  req.timeout = std::chrono::seconds(120);
  auto resp = loopbackFetch(req);
  if (!resp) return std::unexpected(resp.error());

  auto fail = [&] { return std::unexpected("LLM response error: " + resp->body); };
  auto reply = decodeJSON(resp->body);
  if (!reply || !reply->is_object()) return fail();
  auto choices = reply->find("choices");
  if (choices == reply->end() || !choices->is_array() || choices->empty()) return fail();
  const SortedJson& first = (*choices)[0];
  if (!first.is_object()) return fail();
  auto message = first.find("message");
  if (message == first.end() || message->is_null()) return std::string();
  if (!message->is_object()) return fail();
  auto content = message->find("content");
  if (content == message->end() || content->is_null()) return std::string();
  if (!content->is_string()) return fail();
  return content->get<std::string>();
}

void AgentManager::HandleRun(Request& req, ResponseWriter& w) {
  AgentRunRequest run;
  auto decoded = decodeRecord(req.body, "AgentRunRequest", [&](JsonReader& j) {
    j.field("prompt", run.Prompt);
    j.field("mode", run.Mode);
    j.field("cwd", run.Cwd);
    j.field("active_file", run.ActiveFile);
    j.field("auto_approve", run.AutoApprove);
  });
  if (!decoded) return writeError(w, decoded.error(), 400);

  SSEWriter sse = newSSEWriter(w);
  if (!lm.IsRunning()) {
    auto started = lm.Start(LLMManager::kDefaultModelID);
    if (!started.running) return sendError(sse, started.message);
  }

  const std::string cwd = run.Cwd.empty() ? em.workspace() : run.Cwd;
  std::string system(kAgentSystemPrompt);
  if (!run.ActiveFile.empty()) system += "\nActive open editor file: " + run.ActiveFile;
  system += "\nWorkspace CWD: " + cwd;
  std::vector<Message> history = {{"system", system}, {"user", run.Prompt}};

  RE2 pattern(kToolCallPattern);
  for (int turn = 1; turn <= kMaxTurns; ++turn) {
    if (req.cancel.cancelled()) return;
    auto reply = callLLM(history);
    if (!reply) return sendError(sse, reply.error());

    auto object = findToolCall(pattern, *reply);
    std::optional<ToolCall> call = object ? parseToolCall(*object) : std::nullopt;
    if (!call) return sendAnswer(sse, *reply);

    if (!run.AutoApprove && toolNeedsApproval(call->name) &&
        !waitApproval(sse, call->name, approvalSummary(call->arguments))) {
      history.push_back({"assistant", *reply});
      history.push_back({"user", "Tool execution denied by user."});
      sendToolResult(sse, call->name, "DENIED by user");
      continue;
    }
    std::string output = execTool(call->name, call->arguments, cwd, &req.cancel);
    sendToolResult(sse, call->name, output);
    history.push_back({"assistant", *reply});
    history.push_back({"user", "[Tool " + call->name + " output]\n" + output});
  }
  Json done;
  done["ok"] = true;
  sse.Send("done", done);
}

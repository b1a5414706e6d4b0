// The chat relay: one streaming chat completion per page request, its lines
// passed to the page as they arrive.
#include "llm/chat_relay.h"

#include <sstream>

#include "http/reply.h"
#include "llm/line_splitter.h"
#include "llm/llm_manager.h"
#include "llm/model_server.h"
#include "platform/loopback_client.h"

std::string chatUpstreamBody(const Json& messages, bool think) {
  Json body;
  body["messages"] = messages;
  body["stream"] = true;
  body["temperature"] = 0.7;
  body["max_tokens"] = 2048;
  body["chat_template_kwargs"] = Json::object({{"enable_thinking", think}});
  return toJSON(body);
}

Json chatMessagesOf(std::string_view body) {
  // Parsed again in order-keeping form: the page's messages go on untouched.
  size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return nullptr;
  std::istringstream in{std::string(body.substr(start))};
  Json value;
  try {
    in >> value;
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
  if (!value.is_object()) return nullptr;
  if (auto it = value.find("messages"); it != value.end()) return std::move(*it);
  for (auto& [key, v] : value.items()) {
    if (key.size() != 8) continue;
    bool same = true;
    for (size_t i = 0; i < 8; ++i) same = same && std::tolower(static_cast<unsigned char>(key[i])) == "messages"[i];
    if (same) return v;
  }
  return nullptr;
}

void LLMManager::HandleChatStream(Request& req, ResponseWriter& w) {
  bool think = false;
  SortedJson ignored;
  auto decoded = decodeRecord(req.body, "ChatStreamRequest", [&](JsonReader& r) {
    r.field("messages", ignored);
    r.field("think", think);
  });
  if (!decoded) return writeError(w, decoded.error(), 400);

  SSEWriter sse = newSSEWriter(w);
  if (!IsRunning()) {
    // The page sees nothing until the start has returned.
    auto started = Start(kDefaultModelID, &req.cancel);
    if (!started.running) return sendError(sse, started.message);
  }

  HttpRequest up = modelServerRequest(kChatCompletionsPath);
  up.method = "POST";
  up.headers.emplace_back("Content-Type", "application/json");
  up.body = chatUpstreamBody(chatMessagesOf(req.body), think);
  up.cancel = &req.cancel;

  long status = 0;
  std::string errorBody;
  LineSplitter lines;
  std::string out;  // the event blocks of one received piece, sent together
  bool clientGone = false;
  auto relay = [&](std::string_view piece) {
    if (status != 200) {
      errorBody.append(piece);
      return true;
    }
    out.clear();
    bool ok = lines.feed(piece, [&](std::string_view line) {
      if (line.empty()) return;
      out.append(line);
      out.append("\n\n");
    });
    if (!out.empty()) {
      clientGone = !w.write(out);
      sse.Flush();
    }
    return ok && !clientGone;
  };
  auto result = loopbackStream(
      up,
      [&](const HttpResponse& head) {
        status = head.status;
        return true;
      },
      relay);

  if (status == 200) {
    // However the body ended (its end, a broken connection, a line past the
    // limit, the page gone), the stream ends silently, after a last line
    // that had no newline.
    if (!lines.tooLong() && !clientGone) {
      out.clear();
      lines.finish([&](std::string_view line) {
        if (!line.empty()) out.append(line).append("\n\n");
      });
      if (!out.empty()) {
        w.write(out);
        sse.Flush();
      }
    }
    return;
  }
  if (status != 0) return sendError(sse, errorBody);
  sendError(sse, result ? std::string("empty reply from the model server") : result.error());
}

/*
 * Serves the /v1/ paths: a model listing built from the catalog and a chat relay to the model
 * server. The listing keeps only language models and marks each as downloaded by whether its
 * weights file can be stat'ed. The chat path parses the body, checks that the model exists and is
 * on disk, and starts it through LLMManager, which blocks for up to its health wait. It then
 * relays the answer, streaming it when the model server sends an event stream and buffering it
 * otherwise. Errors raised here take OpenAI's error shape through writeOpenAIError.
 */
#include "llm/openai_routes.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "engines/catalog.h"
#include "engines/engine_manager.h"
#include "http/json.h"
#include "http/reply.h"
#include "llm/llm_manager.h"
#include "llm/model_server.h"
#include "llm/openai_request.h"
#include "platform/loopback_client.h"

namespace {

constexpr const char* kInvalidRequest = "invalid_request_error";
constexpr const char* kServerError = "server_error";

// The code field is added only when one is given; here that is always "model_not_found".
void writeOpenAIError(ResponseWriter& w, int status, const std::string& message, const char* type,
                      const char* code = nullptr) {
  Json error;
  error["message"] = message;
  error["type"] = type;
  if (code) error["code"] = code;
  Json body;
  body["error"] = std::move(error);
  writeJSON(w, status, body);
}

// An entry without files is left out, because weightsPath reads Files[0].
bool isLanguageModel(const ModelEntry& m) { return m.Category == "LLM" && !m.Files.empty(); }

//! The model's weights file: what the model server needs to start.
std::string weightsPath(const EngineManager& em, const ModelEntry& m) { return em.ModelFilePath(m.Files[0].filename); }

// A failed check counts as not on disk.
bool onDisk(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// created is the weights file's modification time in Unix seconds; when the file cannot be
// stat'ed, the model is listed with created 0 and downloaded false.
Json modelObject(const EngineManager& em, const ModelEntry& m) {
  std::error_code ec;
  const auto modified = std::filesystem::last_write_time(weightsPath(em, m), ec);
  const bool downloaded = !ec;
  Json o;
  o["id"] = m.ID;
  o["object"] = "model";
  o["created"] = downloaded ? static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::file_clock::to_sys(modified).time_since_epoch())
                                  .count())
                            : 0;
  o["owned_by"] = "local";
  o["downloaded"] = downloaded;
  return o;
}

std::string notFoundText(const std::string& id) {
  return "The model `" + id + "` does not exist. Open Model Store to see the language models this workstation offers.";
}

void handleModels(EngineManager& em, Request& req, ResponseWriter& w, const std::string& id) {
  if (req.method != "GET" && req.method != "HEAD") {
    w.setHeader("Allow", "GET, HEAD");
    return writeOpenAIError(w, 405, "Method " + req.method + " is not allowed here; use GET.", kInvalidRequest);
  }
  auto models = catalogModels();
  if (!id.empty()) {
    const ModelEntry* m = findModel(models, id);
    // A catalog id that is not a language model is answered like an unknown one.
    if (!m || !isLanguageModel(*m)) return writeOpenAIError(w, 404, notFoundText(id), kInvalidRequest, "model_not_found");
    return writeJSON(w, 200, modelObject(em, *m));
  }
  Json list;
  list["object"] = "list";
  list["data"] = Json::array();
  for (const auto& m : models)
    if (isLanguageModel(m)) list["data"].push_back(modelObject(em, m));
  writeJSON(w, 200, list);
}

//! The endpoint's one call to the model server, made as the chat relay makes
//! its own (anything the model server asks of its callers belongs here).
std::expected<long, std::string> sendToModelServer(const LLMManager& lm, std::string body, const CancelToken& cancel,
                                                   const HttpHeadFn& onHead, const HttpDataFn& onData) {
  HttpRequest up = lm.modelServerRequest(kChatCompletionsPath);
  up.method = "POST";
  up.headers.emplace_back("Content-Type", "application/json");
  up.body = std::move(body);
  up.cancel = &cancel;
  return loopbackStream(up, onHead, onData);
}

void handleChatCompletions(EngineManager& em, LLMManager& lm, Request& req, ResponseWriter& w) {
  if (req.method != "POST") {
    w.setHeader("Allow", "POST");
    return writeOpenAIError(w, 405, "Method " + req.method + " is not allowed here; use POST.", kInvalidRequest);
  }
  auto parsed = parseOpenAIChatRequest(req.body);
  // The parser's error texts go to the client unchanged.
  if (!parsed) return writeOpenAIError(w, 400, parsed.error(), kInvalidRequest);
  if (parsed->model.empty())
    return writeOpenAIError(w, 400, "You must provide a model parameter: one of the ids that GET /v1/models lists.",
                            kInvalidRequest);
  auto models = catalogModels();
  const ModelEntry* model = findModel(models, parsed->model);
  if (!model || !isLanguageModel(*model))
    return writeOpenAIError(w, 404, notFoundText(parsed->model), kInvalidRequest, "model_not_found");
  const std::string weights = weightsPath(em, *model);
  const std::string notDownloaded = "model file not downloaded yet (" + weights + "). Download it in Model Store.";
  // Checked before Start, so a missing file gives a 404 rather than a failed launch.
  if (!onDisk(weights)) return writeOpenAIError(w, 404, notDownloaded, kInvalidRequest, "model_not_found");

  // The running model answers at once; another one is stopped and this one
  // started, with the health wait of a start from the page.
  auto started = lm.Start(model->ID, &req.cancel);
  // A client that left during the health wait gets no answer at all.
  if (req.cancel.cancelled()) return;
  if (!started.running) {
    // The file is checked again: if it vanished during the start, the failure is reported as a
    // missing download rather than with the server's message.
    if (!onDisk(weights)) return writeOpenAIError(w, 404, notDownloaded, kInvalidRequest, "model_not_found");
    return writeOpenAIError(w, 503, started.message, kServerError);
  }

  long status = 0;
  bool streaming = false;
  bool clientGone = false;
  std::string plain;  // a whole answer is held until it is complete, so a broken one is never passed off as whole
  auto result = sendToModelServer(
      lm, std::move(parsed->upstreamBody), req.cancel,
      [&](const HttpResponse& head) {
        status = head.status;
        std::string type = head.header("Content-Type");
        // rfind at 0 is a prefix test, so "text/event-stream; charset=utf-8" streams too.
        streaming = type.rfind("text/event-stream", 0) == 0;
        w.setHeader("Content-Type", type.empty() ? "application/json" : type);
        if (streaming) {
          w.setHeader("Cache-Control", "no-cache");
          // Only a stream commits its status here; a plain answer waits until it is whole, so a
          // broken exchange can still become a 503.
          w.writeHeader(static_cast<int>(status));
        }
        return true;
      },
      [&](std::string_view piece) {
        if (!streaming) {
          plain.append(piece);
          return true;
        }
        // A failed write means the client is gone; returning false stops reading from the model
        // server.
        if (!w.write(piece)) {
          clientGone = true;
          return false;
        }
        // Each piece is flushed so events reach the client as they arrive.
        w.flush();
        return true;
      });
  // Nothing is written to a client that left or cancelled.
  if (clientGone || req.cancel.cancelled()) return;
  if (streaming) return;  // a stream that broke off ends where it broke, as the model server left it
  if (!result) {
    // Drops the model server's Content-Type set in the head callback, so it does not go out with
    // the error.
    w.removeHeader("Content-Type");
    return writeOpenAIError(w, 503, "The model server did not answer: " + result.error(), kServerError);
  }
  // The model server's own status passes through, a 400 from it included, together with its body.
  w.writeHeader(static_cast<int>(status));
  w.write(plain);
}

}  // namespace

Handler openAIHandler(EngineManager& em, LLMManager& lm) {
  return [&em, &lm](Request& req, ResponseWriter& w) {
    const std::string& path = req.path;
    const std::string modelsPrefix = "/v1/models/";
    if (path == "/v1/chat/completions") return handleChatCompletions(em, lm, req, w);
    if (path == "/v1/models") return handleModels(em, req, w, "");
    // "/v1/models/" alone fails the length test and gets the unknown-endpoint 404; everything
    // after the prefix, slashes included, is taken as the id.
    if (path.rfind(modelsPrefix, 0) == 0 && path.size() > modelsPrefix.size())
      return handleModels(em, req, w, path.substr(modelsPrefix.size()));
    writeOpenAIError(w, 404,
                     "Unknown endpoint " + path + ": this workstation serves /v1/models and /v1/chat/completions.",
                     kInvalidRequest);
  };
}

#pragma once
// Reading an OpenAI-style chat-completion request without re-encoding it:
// the body goes on to the model server exactly as the client wrote it, less
// the `model` member, which names a catalog model for the workstation and
// means nothing to a server that has one model loaded.
#include <expected>
#include <string>
#include <string_view>

struct OpenAIChatRequest {
  std::string model;         //!< the `model` member; empty when absent
  std::string upstreamBody;  //!< the body without its top-level `model` members
};

//! Reads `body`, which must be one JSON object. Errors are texts for the
//! client: the body is not JSON, not an object, or its model is not a string.
[[nodiscard]] std::expected<OpenAIChatRequest, std::string> parseOpenAIChatRequest(std::string_view body);

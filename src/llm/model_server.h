#pragma once
// What the workstation passes to llama-server and relies on getting back:
// its command line, its health check and its chat-completions path.
#include <chrono>
#include <string>
#include <vector>

#include "platform/cancel.h"

inline constexpr const char* kHealthPath = "/health";
inline constexpr const char* kChatCompletionsPath = "/v1/chat/completions";

//! The server's arguments (without the program), in the order the server
//! documents them. `projector` empty leaves --mmproj out.
std::vector<std::string> modelServerArgs(const std::string& model, const std::string& projector, int port);

//! One GET of baseURL + /health; true when it answers 200. The body is not
//! read. `limit` bounds the exchange so that a server that accepts and never
//! answers cannot stall the caller past its own deadline.
bool modelServerHealthy(const std::string& baseURL, std::chrono::milliseconds limit, const CancelToken* cancel);

#pragma once
// What the workstation passes to llama-server and relies on getting back:
// its command line, its health check and its chat-completions path.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/http_client.h"

inline constexpr const char* kHealthPath = "/health";
inline constexpr const char* kChatCompletionsPath = "/v1/chat/completions";

//! The server's arguments (without the program), in the order the server
//! documents them. `projector` empty leaves --mmproj out.
std::vector<std::string> modelServerArgs(const std::string& model, const std::string& projector, int port);

//! The environment variable through which the server takes its API key. The
//! key goes there rather than on the command line (--api-key), where every
//! user of the machine could read it in the process list.
inline constexpr const char* kModelServerKeyEnv = "LLAMA_API_KEY";
//! Random bytes in a launch's key (hex-encoded in the header and variable).
inline constexpr size_t kModelServerKeyBytes = 32;

//! One GET of `req` (the health URL); true when it answers 200. The body is
//! not read. `req.timeout` bounds the exchange so that a server that accepts
//! and never answers cannot stall the caller past its own deadline.
bool modelServerHealthy(HttpRequest req);

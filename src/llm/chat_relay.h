#pragma once
// The chat relay's upstream request, kept apart from the handler so that its
// exact form can be checked without a server.
#include <string>
#include <string_view>

#include "http/json.h"

//! Compact JSON of the streaming chat-completion request: exactly the members
//! messages (as given; null when absent), stream, temperature, max_tokens and
//! chat_template_kwargs.enable_thinking, in that order.
std::string chatUpstreamBody(const Json& messages, bool think);

//! The "messages" member of a request body as sent, key order kept (Go's
//! decoder matches the key without regard to case); null when absent.
//! The body must already have decoded successfully.
Json chatMessagesOf(std::string_view body);

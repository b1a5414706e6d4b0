#pragma once
// The OpenAI-compatible endpoint on the workstation's own port, so that any
// client written for that interface (editors, scripts, chat front ends) can
// use the local language models:
//
//   GET  /v1/models               the catalog's language models, on disk or not
//   GET  /v1/models/<id>          one of them
//   POST /v1/chat/completions     the body goes to the model server as sent,
//                                 less `model`; that model is started (or
//                                 switched to) first when it is not the one
//                                 running, as /api/chat/start does
//
// Answers of the model server pass through byte for byte, a streamed one
// flushed piece by piece as it arrives; the upstream request ends when the
// client goes away. The endpoint's own errors take OpenAI's shape
// {"error":{"message":…,"type":…}}. Thread-safe: every request runs on its
// own thread; shared state is only the model server, behind LLMManager.
#include "http/http.h"

class EngineManager;
class LLMManager;

//! The handler of the /v1/ subtree.
Handler openAIHandler(EngineManager& em, LLMManager& lm);

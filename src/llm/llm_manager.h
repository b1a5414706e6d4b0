#pragma once
// LLMManager: owns the local model server process (llama-server on
// 127.0.0.1:17781) and relays chat streams to it.
#include <functional>
#include <mutex>
#include <string>

#include "host/http.h"

class EngineManager;

class LLMManager {
 public:
  LLMManager(EngineManager& em, int port) : em(em), port(port) {}
  LLMManager(const LLMManager&) = delete;

  EngineManager& em;
  const int port;

  //! Kills the model server if one runs and waits for it; safe when none runs.
  void Stop();
  bool IsRunning() const;
  std::string BaseURL() const;

  void HandleStart(Request& req, ResponseWriter& w);
  void HandleChatStream(Request& req, ResponseWriter& w);

 private:
  mutable std::mutex mu;
};

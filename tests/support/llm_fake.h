#pragma once
// Helpers for tests that run the workstation against the fake llama-server
// (tests/fakes/llama-server.cpp; its knobs are documented at its top).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/test_server.h"

//! "PATH=<build>/fakes:<our PATH>", so the workstation finds the fake.
std::string pathWithFakes();
//! "PATH=" without the fakes: no llama-server anywhere.
std::string pathWithoutFakes();

//! Creates the catalog files of a model in `dataDir`/models: the first
//! `count` of its files (all when negative). Returns their full paths.
std::vector<std::string> installModelFiles(const std::string& dataDir, const std::string& modelID, int count = -1);

//! The events the fake logged to FAKE_LLAMA_LOG (one JSON object per line).
std::vector<nlohmann::json> fakeEvents(const std::string& logPath, const std::string& event = "");

//! One variable of a running process's environment (empty when unset).
std::string environmentOf(int pid, const std::string& name);
//! The raw command line of a running process (arguments NUL-separated).
std::string commandLineOf(int pid);

//! True while the process exists and is not a zombie.
bool processAlive(int pid);

//! The workstation with the fake llama-server on its PATH (or no engine at
//! all), the fake's event log and its reply script in a temporary folder.
struct FakeModelWorkstation {
  TempDir tmp;
  std::string log = tmp.path() + "/fake.jsonl";
  std::string script = tmp.path() + "/script.json";
  TestServer server;

  explicit FakeModelWorkstation(bool withEngine = true);
  //! Replaces the fake's reply script (read at each request).
  void setScript(const nlohmann::ordered_json& replies) const;
  //! The chat requests the fake received.
  std::vector<nlohmann::json> requests() const { return fakeEvents(log, "request"); }
};

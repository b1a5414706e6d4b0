#pragma once
// The compiled-in catalog: three engines and five models. Installed flags are
// computed from the disk on every call (see EngineManager::Catalog).
#include <string>
#include <vector>

#include "http/json.h"

struct ModelFile {
  std::string url;
  std::string filename;
};

struct EngineEntry {
  std::string ID, Name, Description;
  bool Installed = false;
  std::string ExePath;  //!< left out of the JSON when empty
};

struct ModelEntry {
  std::string ID, Title, Category, Repo, License, SizeLabel, Description;
  bool Featured = false;
  bool Installed = false;
  std::vector<ModelFile> Files;
};

struct CatalogResponse {
  std::vector<EngineEntry> engines;
  std::vector<ModelEntry> models;
  bool llm_running = false;
};

//! A fresh copy of the five model records (Installed false), URLs on the hub.
std::vector<ModelEntry> catalogModels();
//! The model with this id, or nullptr.
const ModelEntry* findModel(const std::vector<ModelEntry>& models, const std::string& id);

//! Engine folder names inside the engines folder, by engine id.
inline constexpr const char* kLlamaFolder = "llama";
inline constexpr const char* kSDFolder = "sd";
inline constexpr const char* kTripoSRFolder = "triposr";

//! Depth-first search below `root` (entries in byte order, a subfolder
//! searched completely before its next sibling) for a non-folder entry named
//! `name` without regard to case; empty when none.
std::string findBinary(const std::string& root, const std::string& name);

Json toJson(const ModelFile& f);
Json toJson(const EngineEntry& e);
Json toJson(const ModelEntry& m);
Json toJson(const CatalogResponse& c);

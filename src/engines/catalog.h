#pragma once
// The compiled-in catalog: three engines and five models. Installed flags are
// computed from the disk on every call (see EngineManager::Catalog).
#include <string>
#include <string_view>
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
//! The bare file names of catalog model `id`, in catalog order (the order in
//! which a generation checks them); empty for an unknown id.
std::vector<std::string> catalogFileNames(std::string_view id);

//! Catalog ids of the models the generation tools run.
inline constexpr std::string_view kSDXLTurboModel = "sdxl-turbo";
inline constexpr std::string_view kFluxSchnellModel = "flux1-schnell-gguf";
inline constexpr std::string_view kWanVideoModel = "wan2.1-t2v-1.3b";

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

#pragma once
// File-system pieces of the generation handlers: output names, frame
// listing, the mesh search and "/outputs/" paths.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

//! Milliseconds since 1970-01-01 UTC, for output names ("img_<ms>").
int64_t nowMillis();

//! Full paths of the entries of `dir` whose names start with `prefix` and end
//! with `suffix`, sorted by byte order ("frame_" … ".png").
std::vector<std::string> listMatching(const std::string& dir, std::string_view prefix, std::string_view suffix);

//! The last file ending in ".glb" or ".obj" (letter case as written) in a
//! depth-first walk below `root`, each folder's entries in byte order;
//! unreadable entries are skipped. Empty when there is none.
std::string findLastMesh(const std::string& root);

//! Resolves an "/outputs/…" URL path inside `outputs`. A path that climbs out
//! of the folder is an error.
[[nodiscard]] std::expected<std::string, std::string> resolveOutputsPath(const std::string& outputs,
                                                                         std::string_view urlPath);

//! "/outputs/" + the path of `file` relative to `outputs`.
std::string outputsURL(const std::string& outputs, const std::string& file);

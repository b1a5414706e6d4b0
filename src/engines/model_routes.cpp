// The model download and delete routes.
#include <cstdio>

#include "engines/downloader.h"
#include "engines/transfers.h"
#include "engines/engine_manager.h"
#include "http/reply.h"
#include "platform/paths.h"

namespace {

struct ModelRequest {
  std::string id;
};

// Both routes share this decoder; a body without a valid ModelRequest becomes a 400.
std::expected<ModelRequest, std::string> decodeModelRequest(const std::string& body) {
  ModelRequest r;
  auto ok = decodeRecord(body, "ModelRequest", [&](JsonReader& j) { j.field("id", r.id); });
  if (!ok) return std::unexpected(ok.error());
  return r;
}

//! Downloads every missing file of `model` in catalog order; a present file
//! still takes its share of the overall percent.
std::expected<void, std::string> downloadModelFiles(const ModelEntry& model, const std::vector<std::string>& paths,
                                                    const TransferProgress& progress) {
  const size_t count = model.Files.size();
  for (size_t i = 0; i < count; ++i) {
    const ModelFile& f = model.Files[i];
    // A file under its final name is taken as complete and skipped; a leftover .part file is
    // resumed by downloadWithResume.
    if (fileExists(paths[i])) continue;
    char prefix[512];
    // snprintf cuts the prefix at 511 characters, so a long filename shortens the message instead
    // of overflowing.
    std::snprintf(prefix, sizeof prefix, "[%zu/%zu] %s", i + 1, count, f.filename.c_str());
    auto result = downloadWithResume(f.url, paths[i], [&](const std::string& msg, double p) {
      // File i fills its 1/count share: with 3 files, i = 1 and p = 50 give (100 + 50) / 3 = 50
      // percent.
      progress((static_cast<double>(i) * 100.0 + p) / static_cast<double>(count), std::string(prefix) + " · " + msg);
    });
    if (!result) return result;
  }
  return {};
}

}  // namespace

void EngineManager::HandleDownloadModel(Request& req, ResponseWriter& w) {
  auto body = decodeModelRequest(req.body);
  if (!body) return writeError(w, body.error(), 400);
  SSEWriter sse = newSSEWriter(w);
  CatalogResponse catalog = Catalog(false);
  const ModelEntry* model = findModel(catalog.models, body->id);
  if (!model) return sendError(sse, "model not found");

  std::vector<std::string> paths;
  for (const auto& f : model->Files) paths.push_back(ModelFilePath(f.filename));
  // The entry is copied into the job, because catalog is local and a pointer into it would dangle
  // once the handler returns.
  TransferJob job = [model = *model, paths](const TransferProgress& progress) {
    return downloadModelFiles(model, paths, progress);
  };
  // Keying by model id lets a second request for the same model join the running download.
  transfersOf(*this).run("model:" + model->ID, std::move(job), sse, req.cancel);
}

void EngineManager::HandleDeleteModel(Request& req, ResponseWriter& w) {
  auto body = decodeModelRequest(req.body);
  if (!body) return writeError(w, body.error(), 400);
  auto models = catalogModels();
  const ModelEntry* model = findModel(models, body->id);
  if (!model) return writeError(w, "model not found", 404);
  for (const auto& f : model->Files) {
    std::string path = ModelFilePath(f.filename);
    // Both the final file and its .part are removed, so a later download starts fresh instead of
    // resuming; a missing file is simply ignored.
    std::remove(path.c_str());
    std::remove((path + ".part").c_str());
  }
  Json reply;
  reply["deleted"] = true;
  writeJSON(w, 200, reply);
}

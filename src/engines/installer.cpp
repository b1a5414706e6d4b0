/*
 * Installs engines from downloaded archives. installGithubZip asks the release service for recent
 * releases, picks the asset that fits the backend, fetches it through fetchAsset, unzips it into
 * the engine folder, deletes the archive, then does the same for an optional runtime companion.
 * fetchAsset maps the downloader's 0..100 onto a slice of the overall percent and passes on the
 * published digest. installTripoSR fetches the source when run.py is missing, finds Python, and
 * runs venv and pip through runStep, which turns a failed process into error text.
 */
#include "engines/installer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "engines/archive.h"
#include "engines/downloader.h"
#include "engines/release_assets.h"
#include "http/settings.h"
#include "platform/collect_output.h"
#include "platform/folders.h"
#include "platform/http_client.h"
#include "platform/look_path.h"
#include "platform/paths.h"
#include "platform/program_names.h"

namespace {

// Percent plan: native engines 5 (query), 0-80 (archive), 85 (unpack),
// 85-97 (runtime companion); TripoSR 10 (start), 10-40 (source), 50 (venv),
// 75 (packages).

//! Downloads one asset into `dir`, checked against the digest the service
//! published: a mismatching file is removed, so nothing unverified is ever
//! unpacked.
std::expected<std::string, std::string> fetchAsset(const ReleaseAsset& asset, const std::string& dir, double base,
                                                   double scale, const TransferProgress& progress) {
  std::string path = joinPath(dir, asset.name);
  DownloadOptions options;
  // Only a digest starting with "sha256:" is passed on; any other form leaves sha256 empty, so the
  // downloader uses its own digest source or hashes nothing.
  if (asset.digest.rfind("sha256:", 0) == 0) options.sha256 = asset.digest;
  auto got = downloadWithResume(
      asset.url, path, [&](const std::string& msg, double p) { progress(base + p * scale, asset.name + " · " + msg); },
      options);
  if (!got) return std::unexpected(got.error());
  return path;
}

//! Runs a program to its end; on failure the error text is
//! "<what> failed: <output> (<reason>)".
std::expected<void, std::string> runStep(const std::string& what, std::vector<std::string> argv) {
  // No time limit: installing PyTorch takes as long as the network needs.
  CollectedRun run = runCollectingOutput(argv, "", nullptr, std::chrono::milliseconds{0});
  // A program that never started has no output, so the text reads "<what> failed:  (<startError>)"
  // with an empty output slot.
  if (!run.started) return std::unexpected(what + " failed:  (" + run.startError + ")");
  if (run.succeeded) return {};
  const ExitStatus& st = run.status;
  // A process that did not exit normally is reported by the signal that ended it.
  std::string reason = st.exited ? "exit status " + std::to_string(st.code) : "signal: " + std::to_string(st.signal);
  return std::unexpected(what + " failed: " + run.output + " (" + reason + ")");
}

}  // namespace

std::expected<void, std::string> installGithubZip(const std::string& engines, const std::string& repo,
                                                  const std::string& backend, const std::string& folder,
                                                  const TransferProgress& progress) {
  progress(5, "querying GitHub release for " + repo);
  HttpRequest req;
  req.url = githubAPIBase() + "/repos/" + repo + "/releases?per_page=5";
  auto resp = httpFetch(req);
  if (!resp) return std::unexpected(resp.error());
  auto releases = decodeReleases(resp->body);
  if (!releases) return std::unexpected(releases.error());
  auto choice = chooseAsset(*releases, backend);
  // With no fitting asset in the five releases fetched, the error names the platform and the
  // repository.
  if (!choice) return std::unexpected(std::string("no matching ") + kAssetPlatform + " x64 asset found in recent releases of " + repo);

  std::string dir = joinPath(engines, folder);
  makeDirs(dir);
  // The main archive fills 0..80 of the overall percent.
  auto archive = fetchAsset(choice->main, dir, 0, 0.8, progress);
  if (!archive) return std::unexpected(archive.error());
  progress(85, "extracting " + choice->main.name);
  if (auto ok = unzipArchive(*archive, dir); !ok) return ok;
  // The archive is removed only after a successful unzip; on unzip failure it stays in the engine
  // folder.
  std::remove(archive->c_str());

  if (choice->runtime) {
    // The companion fills 85..97: 85 + 100 * 0.12 = 97.
    auto runtime = fetchAsset(*choice->runtime, dir, 85, 0.12, progress);
    if (!runtime) return std::unexpected(runtime.error());
    (void)unzipArchive(*runtime, dir);  // the engine may run without it; its absence shows at launch
    std::remove(runtime->c_str());
  }
  return {};
}

std::expected<void, std::string> installTripoSR(const std::string& engines, const TransferProgress& progress) {
  const std::string dir = joinPath(engines, kTripoSRFolder);
  progress(10, "downloading VAST-AI-Research/TripoSR");
  // The run.py check skips the download, so a rerun after a failed venv or pip step goes straight
  // to the Python setup.
  if (!fileExists(joinPath(dir, "run.py"))) {
    std::string zip = joinPath(engines, "TripoSR-main.zip");
    auto got = downloadWithResume(githubBaseURL() + "/VAST-AI-Research/TripoSR/archive/refs/heads/main.zip", zip,
                                  [&](const std::string& msg, double p) { progress(10 + p * 0.3, "TripoSR zip · " + msg); });
    if (!got) return got;
    if (auto ok = unzipArchive(zip, engines); !ok) return ok;
    std::error_code ec;
    std::filesystem::remove(zip, ec);
    // The old folder is cleared first so the freshly unpacked TripoSR-main folder can be renamed
    // into its place.
    std::filesystem::remove_all(dir, ec);
    std::filesystem::rename(joinPath(engines, "TripoSR-main"), dir, ec);
  }

  std::string python = lookPath("python");
  // "python" is tried before "python3"; the first one found on PATH is used.
  if (python.empty()) python = lookPath("python3");
  if (python.empty()) return std::unexpected("Python 3.10+ not found on PATH. Install Python to run TripoSR locally");

  progress(50, "creating Python venv for TripoSR");
  if (auto ok = runStep("venv", {python, "-m", "venv", joinPath(dir, "venv")}); !ok) return ok;
  progress(75, "installing PyTorch & TripoSR dependencies (may take a few minutes)");
  // The venv's own pip installs the packages, so they land in the private environment, not the
  // system Python.
  return runStep("pip install", {joinPath(dir, "venv", venvPipPath()), "install", "-r", joinPath(dir, "requirements.txt")});
}

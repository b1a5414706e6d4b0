#include "media/data_url.h"

#include <filesystem>
#include <random>

#include "platform/base64.h"
#include "platform/file_writer.h"
#include "platform/paths.h"

namespace {


// Creates the file exclusively, so an existing file is never reused.
std::expected<std::pair<std::string, FileWriter>, std::string> createTemp(std::string_view pattern) {
  std::string prefix(pattern), suffix;
  if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, star));
    suffix = std::string(pattern.substr(star + 1));
  }
  // The system's temporary folder ($TMPDIR and its kin, else /tmp); one that
  // is not there is a creation failure like any other.
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec) return std::unexpected("open " + std::string(pattern) + ": " + ec.message());
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = joinPath(dir, prefix + std::to_string(rng() % 10000000000ULL) + suffix);
    auto file = FileWriter::open(path, FileWriter::Mode::CreateNewPrivate);
    if (file) return std::pair{path, std::move(*file)};
    if (!file.error().alreadyExists) return std::unexpected(file.error().text);
  }
  return std::unexpected("open " + joinPath(dir, std::string(pattern)) + ": file exists");
}

}  // namespace

std::expected<std::string, std::string> saveDataURLToTemp(std::string_view dataURL, std::string_view pattern) {
  if (dataURL.starts_with("/outputs/")) return std::unexpected("local output path");
  size_t comma = dataURL.find(',');
  if (comma == std::string_view::npos) return std::unexpected("invalid data URL");
  auto bytes = decodeBase64(dataURL.substr(comma + 1));
  if (!bytes) return std::unexpected(bytes.error());

  auto created = createTemp(pattern);
  if (!created) return std::unexpected(created.error());
  auto& [path, file] = *created;
  auto written = file.write(*bytes);
  auto closed = file.close();
  if (!written || !closed) {
    // A half-written picture is of no use to anyone; do not leave it behind.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(!written ? written.error() : closed.error());
  }
  return path;
}

RemoveOnExit::~RemoveOnExit() {
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove(m_path, ignored);
}

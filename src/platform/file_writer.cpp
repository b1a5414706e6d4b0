#include "platform/file_writer.h"
#include "platform/files.h"

// The whole-file write is the file writer's Truncate mode, so every platform
// gets it, with the same texts, from its FileWriter.
std::expected<void, std::string> writeWholeFile(const std::string& path, const std::string& content) {
  auto file = FileWriter::open(path, FileWriter::Mode::Truncate);
  if (!file) return std::unexpected(file.error().text);
  if (auto written = file->write(content); !written) return written;
  return file->close();
}

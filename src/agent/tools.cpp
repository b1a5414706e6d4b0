#include "agent/tools.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "agent/agent_shell.h"
#include "agent/printed_form.h"
#include "desktop/desktop.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {
namespace fs = std::filesystem;
constexpr std::string_view kTruncatedMark = "\n...[truncated]";

// File-system failures read "<operation> <path>: <system message>".
std::string fsError(std::string_view op, const std::string& path, const std::string& message) {
  return std::string(op) + " " + path + ": " + message;
}
std::string fsError(std::string_view op, const std::string& path, int err) {
  return fsError(op, path, std::string(std::strerror(err)));
}

std::string listDir(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return fsError("open", path, ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // A link to a folder is listed as a link, not as the folder.
    std::error_code typeErr;
    bool isDir = it->symlink_status(typeErr).type() == fs::file_type::directory;
    names.push_back(isDir ? name + "/" : name);
  }
  if (ec) return fsError("readdirent", path, ec.message());
  // Sorted by name; the "/" of folders is not part of the name.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string_view x = a, y = b;
    if (x.ends_with('/')) x.remove_suffix(1);
    if (y.ends_with('/')) y.remove_suffix(1);
    return x < y;
  });
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += '\n';
    out += names[i];
  }
  return out;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// No close-on-exec flag is needed: a spawned child gets only the
// descriptors it is given.
std::string readFile(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return fsError("open", path, errno);
  // Only the kept bytes and one more (to know that it was longer) are read,
  // so a huge file costs no more than a small one.
  std::string data(kReadFileCap + 1, '\0');
  size_t got = std::fread(data.data(), 1, data.size(), f.get());
  if (got < data.size() && std::ferror(f.get())) return fsError("read", path, errno);
  data.resize(got);
  if (data.size() > kReadFileCap) {
    data.resize(kReadFileCap);
    data += kTruncatedMark;
  }
  return data;
}

std::string writeFile(const std::string& path, const std::string& content) {
  // Missing parent folders are made; a failure shows in the open below.
  std::error_code ignored;
  fs::create_directories(dirName(path), ignored);
  if (auto written = writeWholeFile(path, content); !written) return written.error();
  return "wrote " + path;
}

std::string runCommand(const std::string& cwd, const std::string& command, const CancelToken* cancel) {
  ShellResult r = runAgentShellCommand(cwd, command, kCommandOutputCap, cancel);
  std::string out = "[exit " + std::to_string(r.exitCode) + "]\n" + r.output;
  if (r.truncated) out += kTruncatedMark;
  return out;
}

std::string listWindows() {
  auto windows = listDesktopWindows();
  if (windows.empty()) return "null";
  Json list = Json::array();
  for (const auto& w : windows) {
    Json entry;
    entry["hwnd"] = w.HWND;
    entry["title"] = w.Title;
    list.push_back(std::move(entry));
  }
  return toJSON(list);
}
}  // namespace

std::string resolveToolPath(const std::string& cwd, const std::string& path) {
  if (isAbsolutePath(path)) return path;
  return joinPath(cwd, path);
}

std::string textArgument(const SortedJson& args, const std::string& key) {
  if (!args.is_object()) return "";
  auto it = args.find(key);
  return it == args.end() ? "" : printedForm(*it);
}

int numberArgument(const SortedJson& args, const std::string& key) {
  if (!args.is_object()) return 0;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return 0;
  double v = std::trunc(it->get<double>());
  // Far outside the screen either way; clamped so the conversion is defined.
  v = std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                 static_cast<double>(std::numeric_limits<int>::max()));
  return static_cast<int>(v);
}

std::string runTool(const std::string& name, const SortedJson& args, const std::string& cwd,
                    const CancelToken* cancel) {
  if (name == "list_dir") {
    std::string path = textArgument(args, "path");
    if (path.empty()) path = cwd.empty() ? "." : cwd;
    return listDir(path);
  }
  if (name == "read_file") return readFile(resolveToolPath(cwd, textArgument(args, "path")));
  if (name == "write_file")
    return writeFile(resolveToolPath(cwd, textArgument(args, "path")), textArgument(args, "content"));
  if (name == "run_command") return runCommand(cwd, textArgument(args, "command"), cancel);
  if (name == "screenshot") {
    auto png = captureScreenPNG();
    if (!png) return png.error();
    return "captured " + std::to_string(png->size()) + " bytes PNG screenshot";
  }
  if (name == "mouse_click") {
    int x = numberArgument(args, "x"), y = numberArgument(args, "y");
    (void)mouseClickAt(x, y, textArgument(args, "button"), false);
    return "clicked (" + std::to_string(x) + "," + std::to_string(y) + ")";
  }
  if (name == "keyboard_type") {
    (void)keyboardTypeText(textArgument(args, "text"));
    return "typed text";
  }
  if (name == "list_windows") return listWindows();
  return "unknown tool: " + name;
}

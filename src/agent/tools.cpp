#include "agent/tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "agent/agent_shell.h"
#include "agent/printed_form.h"
#include "desktop/desktop.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {
constexpr std::string_view kTruncatedMark = "\n...[truncated]";

// File-system failures read "<operation> <path>: <system message>".
std::string fsError(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

std::string listDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return fsError("open", path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    names.push_back(isDir ? name + "/" : name);
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return fsError("readdirent", path, err);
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

std::string readFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fsError("open", path, errno);
  // Only the kept bytes and one more (to know that it was longer) are read,
  // so a huge file costs no more than a small one.
  std::string data;
  char buf[16384];
  while (data.size() <= kReadFileCap) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fsError("read", path, errno);
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (data.size() > kReadFileCap) {
    data.resize(kReadFileCap);
    data += kTruncatedMark;
  }
  return data;
}

void makeParents(const std::string& path) {
  std::string parent = dirName(path);
  std::string prefix;
  size_t i = 0;
  while (i <= parent.size()) {
    size_t j = parent.find('/', i);
    if (j == std::string::npos) j = parent.size();
    prefix = parent.substr(0, j);
    if (!prefix.empty()) ::mkdir(prefix.c_str(), 0755);
    i = j + 1;
  }
}

std::string writeFile(const std::string& path, const std::string& content) {
  makeParents(path);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return fsError("open", path, errno);
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fsError("write", path, errno);
    off += static_cast<size_t>(n);
  }
  if (::close(fd.release()) != 0) return fsError("close", path, errno);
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

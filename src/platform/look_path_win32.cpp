#include <windows.h>

#include <vector>

#include "platform/look_path.h"
#include "platform/text.h"
#include "platform/wide_win32.h"

// The search the Windows shell makes: each folder of PATH (';'-separated,
// quotes allowed), each with the extensions of PATHEXT. The current folder
// is not searched first, unlike cmd.exe: a program planted in a workspace
// must not stand in for git or powershell.
namespace {

bool isFile(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> splitList(const std::string& value) {
  std::vector<std::string> out;
  std::string item;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  out.push_back(std::move(item));
  return out;
}

std::vector<std::string> executableExtensions() {
  const std::string env = environmentValue("PATHEXT");
  std::vector<std::string> exts;
  for (std::string& e : splitList(!env.empty() ? env : ".COM;.EXE;.BAT;.CMD"))
    if (!e.empty() && e[0] == '.') exts.push_back(std::move(e));
  return exts;
}

bool hasExtension(const std::string& name, const std::vector<std::string>& exts) {
  for (const std::string& e : exts)
    if (name.size() > e.size() && iequals(std::string_view(name).substr(name.size() - e.size()), e)) return true;
  return false;
}

//! `path` itself when it already ends with an executable extension and is a
//! file, else the first `path` + extension that is one.
std::string findWithExtensions(const std::string& path, const std::vector<std::string>& exts) {
  if (hasExtension(path, exts) && isFile(path)) return path;
  for (const std::string& e : exts)
    if (isFile(path + e)) return path + e;
  return {};
}

}  // namespace

std::string lookPathIn(const std::string& name, const std::string& pathValue) {
  if (name.empty()) return {};
  const std::vector<std::string> exts = executableExtensions();
  if (name.find_first_of("/\\:") != std::string::npos) return findWithExtensions(name, exts);
  for (const std::string& dir : splitList(pathValue)) {
    if (dir.empty()) continue;
    char last = dir.back();
    std::string found = findWithExtensions(last == '\\' || last == '/' ? dir + name : dir + "\\" + name, exts);
    if (!found.empty()) return found;
  }
  return {};
}

std::string lookPath(const std::string& name) { return lookPathIn(name, environmentValue("PATH")); }

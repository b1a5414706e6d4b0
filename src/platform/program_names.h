#pragma once
// How each platform spells the file names of programs: Windows adds ".exe",
// and a Python environment keeps its programs in Scripts\ rather than bin/.
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
inline constexpr bool kExeSuffix = true;
#else
inline constexpr bool kExeSuffix = false;
#endif

//! The file name of program `base` ("llama-server" → "llama-server.exe" on Windows).
inline std::string executableFileName(std::string_view base) {
  std::string name(base);
  if (kExeSuffix) name += ".exe";
  return name;
}

//! Paths of a Python environment's interpreter, relative to the environment's
//! folder, in the order they are tried.
inline std::vector<std::string> venvPythonPaths() {
  if (kExeSuffix) return {"Scripts/python.exe"};
  return {"bin/python3", "bin/python"};
}

//! Path of a Python environment's pip, relative to the environment's folder.
inline std::string venvPipPath() { return kExeSuffix ? "Scripts/pip.exe" : "bin/pip"; }

#pragma once
// Making folders, the one way every part does it.
#include <string>

//! Creates the folder and its missing parents, each with permission bits
//! 0755 less the process's mask. Failures are left to whoever writes there
//! next; the answer says whether the folder exists afterwards.
bool makeDirs(const std::string& path);

#pragma once
// Program search on the PATH, the way a shell finds a command.
#include <string>

//! Returns the full path of `name` found on $PATH (or `name` itself when it
//! contains a slash and is executable), or an empty string.
std::string lookPath(const std::string& name);

//! The same search over an explicit PATH value.
std::string lookPathIn(const std::string& name, const std::string& pathValue);

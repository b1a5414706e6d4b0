#pragma once
// Content types of served files: by extension, else by their first bytes.
#include <string>
#include <string_view>

//! Content type by file extension; empty when unknown.
std::string contentTypeByExtension(std::string_view path);

//! Content type guessed from a file's first bytes (up to 512).
std::string sniffContentType(std::string_view head);

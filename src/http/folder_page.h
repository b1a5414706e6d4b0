#pragma once
// The page a folder without an index.html is answered with: a plain list of
// its entries, folders marked with a trailing slash.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

//! Entries are (name, is a folder); the list comes out sorted by name.
std::string folderPage(std::vector<std::pair<std::string, bool>> entries);

//! Escapes the five characters that matter in HTML text and attributes.
std::string htmlEscape(std::string_view s);

/*
 * Builds the HTML listing for a folder: entries are sorted, and each shown name is escaped twice,
 * URL-path escaping for the link target and htmlEscape for the visible text.
 */
#include "http/folder_page.h"

#include <algorithm>

#include "http/static_files.h"

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The plain list a folder without an index.html is answered with.
std::string folderPage(std::vector<std::pair<std::string, bool>> entries) {
  // Pairs sort by name first; only equal names fall back to the folder flag.
  std::sort(entries.begin(), entries.end());
  std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (auto& [name, dir] : entries) {
    // Folders get a trailing slash both in the link and in the text.
    std::string shown = name + (dir ? "/" : "");
    html += "<a href=\"" + escapeURLPath(shown) + "\">" + htmlEscape(shown) + "</a>\n";
  }
  html += "</pre>\n";
  return html;
}


#pragma once
// Serving files from a folder on disk or from the tree embedded in the
// executable: content types, Last-Modified, conditional requests, single byte
// ranges, folder listings, and index.html for folders.
#include <span>
#include <string>
#include <string_view>

#include "http/content_types.h"
#include "http/http.h"

struct EmbeddedFile {
  std::string_view path;  //!< relative, with '/' separators ("assets/app.js")
  std::string_view data;
};

//! The page's files, compiled into the executable.
std::span<const EmbeddedFile> embeddedWebFiles();

//! Serves `relPath` (cleaned, starting with '/') below `root` on disk; the
//! path can never climb above the root.
void serveDiskFile(Request& req, ResponseWriter& w, const std::string& root, const std::string& relPath);

//! Serves `relPath` from the embedded tree.
void serveEmbeddedFile(Request& req, ResponseWriter& w, const std::string& relPath);

//! The /outputs/ subtree: the path below the prefix, served from `outputs`.
Handler outputsFileServer(std::string outputs);

//! Everything else: the page's embedded files.
void serveWebPage(Request& req, ResponseWriter& w);

//! A redirect as the page's links expect it (Location plus a short body).
//! Bytes that cannot stand in a header are escaped in the location.
void redirect(Request& req, ResponseWriter& w, const std::string& location, int status);

//! Percent-escapes a path for a URL (a redirect's Location): bytes outside
//! the path characters, such as line breaks, '?', '\\' and spaces, become %XX.
std::string escapeURLPath(std::string_view path);

//! Lexically cleans a slash path: no doubled slashes, no "." or ".."
//! segments; keeps a trailing slash; "/" for an empty result.
std::string cleanURLPath(std::string_view path);

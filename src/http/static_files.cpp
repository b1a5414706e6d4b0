#include "http/static_files.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "http/file_ranges.h"
#include "http/folder_page.h"
#include "http/file_sources.h"
#include "http/reply.h"

namespace {

constexpr std::string_view kNotFound = "404 page not found";

std::string pathEscape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || (c != 0 && std::strchr("-_.~/!$&'()*+,;=:@", c))) {  // strchr would match the NUL ending the set
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void serve(Request& req, ResponseWriter& w, const FileSource& src, const std::string& relIn) {
  std::string rel = relIn.empty() || relIn[0] != '/' ? "/" + relIn : relIn;
  if (rel.size() >= 11 && rel.compare(rel.size() - 11, 11, "/index.html") == 0) {
    redirect(req, w, "./", 301);
    return;
  }
  std::string clean = cleanURLPath(rel);
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  FileInfo info = src.stat(clean);
  if (!info.exists) return writeError(w, kNotFound, 404);
  bool urlHasSlash = req.path.empty() || req.path.back() == '/';
  if (info.dir) {
    if (!urlHasSlash) {
      std::string base = req.path.substr(req.path.rfind('/') + 1);
      std::string loc = pathEscape(base) + "/";
      if (!req.rawQuery.empty()) loc += "?" + req.rawQuery;
      redirect(req, w, loc, 301);
      return;
    }
    std::string index = (clean == "/" ? "" : clean) + "/index.html";
    FileInfo idx = src.stat(index);
    if (idx.exists && !idx.dir) return serveFileContent(req, w, src, index, idx);
    std::string html = folderPage(src.list(clean));
    if (info.mtime) w.setHeader("Last-Modified", httpDate(info.mtime));
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(200);
    if (req.method != "HEAD") w.write(html);
    return;
  }
  if (urlHasSlash && req.path.size() > 1) {
    std::string trimmed = req.path.substr(0, req.path.size() - 1);
    redirect(req, w, "../" + pathEscape(trimmed.substr(trimmed.rfind('/') + 1)), 301);
    return;
  }
  serveFileContent(req, w, src, clean, info);
}

}  // namespace


std::string cleanURLPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.emplace_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& s : parts) out += "/" + s;
  if (out.empty()) return "/";
  std::string_view last = p.substr(p.rfind('/') + 1);
  bool trailing = p.back() == '/' || last == "." || last == "..";
  if (trailing) out += '/';
  return out;
}

std::string escapeURLPath(std::string_view path) { return pathEscape(path); }

void redirect(Request& req, ResponseWriter& w, const std::string& locationIn, int status) {
  // Callers build locations from escaped parts, but a decoded byte that slips
  // through (a control character, a space, anything beyond ASCII) is escaped
  // again here, so a location can never end the header or start another.
  static const char hex[] = "0123456789ABCDEF";
  std::string location;
  for (unsigned char c : locationIn) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`') {
      location += '%';
      location += hex[c >> 4];
      location += hex[c & 15];
    } else {
      location += static_cast<char>(c);
    }
  }
  w.setHeader("Location", location);
  if (req.method == "GET" || req.method == "HEAD") {
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(status);
    const char* text = status == 303 ? "See Other" : status == 302 ? "Found" : "Moved Permanently";
    w.write("<a href=\"" + htmlEscape(location) + "\">" + text + "</a>.\n\n");
  } else {
    w.writeHeader(status);
  }
}

void serveDiskFile(Request& req, ResponseWriter& w, const std::string& root, const std::string& relPath) {
  serve(req, w, DiskSource(root), relPath);
}

namespace {

// The hashes of the page's own inline styles (its boot card's, written into
// the head so the first frame waits on no request), one "sha256-<base64>" a
// line, as the page's build listed them.
constexpr std::string_view kStyleHashesFile = "inline-style-hashes.txt";

std::string inlineStyleSources() {
  std::string out;
  for (const EmbeddedFile& f : embeddedWebFiles()) {
    if (f.path != kStyleHashesFile) continue;
    std::string_view rest = f.data;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      bool wellFormed = line.size() > 7 && line.starts_with("sha256-") &&
                        line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 7) ==
                            std::string_view::npos;
      if (wellFormed) out.append(" '").append(line).append("'");
    }
  }
  return out;
}

}  // namespace

void serveEmbeddedFile(Request& req, ResponseWriter& w, const std::string& relPath) {
  // The page runs only its own files: model output that slips into markup
  // can neither run script nor reach anywhere but this service. Its one
  // inline style is admitted by hash, never by 'unsafe-inline'. Pictures come
  // as data: and blob: URLs made in the page itself, and the 3-D loaders read
  // a mesh's embedded buffers and textures through such URLs with fetch.
  static const std::string policy =
      "default-src 'self'; script-src 'self'; style-src 'self'" + inlineStyleSources() +
      "; img-src 'self' data: blob:; media-src 'self'; font-src 'self'; connect-src 'self' data: blob:; "
      "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  w.setHeader("Content-Security-Policy", policy);
  serve(req, w, EmbeddedSource{}, relPath);
}


Handler outputsFileServer(std::string outputs) {
  return [outputs = std::move(outputs)](Request& req, ResponseWriter& w) {
    const std::string prefix = "/outputs/";
    if (req.path.rfind(prefix, 0) != 0 || (!req.rawPath.empty() && req.rawPath.rfind(prefix, 0) != 0))
      return writeError(w, kNotFound, 404);
    serveDiskFile(req, w, outputs, "/" + req.path.substr(prefix.size()));
  };
}

void serveWebPage(Request& req, ResponseWriter& w) { serveEmbeddedFile(req, w, req.path); }

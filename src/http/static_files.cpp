#include "http/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "http/reply.h"
#include "platform/unique_fd.h"

namespace {

constexpr std::string_view kNotFound = "404 page not found";

struct FileInfo {
  bool exists = false;
  bool dir = false;
  uint64_t size = 0;
  time_t mtime = 0;  // 0: unknown (embedded files)
};

std::string httpDate(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<time_t> parseHttpDate(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end) return std::nullopt;
  return timegm(&tm);
}

std::string sniff(std::string_view head) {
  auto starts = [&](std::string_view p) { return head.substr(0, p.size()) == p; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (head.size() >= 12 && starts("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return "video/mp4";
  if (starts("glTF")) return "model/gltf-binary";
  std::string lower;
  for (char c : head.substr(0, 64)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t p = lower.find_first_not_of(" \t\r\n");
  if (p != std::string::npos && (lower.compare(p, 14, "<!doctype html") == 0 || lower.compare(p, 5, "<html") == 0))
    return "text/html; charset=utf-8";
  for (unsigned char c : head)
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1b) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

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

struct Source {
  virtual ~Source() = default;
  virtual FileInfo stat(const std::string& rel) const = 0;
  virtual std::vector<std::pair<std::string, bool>> list(const std::string& rel) const = 0;
  // Sends [from, from+len) of the file to the writer.
  virtual bool send(const std::string& rel, ResponseWriter& w, uint64_t from, uint64_t len) const = 0;
  virtual std::string head(const std::string& rel) const = 0;
};

struct DiskSource : Source {
  std::string root;
  std::string full(const std::string& rel) const { return root + rel; }
  FileInfo stat(const std::string& rel) const override {
    struct stat st {};
    if (::stat(full(rel).c_str(), &st) != 0) return {};
    return {true, S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size), st.st_mtime};
  }
  std::vector<std::pair<std::string, bool>> list(const std::string& rel) const override {
    std::vector<std::pair<std::string, bool>> out;
    DIR* d = ::opendir(full(rel).c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      bool dir = ::stat((full(rel) + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      out.emplace_back(name, dir);
    }
    ::closedir(d);
    return out;
  }
  bool send(const std::string& rel, ResponseWriter& w, uint64_t from, uint64_t len) const override {
    UniqueFd fd(::open(full(rel).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    if (::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0) return false;
    std::vector<char> buf(256 * 1024);
    while (len > 0) {
      ssize_t n = ::read(fd.get(), buf.data(), std::min<uint64_t>(len, buf.size()));
      if (n <= 0) return n == 0;
      if (!w.write(std::string_view(buf.data(), static_cast<size_t>(n)))) return false;
      len -= static_cast<uint64_t>(n);
    }
    return true;
  }
  std::string head(const std::string& rel) const override {
    UniqueFd fd(::open(full(rel).c_str(), O_RDONLY | O_CLOEXEC));
    char buf[512];
    ssize_t n = fd.valid() ? ::read(fd.get(), buf, sizeof buf) : 0;
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string{};
  }
};

struct EmbeddedSource : Source {
  const EmbeddedFile* find(const std::string& rel) const {
    std::string_view key = std::string_view(rel).substr(1);
    for (auto& f : embeddedWebFiles())
      if (f.path == key) return &f;
    return nullptr;
  }
  bool isDir(const std::string& rel) const {
    if (rel == "/") return true;
    std::string prefix = rel.substr(1);
    if (prefix.back() != '/') prefix += '/';
    for (auto& f : embeddedWebFiles())
      if (f.path.substr(0, prefix.size()) == prefix) return true;
    return false;
  }
  FileInfo stat(const std::string& rel) const override {
    if (auto* f = find(rel)) return {true, false, f->data.size(), 0};
    if (isDir(rel)) return {true, true, 0, 0};
    return {};
  }
  std::vector<std::pair<std::string, bool>> list(const std::string& rel) const override {
    std::string prefix = rel.substr(1);
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::vector<std::pair<std::string, bool>> out;
    for (auto& f : embeddedWebFiles()) {
      if (f.path.substr(0, prefix.size()) != prefix) continue;
      std::string_view rest = f.path.substr(prefix.size());
      size_t slash = rest.find('/');
      std::pair<std::string, bool> entry{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
      if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
    }
    return out;
  }
  bool send(const std::string& rel, ResponseWriter& w, uint64_t from, uint64_t len) const override {
    auto* f = find(rel);
    return f && w.write(f->data.substr(from, len));
  }
  std::string head(const std::string& rel) const override {
    auto* f = find(rel);
    return f ? std::string(f->data.substr(0, 512)) : std::string{};
  }
};

void serveContent(Request& req, ResponseWriter& w, const Source& src, const std::string& rel, const FileInfo& info) {
  std::string type = contentTypeByExtension(rel);
  if (type.empty()) type = sniff(src.head(rel));
  if (info.mtime) {
    w.setHeader("Last-Modified", httpDate(info.mtime));
    std::string ims = req.header("If-Modified-Since");
    if (!ims.empty() && req.header("If-None-Match").empty() && (req.method == "GET" || req.method == "HEAD")) {
      if (auto t = parseHttpDate(ims); t && info.mtime <= *t) {
        w.writeHeader(304);
        w.flush();
        return;
      }
    }
  }
  w.setHeader("Content-Type", type);
  w.setHeader("Accept-Ranges", "bytes");
  uint64_t size = info.size, from = 0, len = size;
  int status = 200;
  std::string range = req.header("Range");
  if (range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos) {
    std::string spec = range.substr(6);
    size_t dash = spec.find('-');
    bool ok = dash != std::string::npos;
    uint64_t a = 0, b = 0;
    try {
      if (ok && dash == 0) {  // suffix: the last N bytes
        uint64_t n = std::stoull(spec.substr(1));
        ok = n > 0;
        a = n >= size ? 0 : size - n;
        b = size - 1;
        ok = ok && size > 0;
      } else if (ok) {
        a = std::stoull(spec.substr(0, dash));
        b = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : size - 1;
        if (b >= size) b = size - 1;
        ok = a < size && a <= b;
      }
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      w.setHeader("Content-Range", "bytes */" + std::to_string(size));
      writeError(w, "invalid range: failed to overlap", 416);
      return;
    }
    from = a;
    len = b - a + 1;
    status = 206;
    w.setHeader("Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(size));
  }
  w.setHeader("Content-Length", std::to_string(len));
  w.writeHeader(status);
  if (req.method == "HEAD" || len == 0) {
    w.flush();
    return;
  }
  src.send(rel, w, from, len);
}

void serve(Request& req, ResponseWriter& w, const Source& src, const std::string& relIn) {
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
    if (idx.exists && !idx.dir) return serveContent(req, w, src, index, idx);
    auto entries = src.list(clean);
    std::sort(entries.begin(), entries.end());
    std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (auto& [name, dir] : entries) {
      std::string shown = name + (dir ? "/" : "");
      html += "<a href=\"" + pathEscape(shown) + "\">" + htmlEscape(shown) + "</a>\n";
    }
    html += "</pre>\n";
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
  serveContent(req, w, src, clean, info);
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

std::string contentTypeByExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext;
  for (char c : path.substr(dot)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".webp", "image/webp"}, {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"}, {".avif", "image/avif"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"},
      {".mp4", "video/mp4"}, {".webm", "video/webm"}, {".glb", "model/gltf-binary"},
      {".gltf", "model/gltf+json"}, {".obj", "text/plain; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"}, {".wasm", "application/wasm"},
      {".pdf", "application/pdf"}, {".xml", "text/xml; charset=utf-8"},
  };
  for (auto& [e, t] : kTypes)
    if (ext == e) return t;
  return {};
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
  DiskSource src;
  src.root = root;
  serve(req, w, src, relPath);
}

void serveEmbeddedFile(Request& req, ResponseWriter& w, const std::string& relPath) {
  // The page runs only its own files: model output that slips into markup
  // can neither run script nor reach anywhere but this service. Pictures come
  // as data: and blob: URLs made in the page itself, and the 3-D loaders read
  // a mesh's embedded buffers and textures through such URLs with fetch.
  w.setHeader("Content-Security-Policy",
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
              "media-src 'self'; font-src 'self'; connect-src 'self' data: blob:; "
              "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  serve(req, w, EmbeddedSource{}, relPath);
}


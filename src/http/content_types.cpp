/*
 * Picks a Content-Type for a served file, first from a fixed extension table and otherwise from
 * the file's opening bytes. Unknown extensions give an empty string, while sniffing always returns
 * some type.
 */
#include "http/content_types.h"

#include <cctype>
#include <utility>

std::string sniffContentType(std::string_view head) {
  auto starts = [&](std::string_view p) { return head.substr(0, p.size()) == p; };
  // Signatures at offset 0 are checked first. WebP also needs "WEBP" at offset 8, and any "ftyp"
  // box at offset 4 is reported as MP4.
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (head.size() >= 12 && starts("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return "video/mp4";
  if (starts("glTF")) return "model/gltf-binary";
  std::string lower;
  // HTML is recognised only within the first 64 bytes, case-insensitively and after leading
  // whitespace.
  for (char c : head.substr(0, 64)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t p = lower.find_first_not_of(" \t\r\n");
  if (p != std::string::npos && (lower.compare(p, 14, "<!doctype html") == 0 || lower.compare(p, 5, "<html") == 0))
    return "text/html; charset=utf-8";
  // Any control byte other than tab, LF, CR, form feed or ESC anywhere in head marks the content
  // binary; an empty head is plain text.
  for (unsigned char c : head)
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1b) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

std::string contentTypeByExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // The dot must come after the last slash: "/a.b/c" has no extension, while "/img/B.PNG" gives
  // ".png" and so image/png.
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
  // The lowercased extension is compared against each entry in turn; a dotfile such as ".htaccess"
  // finds no entry and gives an empty string.
  for (auto& [e, t] : kTypes)
    if (ext == e) return t;
  return {};
}

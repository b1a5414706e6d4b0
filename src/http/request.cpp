// What handlers read of a request: headers, the query, decoded paths.
#include <cctype>

#include "http/http.h"
#include "platform/text.h"

std::string Request::header(std::string_view name) const {
  // Header names match without regard to case and the first match wins; an absent header gives an
  // empty string.
  for (auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

std::string urlDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A % escape needs two hex digits after it, so "%4" or "%zz" is copied unchanged, while
    // "a%2Fb" gives "a/b".
    if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string Request::query(std::string_view name) const {
  std::string_view q = rawQuery;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    size_t eq = pair.find('=');
    std::string key = urlDecode(pair.substr(0, eq), true);
    // A key without '=' gives an empty value, just like an absent key; only the first pair with
    // the key counts.
    if (key == name) return eq == std::string_view::npos ? std::string{} : urlDecode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return {};
}

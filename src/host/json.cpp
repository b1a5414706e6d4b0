/*
 * Writes JSON in the style of Go's encoding/json and reads decoded bodies into fields with
 * Go-style error texts. toJSON walks a value recursively. It sends strings through
 * appendJSONString, which escapes HTML-sensitive characters, U+2028/U+2029 and invalid UTF-8, and
 * floats through appendNumber. decodeJSON parses one value. JsonReader then looks up keys in it,
 * trying an exact match before a case-insensitive one, and keeps only the first type mismatch as
 * its error.
 */
#include "host/json.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace {

const char kHex[] = "0123456789abcdef";

// Printable ASCII that goes out as it is. Runs of it are appended at once:
// tool output and file contents are mostly such runs, and a byte-by-byte
// append was the largest cost of relaying a chatty tool.
constexpr bool isPlainJSONByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 are excluded because they could only start overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && (b(i + 1) & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    // After 0xF0 the next byte must be at least 0x90 to rule out overlong forms. After 0xF4 it
    // must be below 0x90 to stay at or below U+10FFFF.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

void appendNumber(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(f);
  // Scientific form is used only for magnitudes below 1e-6 or from 1e21 up. Zero and everything
  // between use fixed form with the shortest round-trip digits, so 0.5 gives "0.5" and 2.0 gives
  // "2".
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (sci) {
    size_t n = s.size();
    // Drops the padding zero of a one-digit negative exponent, so "1e-07" becomes "1e-7". Positive
    // exponents such as "1e+21" are kept as they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
}

// Serves both Json and SortedJson. Object members come out in the order the container iterates
// them.
template <typename J>
void write(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      appendNumber(out, v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      appendJSONString(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write(out, e);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendJSONString(out, it.key());
        out += ':';
        write(out, it.value());
      }
      out += '}';
      break;
    }
    // Binary values have no JSON form and are written as null.
    case nlohmann::json::value_t::binary:
      out += "null";
      break;
  }
}

// Names the value in Go's wording for error texts. A float shows its value, as in "number 3.5",
// while other numbers give just "number".
std::string jsonKind(const SortedJson& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::number_float: {
      std::string s = "number ";
      appendNumber(s, v.get<double>());
      return s;
    }
    default: return "number";
  }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && isPlainJSONByte(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t len = utf8SequenceLength(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 (bytes E2 80 A8/A9) are valid UTF-8 but are escaped, because JavaScript
    // treats them as line ends.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

std::string toJSON(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

std::string toJSON(const SortedJson& value) {
  std::string out;
  write(out, value);
  return out;
}

std::expected<SortedJson, std::string> decodeJSON(std::string_view body) {
  // A body that is empty or only whitespace gives Go's "EOF" error.
  size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::unexpected("EOF");
  // Parse exactly one value: nlohmann's stream extraction stops after it, so
  // anything that follows is left unread.
  std::istringstream in{std::string(body.substr(start))};
  SortedJson value;
  try {
    in >> value;
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    if (what.find("unexpected end of input") != std::string::npos) return std::unexpected("unexpected EOF");
    // e.byte counts from 1, so the offending character sits at byte-1 of the trimmed text. An
    // apostrophe is shown escaped inside the quotes.
    size_t pos = e.byte > 0 ? e.byte - 1 : 0;
    std::string rest = std::string(body.substr(start));
    if (pos < rest.size()) {
      char c = rest[pos];
      std::string shown = c == '\'' ? "'\\''" : std::string("'") + c + "'";
      return std::unexpected("invalid character " + shown + " looking for beginning of value");
    }
    return std::unexpected("unexpected EOF");
  }
  return value;
}

// Only an object or null can be read. Anything else sets the error at once, and after that every
// field lookup finds nothing.
JsonReader::JsonReader(const SortedJson& value, std::string typeName) : m_value(value), m_type(std::move(typeName)) {
  if (!m_value.is_object() && !m_value.is_null())
    m_error = "json: cannot unmarshal " + jsonKind(m_value) + " into Go value of type main." + m_type;
}

// An exact key wins. Otherwise the first key that is equal ignoring case, in iteration order, is
// used. A null value counts as absent and leaves the target unchanged.
const SortedJson* JsonReader::find(std::string_view key) const {
  if (m_error || !m_value.is_object()) return nullptr;
  auto it = m_value.find(std::string(key));
  if (it != m_value.end()) return it->is_null() ? nullptr : &*it;
  for (auto i = m_value.begin(); i != m_value.end(); ++i) {
    const std::string& k = i.key();
    if (k.size() == key.size() &&
        std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return i->is_null() ? nullptr : &*i;
  }
  return nullptr;
}

void JsonReader::mismatch(std::string_view key, const SortedJson& v, std::string_view goType) {
  // Only the first mismatch is kept, so later fields cannot overwrite the error.
  if (m_error) return;
  m_error = "json: cannot unmarshal " + jsonKind(v) + " into Go struct field " + m_type + "." + std::string(key) +
            " of type " + std::string(goType);
}

void JsonReader::field(std::string_view key, std::string& out) {
  if (auto* v = find(key)) {
    if (v->is_string()) out = v->get<std::string>();
    else mismatch(key, *v, "string");
  }
}

void JsonReader::field(std::string_view key, int64_t& out) {
  if (auto* v = find(key)) {
    if (v->is_number_integer() || v->is_number_unsigned()) out = v->get<int64_t>();
    else mismatch(key, *v, "int");  // like Go, 3.0 is not an integer literal
  }
}

void JsonReader::field(std::string_view key, int& out) {
  // Seeded with the current value so that an absent key leaves out as it was.
  int64_t wide = out;
  field(key, wide);
  out = static_cast<int>(wide);
}

void JsonReader::field(std::string_view key, double& out) {
  if (auto* v = find(key)) {
    // Any number is accepted here, integer or float.
    if (v->is_number()) out = v->get<double>();
    else mismatch(key, *v, "float64");
  }
}

void JsonReader::field(std::string_view key, bool& out) {
  if (auto* v = find(key)) {
    if (v->is_boolean()) out = v->get<bool>();
    else mismatch(key, *v, "bool");
  }
}

void JsonReader::field(std::string_view key, std::vector<std::string>& out) {
  if (auto* v = find(key)) {
    if (!v->is_array()) return mismatch(key, *v, "[]string");
    // out is cleared before the elements are read, so a bad element leaves the earlier ones in it.
    // Null elements become empty strings.
    out.clear();
    for (const auto& e : *v) {
      if (e.is_null()) out.emplace_back();
      else if (e.is_string()) out.push_back(e.get<std::string>());
      else return mismatch(key, e, "string");
    }
  }
}

void JsonReader::field(std::string_view key, SortedJson& out) {
  // Any non-null value is copied as it is, with no type check.
  if (auto* v = find(key)) out = *v;
}

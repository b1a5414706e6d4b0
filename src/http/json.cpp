#include "http/json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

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
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && (b(i + 1) & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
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
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (sci) {
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
}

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
    case nlohmann::json::value_t::binary:
      out += "null";
      break;
  }
}

// The literal of a number as Go's errors show it.
std::string numberText(const SortedJson& v) {
  if (v.is_binary()) return std::string(v.get_binary().begin(), v.get_binary().end());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  std::string s;
  appendNumber(s, v.get<double>());
  return s;
}

// How Go's errors name a value; a number shows its literal only when it was
// meant for a numeric field.
std::string jsonKind(const SortedJson& v, bool numericTarget) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return numericTarget ? "number " + numberText(v) : "number";
  }
}

const SortedJson* findOverflow(const SortedJson& v) {
  if (v.is_binary()) return &v;
  if (v.is_structured())
    for (const auto& e : v)
      if (auto* found = findOverflow(e)) return found;
  return nullptr;
}

// The decoder reads numbers through a long-double lexer so that a literal
// beyond the range of a float64 (1e400) still parses: like Go, such a number
// is an error only for the field that reads it, and an unknown field holding
// one is ignored. It is kept as its literal text in a binary value, which no
// JSON text can produce otherwise.
using WideJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, long double>;

// Go's decoder refuses nesting deeper than this, and our writers recurse.
constexpr size_t kMaxDepth = 10000;

class DomBuilder {
 public:
  explicit DomBuilder(std::string_view text) : m_text(text) {}

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(int64_t v) { return add(v); }
  bool number_unsigned(uint64_t v) { return add(v); }
  bool number_float(long double wide, const std::string& literal) {
    // The lexer may have put the locale's decimal point into the token.
    std::string token = literal;
    for (char& c : token)
      if (!(std::isdigit(static_cast<unsigned char>(c)) || c == 'e' || c == 'E' || c == '+' || c == '-')) c = '.';
    double value = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec == std::errc::result_out_of_range) {
      if (std::fabs(wide) >= 1) return add(SortedJson::binary(std::vector<std::uint8_t>(token.begin(), token.end())));
      value = static_cast<double>(wide);  // underflow reads as zero, as in Go
    }
    return add(value);
  }
  bool string(std::string& v) { return add(std::move(v)); }
  bool binary(WideJson::binary_t&) { return add(nullptr); }
  bool start_object(size_t) { return open(SortedJson::object()); }
  bool key(std::string& k) {
    m_key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(SortedJson::array()); }
  bool end_array() { return close(); }

  bool parse_error(size_t, const std::string& token, const nlohmann::detail::exception& e) {
    if (e.id == 406) {  // even too large for a long double
      m_error = "json: cannot unmarshal number " + token + " into Go value of type float64";
      return false;
    }
    std::string what = e.what();
    if (what.find("unexpected end of input") != std::string::npos) {
      m_error = "unexpected EOF";
      return false;
    }
    size_t byte = 0;
    if (auto* pe = dynamic_cast<const nlohmann::detail::parse_error*>(&e)) byte = pe->byte;
    size_t pos = byte > 0 ? byte - 1 : 0;
    if (pos < m_text.size()) {
      char c = m_text[pos];
      std::string shown = c == '\'' ? "'\\''" : std::string("'") + c + "'";
      m_error = "invalid character " + shown + " looking for beginning of value";
    } else {
      m_error = "unexpected EOF";
    }
    return false;
  }

  const std::optional<std::string>& error() const { return m_error; }
  SortedJson take() { return std::move(m_root); }

 private:
  // Places a value at the current position and returns where it landed.
  SortedJson* place(SortedJson&& v) {
    if (m_stack.empty()) {
      m_root = std::move(v);
      return &m_root;
    }
    SortedJson& top = *m_stack.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    SortedJson& slot = top[m_key];
    slot = std::move(v);
    return &slot;
  }
  bool add(SortedJson v) {
    place(std::move(v));
    return true;
  }
  bool open(SortedJson container) {
    if (m_stack.size() >= kMaxDepth) {
      m_error = "exceeded max depth";
      return false;
    }
    m_stack.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    m_stack.pop_back();
    return true;
  }

  std::string_view m_text;
  SortedJson m_root;
  std::vector<SortedJson*> m_stack;
  std::string m_key;
  std::optional<std::string> m_error;
};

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

// Beyond the reading rules of the header: nesting deeper than kMaxDepth is
// "exceeded max depth", and a number beyond the float64 range is kept as the
// binary value described above DomBuilder, which the writers print as null.
std::expected<SortedJson, std::string> decodeJSON(std::string_view body) {
  size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::unexpected("EOF");
  std::string_view text = body.substr(start);
  DomBuilder builder(text);
  // Not strict: the parser stops after the first value and leaves the rest
  // unread.
  bool ok = WideJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                /*strict=*/false);
  if (!ok || builder.error()) return std::unexpected(builder.error() ? *builder.error() : "unexpected EOF");
  return builder.take();
}

JsonReader::JsonReader(const SortedJson& value, std::string typeName) : m_value(value), m_type(std::move(typeName)) {
  if (!m_value.is_object() && !m_value.is_null())
    m_error = "json: cannot unmarshal " + jsonKind(m_value, false) + " into Go value of type main." + m_type;
}

const SortedJson* JsonReader::find(std::string_view key) const {
  if (m_error || !m_value.is_object()) return nullptr;
  auto it = m_value.find(std::string(key));
  if (it != m_value.end()) return it->is_null() ? nullptr : &*it;
  for (auto i = m_value.begin(); i != m_value.end(); ++i) {
    const std::string& k = i.key();
    if (k.size() == key.size() &&
        std::equal(k.begin(), k.end(), key.begin(), [](unsigned char a, unsigned char b) {
          return std::tolower(a) == std::tolower(b);  // a negative char is outside tolower's domain
        }))
      return i->is_null() ? nullptr : &*i;
  }
  return nullptr;
}

void JsonReader::mismatch(std::string_view key, const SortedJson& v, std::string_view goType) {
  if (m_error) return;
  bool numeric = goType.starts_with("int") || goType.starts_with("uint") || goType.starts_with("float");
  m_error = "json: cannot unmarshal " + jsonKind(v, numeric) + " into Go struct field " + m_type + "." + std::string(key) +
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
    if (v->is_number_integer() && !v->is_number_unsigned()) out = v->get<int64_t>();
    else if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(INT64_MAX)) out = v->get<int64_t>();
    else mismatch(key, *v, "int");  // like Go, 3.0 is not an integer literal
  }
}

void JsonReader::field(std::string_view key, int& out) {
  // A value that does not fit is refused, never cut to the low 32 bits.
  if (auto* v = find(key)) {
    int64_t wide = 0;
    if (v->is_number_integer() && !v->is_number_unsigned()) wide = v->get<int64_t>();
    else if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(INT32_MAX)) wide = v->get<int64_t>();
    else return mismatch(key, *v, "int");
    if (wide < INT32_MIN || wide > INT32_MAX) return mismatch(key, *v, "int");
    out = static_cast<int>(wide);
  }
}

void JsonReader::field(std::string_view key, double& out) {
  if (auto* v = find(key)) {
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
    out.clear();
    for (const auto& e : *v) {
      if (e.is_null()) out.emplace_back();
      else if (e.is_string()) out.push_back(e.get<std::string>());
      else return mismatch(key, e, "string");
    }
  }
}

void JsonReader::field(std::string_view key, SortedJson& out) {
  if (auto* v = find(key)) {
    // Go reads the numbers of a free-form value as float64.
    if (auto* big = findOverflow(*v)) return mismatch(key, *big, "float64");
    out = *v;
  }
}

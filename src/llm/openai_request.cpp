#include "llm/openai_request.h"

#include <vector>

#include "http/json.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

//! `s[i]` opens a string; returns the index just past its closing quote.
size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

//! Returns the index just past the value that starts at `i`.
size_t skipValue(std::string_view s, size_t i) {
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

struct Member {
  size_t keyStart, valueStart, valueEnd;
  size_t next;  //!< where the next member's key starts, or the closing brace
  std::string key;
};

}  // namespace

std::expected<OpenAIChatRequest, std::string> parseOpenAIChatRequest(std::string_view body) {
  // Validated first, so the scan below walks well-formed text only.
  if (!SortedJson::accept(body)) return std::unexpected("the request body is not valid JSON");
  size_t i = skipSpace(body, 0);
  if (i >= body.size() || body[i] != '{') return std::unexpected("the request body must be a JSON object");

  std::vector<Member> members;
  i = skipSpace(body, i + 1);
  while (i < body.size() && body[i] != '}') {
    Member m{};
    m.keyStart = i;
    size_t keyEnd = skipString(body, i);
    m.key = SortedJson::parse(body.substr(i, keyEnd - i)).get<std::string>();
    m.valueStart = skipSpace(body, skipSpace(body, keyEnd) + 1);  // past the colon
    m.valueEnd = skipValue(body, m.valueStart);
    i = skipSpace(body, m.valueEnd);
    if (i < body.size() && body[i] == ',') i = skipSpace(body, i + 1);
    m.next = i;
    members.push_back(std::move(m));
  }

  OpenAIChatRequest out;
  for (const Member& m : members) {
    if (m.key != "model") continue;
    SortedJson value = SortedJson::parse(body.substr(m.valueStart, m.valueEnd - m.valueStart));
    if (value.is_string()) out.model = value.get<std::string>();  // the last one wins, as in a decoder
    else if (!value.is_null()) return std::unexpected("the model must be a string");
    else out.model.clear();
  }

  // Each `model` member goes with the separator after it. When the object
  // ends with one, the member that is then last loses its comma instead.
  // Removed from the end, so the earlier offsets stay valid.
  long lastKept = -1;
  for (size_t k = 0; k < members.size(); ++k)
    if (members[k].key != "model") lastKept = static_cast<long>(k);
  const bool endsWithModel = !members.empty() && members.back().key == "model";
  std::string upstream(body);
  for (size_t k = members.size(); k-- > 0;) {
    const Member& m = members[k];
    if (m.key == "model") upstream.erase(m.keyStart, m.next - m.keyStart);
    else if (endsWithModel && static_cast<long>(k) == lastKept) upstream.erase(m.valueEnd, m.next - m.valueEnd);
  }
  out.upstreamBody = std::move(upstream);
  return out;
}

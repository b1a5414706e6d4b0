#pragma once
// JSON in the form the page and the tools expect.
//
// Output: records are `Json` objects built in their field order; string-keyed
// maps use `SortedJson` (keys in sorted order). The writer escapes <, >, &,
// U+2028 and U+2029, turns every invalid UTF-8 byte into U+FFFD, and prints
// numbers in their shortest round-trip form (16, 12.5, 1e+21, 1e-7).
//
// Input: `decodeJSON` reads one value and ignores anything after it; an empty
// body is the error "EOF". `JsonReader` fills a request record field by field:
// unknown keys are ignored, missing or null keys keep the zero value, and a
// value of the wrong type is an error that names the record and the field.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

//! Compact JSON text of a value (no trailing newline).
std::string toJSON(const Json& value);
std::string toJSON(const SortedJson& value);

//! Appends `text` as a quoted JSON string with the escaping above.
void appendJSONString(std::string& out, std::string_view text);

//! Reads the first JSON value of `body`.
[[nodiscard]] std::expected<SortedJson, std::string> decodeJSON(std::string_view body);

class JsonReader {
 public:
  //! `typeName` names the record in error texts ("ImageGenerateRequest").
  JsonReader(const SortedJson& value, std::string typeName);

  void field(std::string_view key, std::string& out);
  void field(std::string_view key, int& out);
  void field(std::string_view key, int64_t& out);
  void field(std::string_view key, double& out);
  void field(std::string_view key, bool& out);
  void field(std::string_view key, std::vector<std::string>& out);
  //! Any value, kept as it is (absent or null leaves `out` null).
  void field(std::string_view key, SortedJson& out);

  //! The first error met, if any.
  const std::optional<std::string>& error() const { return m_error; }

 private:
  const SortedJson* find(std::string_view key) const;
  void mismatch(std::string_view key, const SortedJson& v, std::string_view goType);
  const SortedJson& m_value;
  std::string m_type;
  std::optional<std::string> m_error;
};

//! Decodes a body into a record: `fill` is given a reader and reads fields.
template <typename Fill>
[[nodiscard]] std::expected<void, std::string> decodeRecord(std::string_view body, const std::string& typeName,
                                                            Fill&& fill) {
  auto value = decodeJSON(body);
  if (!value) return std::unexpected(value.error());
  JsonReader reader(*value, typeName);
  if (!reader.error()) fill(reader);
  if (reader.error()) return std::unexpected(*reader.error());
  return {};
}

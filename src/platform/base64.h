#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding) decoding.
#include <expected>
#include <string>
#include <string_view>

//! Decodes padded standard Base64; line breaks (CR, LF) anywhere are skipped.
//! The error reads "illegal base64 data at input byte N", N counting from the
//! start of `text`.
[[nodiscard]] std::expected<std::string, std::string> decodeBase64(std::string_view text);

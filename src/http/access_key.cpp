/*
 * Creates the access key, checks it on every request, and trades a ?key= page visit for a cookie.
 * makeAccessKey takes a validated TOVEL_ACCESS_KEY value or else encodes 32 random bytes with
 * base64URL. withAccessKey wraps the next handler: it uses takeKeyParam for the redirect case, and
 * carriesKey, which compares through keysEqual, for every other request.
 */
#include "http/access_key.h"

#include <algorithm>
#include <cctype>

#include "http/reply.h"
#include "http/static_files.h"
#include "platform/random.h"
#include "platform/text.h"

namespace {

constexpr std::string_view kCookieName = "tovel_key";
constexpr std::string_view kUnauthorised =
    "401 unauthorized: this workstation needs its access key. Open the address from its window or from its log "
    "line \"TOVEL AI LOCAL headless daemon listening at http://127.0.0.1:PORT/?key=KEY\", or send the header "
    "\"Authorization: Bearer KEY\" (scripts can fix the key with TOVEL_ACCESS_KEY).";

// Produces unpadded URL-safe base64: each byte adds 8 bits to acc, and every full 6 bits emit one
// character. For the single byte 0x4D this gives 'T' (010011), then the 2 leftover bits padded
// with zeros, 'Q'; 32 bytes give 43 characters.
std::string base64URL(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Old bits may shift past 32 here, but after each byte at most 13 low bits are still pending
    // and only those are read.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

// The key travels in a URL and in a cookie; these characters need no escaping
// in either.
bool urlSafe(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; });
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool carriesKey(const Request& req, const std::string& key) {
  bool ok = false;
  // Every header is checked and matches are OR-ed together, so one valid bearer token or tovel_key
  // cookie among several headers is enough.
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "authorization" && iequalsPrefix(value, "Bearer ")) {
      // The scheme matches case-insensitively; substr(7) skips "Bearer ", and spaces or tabs
      // around the token are trimmed.
      ok |= keysEqual(trim(std::string_view(value).substr(7)), key);
    } else if (lower == "cookie") {
      std::string_view rest = value;
      while (!rest.empty()) {
        size_t semi = rest.find(';');
        std::string_view pair = trim(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        size_t eq = pair.find('=');
        // Cookie names compare exactly after trimming: "a=1; tovel_key=K" matches on its second
        // pair.
        if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == kCookieName)
          ok |= keysEqual(trim(pair.substr(eq + 1)), key);
      }
    }
  }
  return ok;
}

// Splits the raw query into the decoded value of `key` (when present) and the
// remaining parameters, kept as they were sent.
struct KeyQuery {
  bool present = false;
  std::string value;
  std::string rest;
};
KeyQuery takeKeyParam(std::string_view raw) {
  KeyQuery out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    size_t eq = pair.find('=');
    // Only the first key value is kept, and every key pair is left out of rest. "key=K&&x=1&key=Z"
    // gives value "K" and rest "x=1", with the empty pair also dropped. A bare "key" yields an
    // empty value, which never equals a non-empty key.
    if (urlDecode(pair.substr(0, eq), true) == "key") {
      if (!out.present) out.value = eq == std::string_view::npos ? "" : urlDecode(pair.substr(eq + 1), true);
      out.present = true;
      continue;
    }
    if (pair.empty()) continue;
    if (!out.rest.empty()) out.rest += '&';
    out.rest += pair;
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> makeAccessKey(const char* fromEnv) {
  if (fromEnv && *fromEnv) {
    std::string_view given = fromEnv;
    // A supplied key is only checked, never changed: it needs at least 16 characters, all of them
    // URL-safe.
    if (given.size() < kMinAccessKeyLength)
      return std::unexpected("TOVEL_ACCESS_KEY is too short: it needs at least " +
                             std::to_string(kMinAccessKeyLength) + " characters (unset it to get a random key)");
    if (!urlSafe(given))
      return std::unexpected(std::string(
          "TOVEL_ACCESS_KEY may only contain letters, digits and the characters - _ . ~ (unset it to get a random key)"));
    return std::string(given);
  }
  auto bytes = osRandomBytes(32);
  if (!bytes) return std::unexpected("cannot make an access key: " + bytes.error());
  return base64URL(*bytes);
}

std::string pageAddress(int port, std::string_view key) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?key=" + std::string(key);
}

bool keysEqual(std::string_view a, std::string_view b) {
  // Every byte of `b` is looked at whatever `a` holds, so the time taken
  // tells nothing about how much of a guess was right.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  // When the lengths differ, diff starts at 1; bytes of b beyond the end of a are compared with 0.
  for (size_t i = 0; i < b.size(); ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    diff |= x ^ static_cast<unsigned char>(b[i]);
  }
  // An empty b never matches, so an empty key rejects every request.
  return diff == 0 && !b.empty();
}

Handler withAccessKey(std::string key, Handler next) {
  return [key = std::move(key), next = std::move(next)](Request& req, ResponseWriter& w) {
    // API paths never take the ?key= exchange and must send the cookie or a bearer token on every
    // request.
    const bool api = startsWith(req.path, "/api/") || startsWith(req.path, "/v1/");
    if (!api && (req.method == "GET" || req.method == "HEAD")) {
      KeyQuery q = takeKeyParam(req.rawQuery);
      if (q.present && keysEqual(q.value, key)) {
        // The key moves into a cookie and out of the address bar (and out
        // of the history); the cleaned path also rules out "//host" here.
        std::string location = escapeURLPath(cleanURLPath(req.path));
        if (!q.rest.empty()) location += "?" + q.rest;
        // The cookie holds the raw key, which makeAccessKey keeps URL-safe, so the value needs no
        // quoting.
        w.setHeader("Set-Cookie", std::string(kCookieName) + "=" + key + "; Path=/; HttpOnly; SameSite=Strict");
        w.setHeader("Cache-Control", "no-store");
        // Status 303 makes the browser fetch the cleaned location with GET.
        redirect(req, w, location, 303);
        return;
      }
    }
    if (!carriesKey(req, key)) {
      w.setHeader("WWW-Authenticate", "Bearer");
      // OpenAI clients read failures from a JSON error object, not plain text.
      if (req.path.rfind("/v1/", 0) == 0) {
        Json error;
        // The message drops everything up to the first space ("401 "), so it starts with
        // "unauthorized:".
        error["message"] = std::string(kUnauthorised.substr(kUnauthorised.find(' ') + 1));
        error["type"] = "authentication_error";
        error["code"] = "invalid_api_key";
        Json body;
        body["error"] = std::move(error);
        return writeJSON(w, 401, body);
      }
      return writeError(w, kUnauthorised, 401);
    }
    next(req, w);
  };
}

#pragma once
// The workstation's access key. Host and Origin checks keep web pages out;
// the key keeps out other local users and programs. Every request carries it
// as the cookie that a page visit with ?key= sets, or as a bearer token.
#include <expected>
#include <string>
#include <string_view>

#include "http/http.h"

//! Shortest key accepted from TOVEL_ACCESS_KEY.
inline constexpr size_t kMinAccessKeyLength = 16;

//! The key from `fromEnv` (the value of TOVEL_ACCESS_KEY; null or empty when
//! unset) after checking it, else a fresh random one (256 bits, URL-safe
//! base64).
//! The error text is meant for the user and never contains the key.
[[nodiscard]] std::expected<std::string, std::string> makeAccessKey(const char* fromEnv);

//! The page address that hands the key to a browser: http://127.0.0.1:P/?key=K
std::string pageAddress(int port, std::string_view key);

//! Equality that takes the same time wherever the first difference lies.
bool keysEqual(std::string_view a, std::string_view b);

//! Wraps the router: a page visit with the right ?key= gets the cookie and a
//! redirect to the same address without the key; any other request without
//! the key (cookie or bearer) is answered 401. Applies to every path.
Handler withAccessKey(std::string key, Handler next);

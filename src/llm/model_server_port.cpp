/*
 * Picks the model server's port from the environment, falling back to the fixed port whenever the
 * variable is absent or malformed.
 */
#include "llm/model_server_port.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

int modelServerPort() {
  const char* value = std::getenv("TOVEL_MODEL_SERVER_PORT");
  if (!value) return kModelServerPort;
  std::string_view text(value);
  int port = 0;
  auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // An empty value, trailing text ("80x"), overflow or 0 all fall back.
  if (text.empty() || ec != std::errc() || at != text.data() + text.size() || port < 1 || port > 65535)
    return kModelServerPort;
  return port;
}

// On Windows libcurl is linked statically (with Schannel, the system's TLS),
// so it is always there.
#include "platform/curl_loader.h"

std::string curlLoadFailure() { return {}; }

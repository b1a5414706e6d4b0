#pragma once
// libcurl is loaded on its first use rather than when the process starts:
// with its TLS, LDAP, Kerberos and SSH dependencies it would be most of the
// libraries mapped at start, while only downloads, installs and calls to the
// local model server need it. The HTTP client calls the usual curl_*
// functions; on POSIX they are defined by curl_loader_posix.cpp, which
// forwards each to the library, loaded once (thread-safe).
#include <string>

//! Why libcurl could not be loaded (", " and the loader's text), or empty
//! when it is loaded. Loads it if that was not tried yet.
std::string curlLoadFailure();

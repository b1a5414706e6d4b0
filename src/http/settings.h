#pragma once
// Addresses of the outside services, overridable by environment variables
// (tests point them at fixture servers on 127.0.0.1). No trailing slash.
#include <string>

std::string hubBaseURL();      //!< TOVEL_HUB_URL, model files
std::string githubAPIBase();   //!< TOVEL_GITHUB_API, releases API
std::string githubBaseURL();   //!< TOVEL_GITHUB_URL, source archives

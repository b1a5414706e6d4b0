#pragma once
// The hardware probe behind /api/system/info.
#include <string>

#include "host/http.h"

//! A handler that runs the probe on each request and answers its record.
Handler handleSystemInfo(std::string dataDir);

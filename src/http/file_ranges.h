#pragma once
// Sending one file: its content type, Last-Modified with conditional
// requests (If-Modified-Since → 304), and a single byte range (206, or 416
// when it does not overlap the file).
#include <string>

#include "http/file_sources.h"

void serveFileContent(Request& req, ResponseWriter& w, const FileSource& src, const std::string& rel,
                      const FileInfo& info);

//! "Mon, 02 Jan 2006 15:04:05 GMT" for seconds since 1970.
std::string httpDate(int64_t seconds);

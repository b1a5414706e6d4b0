/*
 * Each line is built whole before the lock, then written and flushed under one mutex, so
 * concurrent logLine calls do not interleave.
 */
#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/local_time.h"

namespace {
std::mutex g_logMutex;
}

void logLine(std::string_view text) {
  std::string line = localTimeStamp() + " ";
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(g_logMutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void logFatal(std::string_view text) {
  logLine(text);
  // _Exit skips atexit handlers and static destructors; logLine has already flushed the line.
  std::_Exit(1);
}

/*
 * Builds the timestamp from GetLocalTime fields, zero-padded to the same layout as the POSIX
 * format.
 */
#include <windows.h>

#include <cstdio>

#include "platform/local_time.h"

std::string localTimeStamp() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return stamp;
}

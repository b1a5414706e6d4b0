/*
 * Formats the current time with the reentrant localtime_r and strftime.
 */
#include <ctime>

#include "platform/local_time.h"

std::string localTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  return stamp;
}

#include <pthread.h>

#include "platform/owned_threads.h"

void setCurrentThreadName(const std::string& name) {
  // The kernel keeps 15 characters and refuses longer names outright.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

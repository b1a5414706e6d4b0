#include <semaphore.h>
#include <signal.h>

#include <cerrno>

#include "platform/interrupt.h"

namespace {

sem_t g_interrupted;

// Only async-signal-safe work here: wake the waiter.
void onSignal(int) { ::sem_post(&g_interrupted); }

}  // namespace

void waitForInterrupt() {
  ::sem_init(&g_interrupted, 0, 0);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
  while (::sem_wait(&g_interrupted) != 0 && errno == EINTR) {
  }
}

#include <semaphore.h>
#include <signal.h>

#include <cerrno>

#include "platform/interrupt.h"

namespace {

sem_t g_interrupted;

// Only async-signal-safe work here: wake the waiter.
void onSignal(int) { ::sem_post(&g_interrupted); }

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void setUpProcessSignals(InterruptDelivery delivery) {
  ::signal(SIGPIPE, SIG_IGN);
  if (delivery == InterruptDelivery::Held) {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
}

void waitForInterrupt() {
  // The handler runs on whichever thread does not block the signals: when
  // they are held everywhere else, only on this one.
  ::sem_init(&g_interrupted, 0, 0);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  while (::sem_wait(&g_interrupted) != 0 && errno == EINTR) {
  }
}

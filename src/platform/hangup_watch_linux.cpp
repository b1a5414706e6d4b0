/*
 * Implements HangupWatch with one epoll set and an eventfd. watch stores the token under its id
 * and registers the socket one-shot, with the id as the event data. The watcher thread looks each
 * ready id up under the mutex and cancels the token outside the lock. The destructor sets stop and
 * writes to the eventfd, so epoll_wait returns and the loop ends.
 */
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/hangup_watch.h"
#include "platform/owned_threads.h"
#include "platform/unique_fd_posix.h"

struct HangupWatch::Impl {
  UniqueFd epoll{::epoll_create1(EPOLL_CLOEXEC)};
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC)};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::unordered_map<uint64_t, CancelToken> tokens;
  OwnedThreads thread{"HTTP hang-up watch"};

  void loop() {
    epoll_event events[32];
    while (!stop) {
      int n = ::epoll_wait(epoll.get(), events, 32, -1);
      for (int i = 0; i < n; ++i) {
        std::optional<CancelToken> token;
        {
          std::lock_guard lock(mu);
          auto it = tokens.find(events[i].data.u64);
          if (it != tokens.end()) token = it->second;
        }
        // The token was copied out under the lock, so cancel runs without holding mu.
        if (token) token->cancel();
      }
    }
  }
};

HangupWatch::HangupWatch() : m_impl(std::make_unique<Impl>()) {
  // Id 0 is the wake-up, never a request.
  epoll_event ev{EPOLLIN, {.u64 = 0}};
  ::epoll_ctl(m_impl->epoll.get(), EPOLL_CTL_ADD, m_impl->wake.get(), &ev);
  m_impl->thread.start("http-hangup", [impl = m_impl.get()] { impl->loop(); });
}

HangupWatch::~HangupWatch() {
  m_impl->stop = true;
  uint64_t one = 1;
  (void)!::write(m_impl->wake.get(), &one, sizeof one);
  m_impl->thread.joinFor(OwnedThreads::kDefaultGrace);
}

void HangupWatch::watch(const Socket& socket, uint64_t id, const CancelToken& token) {
  {
    std::lock_guard lock(m_impl->mu);
    m_impl->tokens.insert_or_assign(id, token);
  }
  // EPOLLONESHOT disarms the socket after its first event, so a registration fires at most once.
  epoll_event ev{EPOLLRDHUP | EPOLLHUP | EPOLLERR | EPOLLONESHOT, {.u64 = id}};
  ::epoll_ctl(m_impl->epoll.get(), EPOLL_CTL_ADD, static_cast<int>(socket.nativeHandle()), &ev);
}

void HangupWatch::unwatch(const Socket& socket, uint64_t id) {
  ::epoll_ctl(m_impl->epoll.get(), EPOLL_CTL_DEL, static_cast<int>(socket.nativeHandle()), nullptr);
  std::lock_guard lock(m_impl->mu);
  // Once the id is erased, any event for it that the loop handles later finds no token and cancels
  // nothing.
  m_impl->tokens.erase(id);
}

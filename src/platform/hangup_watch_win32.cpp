// Hang-up detection with WSAPoll: a connection whose peer has closed reads
// as readable with nothing to read (or as reset). A connection that has
// bytes waiting (a pipelined request) is left alone until its next watch,
// so it cannot keep the watcher spinning. A UDP socket bound to loopback and
// talking to itself wakes the poll when the set changes or the watch ends.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/hangup_watch.h"
#include "platform/owned_threads.h"

struct HangupWatch::Impl {
  struct Entry {
    SOCKET socket;
    CancelToken token;
    bool quiet = false;  //!< has unread bytes: not polled again
  };
  SOCKET wake = INVALID_SOCKET;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::unordered_map<uint64_t, Entry> entries;
  OwnedThreads thread{"HTTP hang-up watch"};

  void poke() {
    char one = 1;
    ::send(wake, &one, 1, 0);
  }

  void loop() {
    std::vector<WSAPOLLFD> fds;
    std::vector<uint64_t> ids;
    while (!stop) {
      fds.assign(1, WSAPOLLFD{wake, POLLRDNORM, 0});
      ids.assign(1, 0);
      {
        std::lock_guard lock(mu);
        for (auto& [id, e] : entries)
          if (!e.quiet) {
            fds.push_back({e.socket, POLLRDNORM, 0});
            ids.push_back(id);
          }
      }
      int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1);
      if (n == SOCKET_ERROR) {
        // A socket closed under us between the copy and the poll: the next
        // round sees the current set.
        ::Sleep(10);
        continue;
      }
      if (fds[0].revents) {
        char drain[64];
        while (::recv(wake, drain, sizeof drain, 0) > 0) {
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        char probe;
        int got = ::recv(fds[i].fd, &probe, 1, MSG_PEEK);
        std::optional<CancelToken> token;
        {
          std::lock_guard lock(mu);
          auto it = entries.find(ids[i]);
          if (it == entries.end()) continue;
          if (got > 0) {
            it->second.quiet = true;
            continue;
          }
          token = it->second.token;
          entries.erase(it);
        }
        token->cancel();
      }
    }
  }
};

HangupWatch::HangupWatch() : m_impl(std::make_unique<Impl>()) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  u_long nonBlocking = 1;
  if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
    m_impl->wake = s;
  } else if (s != INVALID_SOCKET) {
    ::closesocket(s);
  }
  m_impl->thread.start("http-hangup", [impl = m_impl.get()] { impl->loop(); });
}

HangupWatch::~HangupWatch() {
  m_impl->stop = true;
  m_impl->poke();
  m_impl->thread.joinFor(OwnedThreads::kDefaultGrace);
  if (m_impl->wake != INVALID_SOCKET) ::closesocket(m_impl->wake);
  ::WSACleanup();
}

void HangupWatch::watch(const Socket& socket, uint64_t id, const CancelToken& token) {
  {
    std::lock_guard lock(m_impl->mu);
    m_impl->entries.insert_or_assign(id, Impl::Entry{static_cast<SOCKET>(socket.nativeHandle()), token});
  }
  m_impl->poke();
}

void HangupWatch::unwatch(const Socket&, uint64_t id) {
  {
    std::lock_guard lock(m_impl->mu);
    m_impl->entries.erase(id);
  }
  // The poll must let go of the socket before its owner closes it.
  m_impl->poke();
}

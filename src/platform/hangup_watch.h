#pragma once
// Watches connected sockets of requests being handled and fires a request's
// cancellation token when its peer hangs up. One watcher thread for the whole
// service, owned and joined by the HangupWatch.
//
// Registrations are keyed by a request id that is never reused, not by the
// socket (whose handle the system hands out again as soon as a connection
// closes), and each fires at most once, so a late notice for a finished
// request can never cancel a newer request on a recycled handle.
// Thread-safe.
#include <cstdint>
#include <memory>

#include "platform/cancel.h"
#include "platform/socket.h"

class HangupWatch {
 public:
  HangupWatch();
  //! Stops and joins the watcher thread.
  ~HangupWatch();
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  //! Starts watching `socket` for the request `id` (ids start at 1).
  void watch(const Socket& socket, uint64_t id, const CancelToken& token);
  //! Ends the watch; call before the socket is closed or watched again.
  void unwatch(const Socket& socket, uint64_t id);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

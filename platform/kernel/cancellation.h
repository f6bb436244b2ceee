// Cooperative cancellation of worker threads.
//
// The design stops a replaced receiver by killing its thread. We never kill a
// thread: each worker runs with a stop token, and every place where a worker can
// wait on the GUI thread (a synchronous window message, a list update, a message
// box) waits on that token as well, so a cancelled worker is released at once and
// its pending call is dropped. The GUI thread has a token that never stops.
#pragma once

#include <stop_token>

namespace os {

// The stop token of the calling thread.
std::stop_token CurrentStopToken();

// True when the calling thread has been asked to stop.
inline bool CurrentThreadCancelled() {
  return CurrentStopToken().stop_requested();
}

// Makes `token` the calling thread's stop token for the lifetime of the object.
class ScopedStopToken {
 public:
  explicit ScopedStopToken(std::stop_token token);
  ~ScopedStopToken();
  ScopedStopToken(const ScopedStopToken&) = delete;
  ScopedStopToken& operator=(const ScopedStopToken&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace os

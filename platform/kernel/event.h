// An unnamed event with the behaviour of the OS event the design names:
// SetEvent wakes one waiter and, with auto-reset, the wait consumes the signal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace os {

constexpr std::uint32_t WAIT_OBJECT_0 = 0;
constexpr std::uint32_t WAIT_TIMEOUT = 258;
constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

class CEvent {
 public:
  explicit CEvent(bool initiallyOwn = false, bool manualReset = false)
      : signalled_(initiallyOwn), manualReset_(manualReset) {}
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // WAIT_OBJECT_0 when signalled within the time, WAIT_TIMEOUT otherwise.
  std::uint32_t Lock(std::uint32_t timeoutMs = INFINITE);
  bool IsSignalled() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_;
  bool manualReset_;
};

// The free-function spelling the design uses.
inline std::uint32_t WaitForSingleObject(CEvent& event, std::uint32_t timeoutMs) {
  return event.Lock(timeoutMs);
}

}  // namespace os

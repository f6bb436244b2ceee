// Events that a thread of the platform's own hands to the face's loop: queued
// under a lock, and the face woken (it posts itself a message) to take them on
// its own thread. The wake is called outside the lock, so a face may take the
// events from within it.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace os {

template <typename Event>
class WakingQueue {
 public:
  void Push(Event event) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      wake = wake_;
    }
    if (wake) wake();
  }
  std::vector<Event> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  void SetWake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }
  // Nothing queued and nobody to wake: a new watch starts afresh.
  void Reset(std::function<void()> wake = nullptr) {
    std::lock_guard lock(mutex_);
    events_.clear();
    wake_ = std::move(wake);
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  std::function<void()> wake_;
};

}  // namespace os

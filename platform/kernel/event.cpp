/*
 * Builds a Windows-style event on a mutex and condition variable. SetEvent raises the flag and
 * wakes waiters, and Lock waits for the flag and clears it on return for an auto-reset event.
 */
#include "platform/kernel/event.h"

#include <chrono>

namespace os {

void CEvent::SetEvent() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  // A manual-reset event stays signalled for every waiter, while an auto-reset one lets only one
  // through.
  if (manualReset_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void CEvent::ResetEvent() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

std::uint32_t CEvent::Lock(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return signalled_; };
  if (timeoutMs == INFINITE) {
    changed_.wait(lock, ready);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return WAIT_TIMEOUT;
  }
  if (!manualReset_) signalled_ = false;
  return WAIT_OBJECT_0;
}

bool CEvent::IsSignalled() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

}  // namespace os

/*
 * Supplies the process-wide clock. CurrentClock returns the installed clock, or else a real one
 * built on steady_clock, and ScopedClock swaps the installed pointer for its lifetime. FakeClock
 * keeps its own millisecond count, which each Sleep advances. It also counts calls to Sleep by
 * duration and can really wait a short, fixed time.
 */
#include "platform/kernel/clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "platform/kernel/cancellation.h"

namespace os {

namespace {

class RealClock : public Clock {
 public:
  std::int64_t NowSeconds() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count();
  }
  std::int64_t NowMilliseconds() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  }
  bool IsRealTime() const override { return true; }

  // A cancelled worker must not sit out its 400 ms pass: the wait ends as soon
  // as the thread's stop token is triggered.
  void Sleep(DWORD ms) override {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The mutex and condition variable are local and never notified, and the predicate is always
    // false, so the wait ends only on the timeout or when the thread's stop token is triggered.
    wake.wait_for(lock, CurrentStopToken(), std::chrono::milliseconds(ms), [] { return false; });
  }
};

RealClock realClock;
std::atomic<Clock*> installed{nullptr};

}  // namespace

Clock& CurrentClock() {
  Clock* clock = installed.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : realClock;
}

// The exchange returns the clock being replaced, so nested scopes must end in reverse order to
// restore correctly.
ScopedClock::ScopedClock(Clock* clock) : previous_(installed.exchange(clock)) {}

ScopedClock::~ScopedClock() {
  installed.store(previous_);
}

std::int64_t FakeClock::NowSeconds() {
  // Integer division truncates: 1999 ms reads as 1 second.
  return nowMs_.load() / 1000;
}

void FakeClock::Sleep(DWORD ms) {
  {
    std::lock_guard lock(mutex_);
    ++sleeps_[ms];
  }
  nowMs_.fetch_add(ms);
  // Waits through the real clock, so the calling thread's stop token can still cut the real pause
  // short.
  if (realSleepMs_ != 0) realClock.Sleep(realSleepMs_);
}

int FakeClock::SleepCount(DWORD ms) const {
  std::lock_guard lock(mutex_);
  const auto it = sleeps_.find(ms);
  return it == sleeps_.end() ? 0 : it->second;
}

}  // namespace os

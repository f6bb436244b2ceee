// The utility's sense of time: a clock of one-second resolution and Sleep.
//
// Both come from one replaceable clock so that timing logic (the receiver's
// 400 ms passes, its 11-second first-answer window, the 500 ms pause of a
// Refresh) can be driven by a fake clock in tests instead of real waiting.
// The real clock is monotonic: a change of the wall clock or of daylight saving
// time must not open or close the first-answer window early.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/types.h"

namespace os {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since an arbitrary fixed point; never goes backwards.
  virtual std::int64_t NowSeconds() = 0;
  // Waits `ms` milliseconds, or less when the calling thread is cancelled.
  virtual void Sleep(DWORD ms) = 0;
  // Milliseconds since the same fixed point; a clock that keeps only seconds
  // answers in whole seconds.
  virtual std::int64_t NowMilliseconds() { return NowSeconds() * 1000; }
  // True for a clock whose time is the real time (the real clock, or one that
  // only watches it); a test's clock makes its own time.
  virtual bool IsRealTime() const { return false; }
};

// The clock in use: the real one unless a test installed another.
Clock& CurrentClock();

inline std::int64_t GetClockSeconds() {
  return CurrentClock().NowSeconds();
}
inline void Sleep(DWORD ms) {
  CurrentClock().Sleep(ms);
}
inline std::int64_t GetTickCount64() {
  return CurrentClock().NowMilliseconds();
}
// False while a test's clock is installed: waits that also watch something
// else (a socket) then leave the time to that clock's Sleep.
inline bool RealClockInUse() {
  return CurrentClock().IsRealTime();
}

// Installs `clock` for every thread for the lifetime of the object.
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// A clock for tests: Sleep advances the time by the milliseconds asked for and
// then really waits `realSleepMs` (0 by default), so a test can let datagrams
// arrive between passes while 11 seconds of clock time pass in a fraction of that.
class FakeClock : public Clock {
 public:
  explicit FakeClock(DWORD realSleepMs = 0) : realSleepMs_(realSleepMs) {}
  std::int64_t NowSeconds() override;
  void Sleep(DWORD ms) override;
  std::int64_t NowMilliseconds() override { return nowMs_.load(); }

  void AdvanceMs(std::int64_t ms) { nowMs_.fetch_add(ms); }
  std::int64_t NowMs() const { return nowMs_.load(); }
  // How many times Sleep was called with this duration.
  int SleepCount(DWORD ms) const;

 private:
  std::atomic<std::int64_t> nowMs_{0};
  DWORD realSleepMs_;
  mutable std::mutex mutex_;
  std::map<DWORD, int> sleeps_;
};

}  // namespace os

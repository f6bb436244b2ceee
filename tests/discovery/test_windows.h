// Clocks and windows that let a test hold the receiver where it wants it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/kernel/cancellation.h"
#include "platform/kernel/clock.h"
#include "platform/ui/message_window.h"

namespace testwin {

// A clock whose Sleep waits until the test allows one more pass (or the
// sleeping thread is cancelled); each pass advances the time by the sleep.
class StepClock : public os::Clock {
 public:
  std::int64_t NowSeconds() override {
    std::lock_guard lock(mutex_);
    return nowMs_ / 1000;
  }
  void Sleep(os::DWORD ms) override {
    std::unique_lock lock(mutex_);
    nowMs_ += ms;
    ++entered_;
    ++sleeping_;
    changed_.notify_all();
    changed_.wait(lock, os::CurrentStopToken(), [this] { return permits_ > 0; });
    if (permits_ > 0) --permits_;
    --sleeping_;
  }
  // Lets one sleeper go on.
  void Step() {
    std::lock_guard lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }
  // Waits until Sleep has been entered `count` times in all and a thread sleeps
  // now; false after 10 s without.
  bool WaitForSleeps(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return entered_ >= count && sleeping_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::int64_t nowMs_ = 0;
  int permits_ = 0;
  int sleeping_ = 0;
  int entered_ = 0;
};

// A main window whose handler blocks the sending worker until that worker is
// cancelled, as the real window does while the GUI thread is busy elsewhere.
class BlockingWindow : public os::MessageWindow {
 public:
  os::LRESULT SendMessage(os::UINT message, os::WPARAM wParam, os::LPARAM) override {
    std::unique_lock lock(mutex_);
    sent_.push_back({message, wParam});
    ++blocked_;
    changed_.notify_all();
    changed_.wait(lock, os::CurrentStopToken(), [] { return false; });
    --blocked_;
    ++released_;
    changed_.notify_all();
    return 0;
  }
  os::BOOL PostMessage(os::UINT, os::WPARAM, os::LPARAM) override { return os::TRUE; }

  bool WaitForBlocked(int sentCount) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return static_cast<int>(sent_.size()) >= sentCount && blocked_ > 0;
    });
  }
  int Released() {
    std::lock_guard lock(mutex_);
    return released_;
  }
  std::vector<std::pair<os::UINT, os::WPARAM>> Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::pair<os::UINT, os::WPARAM>> sent_;
  int blocked_ = 0;
  int released_ = 0;
};

}  // namespace testwin

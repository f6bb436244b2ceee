#include "platform/kernel/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/cancellation.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/event.h"

namespace {

std::atomic<int> passes{0};
std::atomic<os::ThreadHandle> seenHandle{0};

// A worker in the receiver's shape: passes of a long sleep until cancelled.
os::DWORD SleepyWorker(void*) {
  seenHandle = os::GetCurrentThreadHandle();
  while (!os::CurrentThreadCancelled()) {
    ++passes;
    os::Sleep(60000);
  }
  return 0;
}

os::DWORD Quick(void* done) {
  static_cast<os::CEvent*>(done)->SetEvent();
  return 0;
}

TEST(Thread, TerminateCancelsAWorkerInItsSleepAndWaitsForIt) {
  passes = 0;
  const os::ThreadHandle h = os::CreateThread(nullptr, 20000, SleepyWorker, nullptr, 0, nullptr);
  ASSERT_NE(h, 0u);
  while (passes.load() == 0) std::this_thread::yield();
  EXPECT_EQ(os::WaitForThread(h, 0), os::WAIT_TIMEOUT);
  // The real clock's 60 s sleep ends with the cancellation.
  EXPECT_EQ(os::TerminateThread(h, 0, 30000), os::TRUE);
  EXPECT_EQ(passes.load(), 1);
  EXPECT_EQ(seenHandle.load(), h);
  // Terminating an ended thread, or waiting for it, is harmless.
  EXPECT_EQ(os::TerminateThread(h, 0), os::TRUE);
  EXPECT_EQ(os::WaitForThread(h, 0), os::WAIT_OBJECT_0);
}

TEST(Thread, HandlesAreNeverReusedAndCreationCanBeMadeToFail) {
  os::CEvent done;
  const os::ThreadHandle first = os::CreateThread(nullptr, 0, Quick, &done, 0, nullptr);
  ASSERT_EQ(done.Lock(10000), os::WAIT_OBJECT_0);
  ASSERT_EQ(os::WaitForThread(first, 10000), os::WAIT_OBJECT_0);
  const os::ThreadHandle second = os::CreateThread(nullptr, 0, Quick, &done, 0, nullptr);
  EXPECT_NE(second, first);
  os::WaitForThread(second, 10000);

  os::SetCreateThreadFailureForTesting(true);
  EXPECT_EQ(os::CreateThread(nullptr, 0, Quick, &done, 0, nullptr), 0u);
  os::SetCreateThreadFailureForTesting(false);
  EXPECT_EQ(os::GetCurrentThreadHandle(), 0u);
}

// A suspended thread runs nothing until resumed, so its creator can publish the
// handle first; cancelled while suspended, it ends without running at all.
TEST(Thread, ASuspendedThreadRunsOnlyOnceResumed) {
  os::CEvent done;
  const os::ThreadHandle h =
      os::CreateThread(nullptr, 0, Quick, &done, os::CREATE_SUSPENDED, nullptr);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(done.Lock(50), os::WAIT_TIMEOUT);
  EXPECT_EQ(os::ResumeThread(h), 1u);
  EXPECT_EQ(done.Lock(10000), os::WAIT_OBJECT_0);
  EXPECT_EQ(os::WaitForThread(h, 10000), os::WAIT_OBJECT_0);
  EXPECT_EQ(os::ResumeThread(h), static_cast<os::DWORD>(-1));

  done.ResetEvent();
  const os::ThreadHandle never =
      os::CreateThread(nullptr, 0, Quick, &done, os::CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(os::TerminateThread(never, 0, 10000), os::TRUE);
  EXPECT_FALSE(done.IsSignalled());
}

TEST(Clock, AFakeClockMakesTimePassWithoutWaiting) {
  os::FakeClock fake;
  {
    os::ScopedClock use(&fake);
    for (int i = 0; i < 28; ++i) os::Sleep(400);
    EXPECT_EQ(os::GetClockSeconds(), 11);
    EXPECT_EQ(fake.SleepCount(400), 28);
  }
  // Back to the real, monotonic clock.
  const auto before = os::GetClockSeconds();
  EXPECT_GE(os::GetClockSeconds(), before);
  EXPECT_NE(&os::CurrentClock(), &fake);
}

}  // namespace

/*
 * Tests CEvent as an auto-reset event: a successful wait through Lock or WaitForSingleObject
 * consumes the signal, ResetEvent clears it, and SetEvent on another thread wakes a waiter. Also
 * checks that ScopedStopToken makes a token current only on its own thread and only inside its
 * scope.
 */
#include "platform/kernel/event.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/cancellation.h"

namespace {

TEST(CEvent, AutoResetWaitConsumesTheSignal) {
  os::CEvent event;
  EXPECT_EQ(event.Lock(0), os::WAIT_TIMEOUT);
  event.SetEvent();
  EXPECT_EQ(os::WaitForSingleObject(event, 0), os::WAIT_OBJECT_0);
  EXPECT_EQ(event.Lock(0), os::WAIT_TIMEOUT);
  event.SetEvent();
  event.ResetEvent();
  EXPECT_EQ(event.Lock(0), os::WAIT_TIMEOUT);
}

TEST(CEvent, WakesAWaiterOnAnotherThread) {
  os::CEvent event;
  std::thread setter([&] { event.SetEvent(); });
  EXPECT_EQ(event.Lock(10000), os::WAIT_OBJECT_0);
  setter.join();
}

TEST(CurrentStopToken, IsPerThreadAndScoped) {
  EXPECT_FALSE(os::CurrentStopToken().stop_possible());
  std::stop_source source;
  {
    os::ScopedStopToken scope(source.get_token());
    source.request_stop();
    EXPECT_TRUE(os::CurrentThreadCancelled());
    std::thread other([] { EXPECT_FALSE(os::CurrentThreadCancelled()); });
    other.join();
  }
  EXPECT_FALSE(os::CurrentThreadCancelled());
}

}  // namespace

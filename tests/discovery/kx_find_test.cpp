// Starting, replacing and stopping the receiver, without a network: the one
// adapter has address 0.0.0.0, so it gets no socket and nothing is sent.
#include "discovery/kx_find.h"

#include <gtest/gtest.h>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/endpoints.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "tests/discovery/discovery_state.h"
#include "tests/discovery/test_windows.h"
#include "tests/support/eventually.h"

namespace {

using tivesta_test::Eventually;

class KXFind : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDiscoveryState();
    std::snprintf(AdapterTable[0].AdapterIp, AddressTextSize, "0.0.0.0");
    std::snprintf(AdapterTable[0].AdapterMask, AddressTextSize, "0.0.0.0");
    adapters_.InsertItem(0, "0.0.0.0");
    AttachLists(&products_, &routes_, &adapters_);
  }
  void TearDown() override { StopDiscoveryAndReset(); }

  os::FakeClock clock_;
  os::ScopedClock useClock_{&clock_};
  os::MemoryListView products_, routes_, adapters_;
};

TEST_F(KXFind, WithNobodyAnsweringOneEmptyResultArrivesAfterElevenSeconds) {
  os::MemoryWindow window;
  std::int64_t secondsAtResult = -1;
  window.SetHandler([&](os::UINT, os::WPARAM, os::LPARAM) {
    secondsAtResult = clock_.NowSeconds();
    return 0;
  });
  os::ScopedMainWindow main(&window);

  ASSERT_EQ(BeginKXFind(), 1);
  EXPECT_EQ(AdapterCount.load(), 1);
  EXPECT_EQ(AdapterSockets[0], 0);
  ASSERT_TRUE(Eventually([] { return ReceiverHandle.load() == 0; }));

  EXPECT_EQ(window.Messages(),
            (std::vector<os::RecordedMessage>{{WM_DISCOVERY_RESULT, 0, 0, false}}));
  EXPECT_EQ(secondsAtResult, 11);
  EXPECT_TRUE(FindEvent.IsSignalled());
  // The run ended by itself: stopping has nothing left to do.
  EndKXFind();
  EXPECT_EQ(StopFlag.load(), 1);
}

TEST_F(KXFind, ThreadCreationFailureIsReported) {
  os::RecordingMessageBoxes boxes;
  os::SetCreateThreadFailureForTesting(true);
  EXPECT_EQ(BeginKXFind(), 0);
  os::SetCreateThreadFailureForTesting(false);
  EXPECT_EQ(ReceiverHandle.load(), 0u);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, "Cannot create thread in BeginKXFind");
  EXPECT_EQ(boxes.Shown()[0].type, os::MB_OK | os::MB_ICONWARNING);
}

// The window does not handle the receiver's message (its GUI thread is busy
// elsewhere). Refresh must still replace the receiver at once, and the old one,
// released by its cancellation, must leave the new one's handle and FindEvent
// alone; stopping must not wait for the window either.
TEST_F(KXFind, RefreshAndStopNeverWaitForABlockedReceiver) {
  testwin::BlockingWindow window;
  os::ScopedMainWindow main(&window);

  ASSERT_EQ(BeginKXFind(), 1);
  const os::ThreadHandle first = ReceiverHandle.load();
  ASSERT_TRUE(window.WaitForBlocked(1));

  ASSERT_EQ(BeginKXFind(), 1);
  const os::ThreadHandle second = ReceiverHandle.load();
  EXPECT_NE(second, first);
  EXPECT_EQ(os::WaitForThread(first, 0), os::WAIT_OBJECT_0);
  EXPECT_EQ(window.Released(), 1);
  EXPECT_EQ(clock_.SleepCount(500), 1);

  ASSERT_TRUE(window.WaitForBlocked(2));
  EXPECT_EQ(ReceiverHandle.load(), second);

  EndKXFind();
  EXPECT_EQ(os::WaitForThread(second, 0), os::WAIT_OBJECT_0);
  EXPECT_EQ(ReceiverHandle.load(), 0u);
  EXPECT_EQ(window.Released(), 2);
  EXPECT_EQ(window.Sent().size(), 2u);
}

}  // namespace

#include <gtest/gtest.h>

#include <thread>

#include "core/product_table.h"
#include "core/session_state.h"

namespace {

TEST(SessionState, StartsWithTheDocumentedValues) {
  ResetSessionState();
  EXPECT_EQ(SessionState, SessionIdle);
  EXPECT_EQ(SelectedIndex, 0);
  EXPECT_EQ(FirstProductFlag, 0);
  EXPECT_TRUE(NextHop.empty());
  EXPECT_STREQ(SavedRoute.Destination, "");
  EXPECT_EQ(ReceiverHandle, 0u);
  EXPECT_EQ(FindEvent.Lock(0), os::WAIT_TIMEOUT);
  EXPECT_EQ(WM_DISCOVERY_RESULT, os::WM_USER + 2000);
  EXPECT_EQ(WM_SESSION_NOTICE, 3029u);
}

TEST(SharedText, CutsToItsWidthAndIsReadWholeAcrossThreads) {
  SharedText<AddressTextSize> text;
  text.Set("123456789012345678901234");
  EXPECT_EQ(text.str(), "1234567890123456789");
  // A reader never sees a mix of the two addresses the writer alternates.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) text.Set(i % 2 ? "10.0.0.5" : "192.168.100.200");
    done = true;
  });
  while (!done) {
    const auto seen = text.str();
    ASSERT_TRUE(seen == "10.0.0.5" || seen == "192.168.100.200" || seen == "1234567890123456789")
        << seen;
  }
  writer.join();
}

TEST(ProductTable, ClearingEmptiesEveryRecord) {
  ProductTable[99].Ip.Set("10.0.0.5");
  ProductTable[99].Version = 3;
  ProductCount = 100;
  ClearProductTable();
  EXPECT_EQ(ProductCount, 0);
  EXPECT_TRUE(ProductTable[99].Ip.empty());
  EXPECT_EQ(ProductTable[99].Version, 0u);
}

}  // namespace

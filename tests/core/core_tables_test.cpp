/*
 * Tests the session globals and the product table: the values they load with and the values
 * ResetSessionState restores, SessionDevice's pin and un-pin across threads, SharedText's cut and
 * whole reads, and ClearProductTable. SessionDevice is pinned with a copy of a ProductRecord;
 * WhilePinned runs a change only while the given MAC is the pinned one, and Clear waits for a
 * running change. Each test after the first calls ResetSessionState before it starts, because the
 * globals outlive a test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/product_table.h"
#include "core/session_state.h"

namespace {

// One list serves both the check at load and the check after the reset, so both are held to the
// same values. FindEvent.Lock(0) timing out shows the event starts unsignalled.
void ExpectStartValues() {
  EXPECT_EQ(SessionState, SessionIdle);
  EXPECT_FALSE(SessionDevice.Get());
  EXPECT_EQ(SessionCommandsStopped, 0);
  EXPECT_EQ(SelectedIndex, 0);
  EXPECT_EQ(FirstProductFlag, 0);
  EXPECT_TRUE(NextHop.empty());
  EXPECT_EQ(StopFlag, 0);
  EXPECT_EQ(ReceiverHandle, 0u);
  EXPECT_EQ(FindEvent.Lock(0), os::WAIT_TIMEOUT);
  EXPECT_STREQ(SavedRoute.Destination, "");
  EXPECT_STREQ(SavedRoute.Mask, "");
  EXPECT_STREQ(SavedRoute.Gateway, "");
  EXPECT_STREQ(SavedRoute.InterfaceIp, "");
  EXPECT_EQ(BrowserPending, 0);
  EXPECT_EQ(ResponseTimerMark, 0u);
  EXPECT_EQ(BlinkTimerMark, 0u);
  EXPECT_EQ(AcceptTimerMark, 0u);
  EXPECT_EQ(BlinkCount, 0);
  EXPECT_EQ(RestartRequested, 0);
  EXPECT_EQ(RestartClicks, 0);
  EXPECT_EQ(RestartFirstTime, 0);
  EXPECT_EQ(RestartSecondTime, 0);
  EXPECT_EQ(InstanceMutex, nullptr);
}

// CTest runs each case in a process of its own, so this one sees the values
// the program loads with; it must not reset them first. Every field is then
// moved off its start value to show that the reset brings each one back.
TEST(SessionState, StartsWithTheDocumentedValuesAndTheResetBringsThemBack) {
  {
    SCOPED_TRACE("at load");
    ExpectStartValues();
  }
  // The two message numbers are pinned to fixed values.
  EXPECT_EQ(WM_DISCOVERY_RESULT, os::WM_USER + 2000);
  EXPECT_EQ(WM_SESSION_NOTICE, 3029u);

  // Each assignment moves one field off its start value: the event is signalled and InstanceMutex
  // points at a local, so the second check only passes if the reset clears every field.
  SessionState = SessionAcceptedState;
  ProductRecord product{};
  product.Ip.Set("10.0.0.5");
  SessionDevice.Pin(product);
  SessionCommandsStopped = 1;
  SelectedIndex = 3;
  FirstProductFlag = 1;
  NextHop.Set("192.168.1.1");
  StopFlag = 1;
  ReceiverHandle = 42;
  FindEvent.SetEvent();
  SavedRoute = SavedRouteRecord{"10.0.0.5", "255.255.255.255", "192.168.1.1", "192.168.1.20"};
  BrowserPending = 1;
  ResponseTimerMark = 1;
  BlinkTimerMark = 3;
  AcceptTimerMark = 4;
  BlinkCount = 7;
  RestartRequested = 1;
  RestartClicks = 1;
  RestartFirstTime = 1700000000;
  RestartSecondTime = 1700000003;
  int lock = 0;
  InstanceMutex = &lock;
  ResetSessionState();
  SCOPED_TRACE("after the reset");
  ExpectStartValues();
}

// The end of a session un-pins before it restores the host: an un-pin waits
// for a change in progress, and no change runs after it.
TEST(SessionDevice, ClearWaitsForAChangeInProgressAndNoChangeRunsAfterIt) {
  // SessionDevice is global, so it is reset before this test pins its own record.
  ResetSessionState();
  ProductRecord product{};
  const std::uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  std::memcpy(product.Mac, mac, 6);
  SessionDevice.Pin(product);
  std::mutex m;
  std::vector<std::string> order;
  const auto note = [&](const char* what) {
    std::lock_guard lock(m);
    order.push_back(what);
  };
  // entered holds the main thread until the receiver is inside WhilePinned, and release keeps the
  // change running while the ending thread starts; Clear must then wait for the change, so
  // "un-pinned" is noted last.
  std::promise<void> entered;
  std::promise<void> release;
  std::thread receiver([&] {
    SessionDevice.WhilePinned(mac, [&](SessionDeviceRecord&) {
      note("change begins");
      entered.set_value();
      release.get_future().wait();
      note("change ends");
    });
  });
  entered.get_future().wait();
  std::thread ending([&] {
    SessionDevice.Clear();
    note("un-pinned");
  });
  release.set_value();
  ending.join();
  receiver.join();
  EXPECT_EQ(order, (std::vector<std::string>{"change begins", "change ends", "un-pinned"}));
  bool ran = false;
  // After Clear, WhilePinned returns false and never calls the change.
  EXPECT_FALSE(SessionDevice.WhilePinned(mac, [&](SessionDeviceRecord&) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(SessionDevice, IsPinnedWholeMovesOnlyForItsOwnMacAndIsForgottenWithItsSession) {
  ResetSessionState();
  ProductRecord product{};
  product.Ip.Set("10.0.0.5");
  const std::uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  std::memcpy(product.Mac, mac, 6);
  product.AdapterIndex = 1;
  std::snprintf(product.ProductModel, sizeof product.ProductModel, "KX-100");
  std::snprintf(product.UrlScheme, sizeof product.UrlScheme, "https://");
  EXPECT_FALSE(SessionDevice.Get());
  SessionDevice.Pin(product);
  // The record may change (a Refresh clears it); the pinned copy does not.
  product.Ip.Set("10.0.0.99");
  const std::uint8_t other[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x60};
  const auto moveTo = [](const char* ip) {
    return [ip](SessionDeviceRecord& d) { std::snprintf(d.Ip, sizeof d.Ip, "%s", ip); };
  };
  // other differs from mac only in its last byte, yet no change runs and the address stays.
  EXPECT_FALSE(SessionDevice.WhilePinned(other, moveTo("10.0.0.7")));
  ASSERT_TRUE(SessionDevice.Get());
  EXPECT_STREQ(SessionDevice.Get()->Ip, "10.0.0.5");
  // With the pinned MAC the change runs: only Ip moves, while the adapter, model and scheme stay
  // as they were pinned.
  EXPECT_TRUE(SessionDevice.WhilePinned(mac, moveTo("10.0.0.9")));
  const SessionDeviceRecord device = *SessionDevice.Get();
  EXPECT_STREQ(device.Ip, "10.0.0.9");
  EXPECT_EQ(device.AdapterIndex, 1);
  EXPECT_STREQ(device.ProductModel, "KX-100");
  EXPECT_STREQ(device.UrlScheme, "https://");
  // A move reported after the session ended pins nothing again.
  SessionDevice.Clear();
  EXPECT_FALSE(SessionDevice.WhilePinned(mac, moveTo("10.0.0.11")));
  EXPECT_FALSE(SessionDevice.Get());

  // The reset also drops a pin and clears SessionCommandsStopped.
  SessionDevice.Pin(product);
  SessionCommandsStopped = 1;
  ResetSessionState();
  EXPECT_FALSE(SessionDevice.Get());
  EXPECT_EQ(SessionCommandsStopped, 0);
}

TEST(SharedText, CutsToItsWidthAndIsReadWholeAcrossThreads) {
  SharedText<AddressTextSize> text;
  // A 24-character text is cut to 19 characters.
  text.Set("123456789012345678901234");
  EXPECT_EQ(text.str(), "1234567890123456789");
  // A reader never sees a mix of the two addresses the writer alternates.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) text.Set(i % 2 ? "10.0.0.5" : "192.168.100.200");
    done = true;
  });
  // The reader checks every value it sees until the writer stops; the first value is allowed too,
  // since the reader can read before the writer's first Set.
  while (!done) {
    const auto seen = text.str();
    ASSERT_TRUE(seen == "10.0.0.5" || seen == "192.168.100.200" || seen == "1234567890123456789")
        << seen;
  }
  writer.join();
}

TEST(ProductTable, ClearingEmptiesEveryRecord) {
  // Index 99 and a count of 100 are set so the clear has a filled record to empty and a count to
  // zero.
  ProductTable[99].Ip.Set("10.0.0.5");
  ProductTable[99].Version = 3;
  ProductCount = 100;
  ClearProductTable();
  EXPECT_EQ(ProductCount, 0);
  EXPECT_TRUE(ProductTable[99].Ip.empty());
  EXPECT_EQ(ProductTable[99].Version, 0u);
}

}  // namespace

// Discovery against the simulated devices: the PC end of a veth link in this
// process's own namespace, devices in another subnet behind the link, the
// real sockets and the real receiver thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/kx_find.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/memory_window.h"
#include "tests/discovery/discovery_state.h"
#include "tests/discovery/test_windows.h"
#include "tests/support/device_link.h"
#include "tests/support/eventually.h"

namespace {

using Row = std::vector<std::string>;

using tivesta_test::Eventually;

class DiscoveryWithDevices : public tivesta_test::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped()) return;
    ResetDiscoveryState();
    window_.SetHandler([](os::UINT, os::WPARAM, os::LPARAM) { return 0; });
  }
  void TearDown() override {
    StopDiscoveryAndReset();
    NetnsTest::TearDown();
  }

  // Links the devices and starts discovery on the PC's one adapter.
  void Discover(std::vector<tivesta_test::SimDevice> devices) {
    tivesta_test::LinkOptions options;
    options.devices = std::move(devices);
    ASSERT_TRUE(StartLink(options));
    std::snprintf(AdapterTable[0].AdapterIp, AddressTextSize, "192.168.1.20");
    std::snprintf(AdapterTable[0].AdapterMask, AddressTextSize, "255.255.255.0");
    unsigned mac[6] = {};
    std::sscanf(link().pcMac().c_str(), "%x:%x:%x:%x:%x:%x", &mac[0], &mac[1], &mac[2], &mac[3],
                &mac[4], &mac[5]);
    for (int i = 0; i < 6; ++i) AdapterTable[0].AdapterMac[i] = static_cast<std::uint8_t>(mac[i]);
    AdapterTable[0].IfIndex = static_cast<std::uint32_t>(link().pcIfIndex());
    adapters_.InsertItem(0, "192.168.1.20");
    AttachLists(&products_, &routes_, &adapters_);
    ASSERT_EQ(BeginKXFind(), 1);
  }

  // Lets the receiver run `passes` more passes of about 400 ms.
  static void Passes(int passes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400 * passes + 100));
  }

  int Results() { return window_.Count(WM_DISCOVERY_RESULT); }

  os::MemoryListView products_, routes_, adapters_;
  os::MemoryWindow window_;
  os::ScopedMainWindow main_{&window_};
};

TEST_F(DiscoveryWithDevices, OneDeviceIsListedExactlyAsItAnswered) {
  Discover({{"0a:1b:2c:3d:4e:5f", "10.0.0.5", "KX-100", "office", "version=3 memo=1"}});
  ASSERT_TRUE(Eventually([&] { return products_.GetItemCount() == 1; }));
  EXPECT_EQ(products_.Rows(),
            (std::vector<Row>{{"KX-100", "office", "0a-1b-2c-3d-4e-5f", "10.0.0.5", "*"}}));
  EXPECT_EQ(ProductTable[0].AdapterIndex, 0);
  // What the device saw of the PC's request.
  const auto pcMac = link().pcMac();
  EXPECT_GE(link().WaitForLog({"rx", "cmd=1", "len=152", "src=192.168.1.20", "dst=192.168.1.255",
                               "sport=7778", "srcip=192.168.1.20", "srcmac=" + pcMac,
                               "dstmac=ff:ff:ff:ff:ff:ff", "dstip=192.168.1.255"}),
            1u);
}

// Each device answers every request of the first-answer window (and some to
// a broadcast address): each is listed once, with one notification.
TEST_F(DiscoveryWithDevices, DevicesAnsweringEveryRequestAreListedOnce) {
  Discover({{"0a:1b:2c:00:00:01", "10.0.0.1", "KX-1", "unicast", ""},
            {"0a:1b:2c:00:00:02", "10.0.0.2", "KX-2", "subnet", "reply=subnet"},
            {"0a:1b:2c:00:00:03", "10.0.0.3", "KX-3", "limited", "reply=broadcast memo=16777216"}});
  ASSERT_TRUE(Eventually([&] { return products_.GetItemCount() == 3; }));
  ASSERT_GE(link().WaitForLog({"tx", "cmd=2", "device=0a:1b:2c:00:00:03"}, 3), 3u);
  Passes(2);
  EXPECT_EQ(products_.GetItemCount(), 3);
  EXPECT_EQ(Results(), 3);
  std::set<std::string> names;
  for (const auto& row : products_.Rows()) names.insert(row.at(1));
  EXPECT_EQ(names, (std::set<std::string>{"unicast", "subnet", "limited"}));
  for (const auto& row : products_.Rows()) {
    EXPECT_EQ(row.at(4), row.at(1) == "limited" ? "*" : "") << row.at(1);
  }
}

// Version 1 carries no MAC; two such devices are told apart by their addresses,
// and each is listed once however often it answers.
TEST_F(DiscoveryWithDevices, VersionOneDevicesAreListedOnceEachByTheirAddresses) {
  Discover({{"0a:1b:2c:00:00:01", "10.0.0.1", "OLD-1", "first", "version=1"},
            {"0a:1b:2c:00:00:02", "10.0.0.2", "OLD-2", "second", "version=1 v1mac=yes"}});
  ASSERT_TRUE(Eventually([&] { return products_.GetItemCount() == 2; }));
  ASSERT_GE(link().WaitForLog({"tx", "cmd=2", "device=0a:1b:2c:00:00:02"}, 3), 3u);
  Passes(1);
  ASSERT_EQ(products_.GetItemCount(), 2);
  EXPECT_EQ(products_.GetItemText(0, 2), "");
  EXPECT_EQ(products_.GetItemText(1, 2), "");
  EXPECT_EQ(Results(), 2);
}

TEST_F(DiscoveryWithDevices, AHundredDevicesAtOnceAndTheHundredAndFirstDropped) {
  Discover(tivesta_test::NumberedDevices(MaxProducts + 1, "answer=first"));
  ASSERT_TRUE(
      Eventually([&] { return ProductCount.load() == MaxProducts; }, std::chrono::seconds(20)));
  ASSERT_GE(link().WaitForLog({"tx", "cmd=2"}, MaxProducts + 1), MaxProducts + 1u);
  Passes(2);
  EXPECT_EQ(ProductCount.load(), MaxProducts);
  EXPECT_EQ(Results(), MaxProducts);
  std::set<std::string> macs;
  for (const auto& row : products_.Rows()) macs.insert(row.at(2));
  EXPECT_EQ(macs.size(), static_cast<std::size_t>(MaxProducts));
}

// With no session, a device's session commands change nothing.
TEST_F(DiscoveryWithDevices, SessionCommandsWhileIdleHaveNoEffect) {
  Discover({{}});
  ASSERT_TRUE(Eventually([&] { return products_.GetItemCount() == 1; }));
  for (const char* command : {"accept 0", "deny 0", "notice62 0", "notice63 0", "refresh-arp 0",
                              "session-close 0", "address-changed 0 10.0.0.77"}) {
    EXPECT_EQ(link().Control(command).substr(0, 2), "ok") << command;
  }
  Passes(2);
  EXPECT_EQ(SessionState.load(), SessionIdle);
  EXPECT_EQ(window_.Messages().size(), 1u);  // the one discovery result
  EXPECT_EQ(ProductTable[0].Ip.str(), "10.0.0.5");
  EXPECT_EQ(products_.GetItemText(0, 3), "10.0.0.5");
}

// The first receiver waits in the window's handler for its first product when
// Refresh replaces it (as the Refresh button does: list emptied, then
// BeginKXFind). Released by its cancellation, it must not go on reading the
// sockets it shares with its successor, nor write the table or the list.
TEST_F(DiscoveryWithDevices, AReplacedReceiverNeverWritesAgain) {
  testwin::BlockingWindow blocking;
  os::ScopedMainWindow main(&blocking);
  Discover({{"0a:1b:2c:3d:4e:5f", "10.0.0.5", "KX-100", "office", ""},
            {"0a:1b:2c:3d:4e:60", "10.0.0.6", "KX-101", "lab", ""}});
  ASSERT_TRUE(blocking.WaitForBlocked(1));
  ASSERT_EQ(products_.GetItemCount(), 1);

  products_.DeleteAllItems();
  ASSERT_EQ(BeginKXFind(), 1);
  EXPECT_EQ(blocking.Released(), 1);
  ASSERT_TRUE(blocking.WaitForBlocked(2));
  // The new receiver listed one product and waits for the window in turn.
  EXPECT_EQ(products_.GetItemCount(), 1);
  EXPECT_EQ(ProductCount.load(), 1);
  Passes(2);
  EXPECT_EQ(products_.GetItemCount(), 1);
  EXPECT_EQ(ProductCount.load(), 1);
  EndKXFind();
  EXPECT_EQ(blocking.Released(), 2);
  EXPECT_EQ(blocking.Sent().size(), 2u);
}

}  // namespace

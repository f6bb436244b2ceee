// Discovery on a real link: the PC end of a veth pair in a private namespace,
// real sockets, the real receiver thread; devices are frames injected on the
// far end from another subnet (10.0.0.0/8), and every frame the PC sends is
// captured there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/endpoints.h"
#include "discovery/kx_find.h"
#include "platform/kernel/clock.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/memory_window.h"
#include "tests/discovery/device_bytes.h"
#include "tests/discovery/discovery_state.h"
#include "tests/discovery/test_windows.h"
#include "tests/net/link_fixture.h"
#include "tests/support/eventually.h"

namespace {

using Row = std::vector<std::string>;
const testlink::Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

using tivesta_test::Eventually;

class DiscoveryOnLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    link_ = testlink::Link::Create(reason);
    if (!link_) {
      if (!reason.empty()) GTEST_SKIP() << reason;
      FAIL();
    }
    ResetDiscoveryState();
    window_.SetHandler([](os::UINT, os::WPARAM, os::LPARAM) { return 0; });
  }
  void TearDown() override { StopDiscoveryAndReset(); }

  // Adds adapter `index` with `cidr` on the PC end ("0.0.0.0" adds none to the link).
  void Adapter(const char* ip, const char* mask, int prefix) {
    const int i = adapters_.GetItemCount();
    if (std::strcmp(ip, "0.0.0.0") != 0) {
      link_->AddPcAddress(std::string(ip) + "/" + std::to_string(prefix));
    }
    std::snprintf(AdapterTable[i].AdapterIp, AddressTextSize, "%s", ip);
    std::snprintf(AdapterTable[i].AdapterMask, AddressTextSize, "%s", mask);
    const auto mac = link_->PcMac();
    std::memcpy(AdapterTable[i].AdapterMac, mac.data(), 6);
    AdapterTable[i].IfIndex = link_->PcIndex();
    adapters_.InsertItem(i, ip);
  }

  void Start() {
    AttachLists(&products_, &routes_, &adapters_);
    ASSERT_EQ(BeginKXFind(), 1);
  }

  // A device's datagram from 10.0.0.x to `to`, with the Ethernet destination
  // a device would use for it.
  void Send(const std::vector<std::uint8_t>& bytes, const std::string& to) {
    const bool broadcast = to == "255.255.255.255" || to.ends_with(".255");
    link_->Inject({broadcast ? kBroadcastMac : link_->PcMac(),
                   {0x02, 0, 0, 0, 0, 0x99},
                   "10.0.0.5",
                   to,
                   7778,
                   7778,
                   bytes});
  }

  int ResultMessages() { return window_.Count(WM_DISCOVERY_RESULT); }

  std::unique_ptr<testlink::Link> link_;
  os::MemoryListView products_, routes_, adapters_;
  os::MemoryWindow window_;
  os::ScopedMainWindow main_{&window_};
};

// What leaves the PC: a FindRequest's wire form, from the adapter's own
// address and MAC to the directed broadcast, port 7778 to 7778, 152 bytes.
// The device that answers it is listed with its row exactly as it answered.
TEST_F(DiscoveryOnLink, FindRequestOnTheWireAndOneDeviceListed) {
  Adapter("192.168.1.20", "255.255.255.0", 24);
  Start();
  const auto request = link_->Capture(7778, 3000);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->srcPort, 7778);
  EXPECT_EQ(request->srcIp, "192.168.1.20");
  EXPECT_EQ(request->dstIp, "192.168.1.255");
  EXPECT_EQ(request->srcMac, link_->PcMac());
  EXPECT_EQ(request->dstMac, kBroadcastMac);
  ASSERT_EQ(request->payload.size(), 152u);
  const auto& p = request->payload;
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 12),
            (std::vector<std::uint8_t>{0x89, 0x16, 0x8A, 0xCE, 0, 0, 0, 3, 0, 0, 0, 1}));
  EXPECT_TRUE(std::equal(p.begin() + 120, p.begin() + 126, link_->PcMac().begin()));
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 128, p.begin() + 132),
            (std::vector<std::uint8_t>{192, 168, 1, 20}));
  EXPECT_TRUE(std::equal(p.begin() + 132, p.begin() + 138, kBroadcastMac.begin()));
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 140, p.begin() + 144),
            (std::vector<std::uint8_t>{192, 168, 1, 255}));

  testdevice::Reply device;
  device.memo = {1, 0, 0, 0};
  Send(testdevice::Bytes(device), "192.168.1.20");
  ASSERT_TRUE(Eventually([&] { return ResultMessages() == 1; }));
  EXPECT_EQ(products_.Rows(),
            (std::vector<Row>{{"GS-2210", "lab-switch", "0a-1b-2c-3d-4e-5f", "10.0.0.5", "*"}}));
  EXPECT_EQ(window_.Messages()[0], (os::RecordedMessage{WM_DISCOVERY_RESULT, 1, 0, false}));
}

// Replies to the adapter's address, to its subnet broadcast and to
// 255.255.255.255 are all received, each once; a device that answers every
// request is listed once with one notification; commands while idle do nothing,
// even from a pinned device addressed to its adapter (Open Web pins the device
// a moment before it stores the requested state).
TEST_F(DiscoveryOnLink, RepliesHoweverAddressedAreListedOnce) {
  Adapter("192.168.1.20", "255.255.255.0", 24);
  Start();
  const testdevice::Reply commander;
  ProductRecord pinned{};
  pinned.Ip.Set("10.0.0.5");
  std::memcpy(pinned.Mac, commander.mac.data(), 6);
  pinned.AdapterIndex = 0;
  SessionDevice.Pin(pinned);
  const char* destinations[] = {"192.168.1.20", "192.168.1.255", "255.255.255.255"};
  for (int i = 0; i < 3; ++i) {
    auto device = testdevice::Numbered(i);
    device.version = 1 + i % 2 * 2;  // versions 1, 3, 1
    if (i == 2) device.mac = {};     // a second version-1 device, at its own address
    // The first one's MAC field holds bytes: still one device, listed once.
    for (int repeat = 0; repeat < 3; ++repeat) Send(testdevice::Bytes(device), destinations[i]);
  }
  link_->DiscardCaptured();
  for (std::uint32_t type : {5u, 60u, 90u, 4u, 6u, 62u, 63u}) {
    testdevice::Reply command = commander;
    command.type = type;
    auto bytes = testdevice::Bytes(command);
    std::memcpy(&bytes[datagram_offset::DstMac], link_->PcMac().data(), 6);
    Send(bytes, "192.168.1.20");
  }
  ASSERT_TRUE(Eventually([&] { return ResultMessages() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));  // two more passes
  EXPECT_EQ(ResultMessages(), 3);
  // Neither a notice, a decision nor a close reached the window, and only
  // FindRequests left the PC (no acknowledgement of the address change).
  for (const auto& m : window_.Messages()) EXPECT_EQ(m.message, WM_DISCOVERY_RESULT);
  while (const auto sent = link_->Capture(7778, 0)) {
    ASSERT_EQ(sent->payload.size(), 152u);
    EXPECT_EQ(sent->payload[11], FindRequest) << "command " << int{sent->payload[11]};
  }
  ASSERT_EQ(products_.GetItemCount(), 3);
  EXPECT_EQ(products_.GetItemText(0, 1), "device-0");
  EXPECT_EQ(products_.GetItemText(0, 2), "");
  EXPECT_EQ(products_.GetItemText(1, 1), "device-1");
  EXPECT_EQ(products_.GetItemText(2, 1), "device-2");
  EXPECT_EQ(SessionState.load(), SessionIdle);
  EXPECT_EQ(window_.Count(os::WM_CLOSE), 0);
}

// A hundred devices answering at once are all listed, none twice; the 101st
// finds the table full and is dropped.
TEST_F(DiscoveryOnLink, AHundredDevicesAtOnce) {
  Adapter("192.168.1.20", "255.255.255.0", 24);
  Start();
  for (int i = 0; i <= MaxProducts; ++i)
    Send(testdevice::Bytes(testdevice::Numbered(i)), "192.168.1.20");
  ASSERT_TRUE(Eventually([&] { return ProductCount.load() == MaxProducts; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ProductCount.load(), MaxProducts);
  EXPECT_EQ(products_.GetItemCount(), MaxProducts);
  EXPECT_EQ(ResultMessages(), MaxProducts);
  std::set<std::string> names;
  for (const auto& row : products_.Rows()) names.insert(row.at(1));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(MaxProducts));
}

// Passes under the test's control: an oversized and an empty datagram on
// adapter 0 are consumed and the reply queued behind them is read in the same
// pass, as is adapter 1's. Adapter 2 has address 0.0.0.0: no socket, nothing
// sent.
TEST_F(DiscoveryOnLink, JunkIsConsumedAndWhatQueuesBehindItIsReadInTheSamePass) {
  testwin::StepClock clock;
  os::ScopedClock useClock(&clock);
  link_->SetMtu(4000);
  Adapter("192.168.1.20", "255.255.255.0", 24);
  Adapter("192.168.2.20", "255.255.255.0", 24);
  Adapter("0.0.0.0", "0.0.0.0", 0);
  Start();
  EXPECT_NE(AdapterSockets[0], 0);
  EXPECT_NE(AdapterSockets[1], 0);
  EXPECT_EQ(AdapterSockets[2], 0);
  EXPECT_EQ(SendKXFind(2), 0);
  ASSERT_TRUE(clock.WaitForSleeps(1));

  Send(std::vector<std::uint8_t>(2000, 0xAB), "192.168.1.20");
  Send(std::vector<std::uint8_t>{}, "192.168.1.20");
  Send(testdevice::Bytes(testdevice::Numbered(0)), "192.168.1.20");
  Send(testdevice::Bytes(testdevice::Numbered(1)), "192.168.2.20");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  clock.Step();
  const bool passed = clock.WaitForSleeps(2);
  std::set<std::string> listed;
  for (int i = 0; i < products_.GetItemCount(); ++i) listed.insert(products_.GetItemText(i, 1));
  EndKXFind();  // the receiver sleeps in this test's clock
  ASSERT_TRUE(passed);
  EXPECT_EQ(listed, (std::set<std::string>{"device-0", "device-1"}));

  // Only the two adapters with an address sent anything.
  std::set<std::string> senders;
  while (const auto frame = link_->Capture(7778, 200)) senders.insert(frame->srcIp);
  EXPECT_EQ(senders, (std::set<std::string>{"192.168.1.20", "192.168.2.20"}));
}

// Passes under the test's control, 400 ms of clock each: a device answering at
// second 5 and another at second 14 are both listed; the FindRequest goes out
// with BeginKXFind and on every pass until more than 10 whole seconds have
// passed (28 passes), never after; the receiver keeps running.
TEST_F(DiscoveryOnLink, FirstAnswerWindowClosesAfterElevenSeconds) {
  testwin::StepClock clock;
  os::ScopedClock useClock(&clock);
  Adapter("192.168.1.20", "255.255.255.0", 24);
  Start();
  for (int pass = 1; pass <= 40; ++pass) {
    ASSERT_TRUE(clock.WaitForSleeps(pass));
    if (pass == 13) Send(testdevice::Bytes(testdevice::Numbered(1)), "192.168.1.20");
    if (pass == 35) Send(testdevice::Bytes(testdevice::Numbered(2)), "192.168.1.20");
    if (pass == 13 || pass == 35) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.Step();
  }
  ASSERT_TRUE(clock.WaitForSleeps(41));
  int requests = 0;
  while (const auto frame = link_->Capture(7778, 300)) ++requests;
  EXPECT_EQ(requests, 1 + 28);
  EXPECT_EQ(products_.GetItemCount(), 2);
  EXPECT_EQ(ResultMessages(), 2);
  EXPECT_NE(ReceiverHandle.load(), 0u);
  EndKXFind();  // the receiver sleeps in this test's clock
}

// A port that gets its address during the run (a link-local claim that
// ends at second 8) is searched within the same run: a FindRequest at once
// and on every pass for a first-answer window of its own (seconds 8 to 18,
// 28 passes), while the first port's window closes as before. The device
// listed before stays in row 0; the one on the new port is listed after it.
TEST_F(DiscoveryOnLink, APortAddressedDuringTheRunIsSearchedWithoutStartingOver) {
  testwin::StepClock clock;
  os::ScopedClock useClock(&clock);
  Adapter("192.168.1.20", "255.255.255.0", 24);
  Start();
  for (int pass = 1; pass <= 60; ++pass) {
    ASSERT_TRUE(clock.WaitForSleeps(pass));
    if (pass == 5) Send(testdevice::Bytes(testdevice::Numbered(1)), "192.168.1.20");
    if (pass == 20) {
      Adapter("192.168.2.20", "255.255.255.0", 24);
      ASSERT_EQ(AddKXFindAdapter(1), 1);
      ASSERT_EQ(SearchKXFindAdapter(1), 1);
    }
    if (pass == 40) Send(testdevice::Bytes(testdevice::Numbered(2)), "192.168.2.20");
    if (pass == 5 || pass == 40) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.Step();
  }
  ASSERT_TRUE(clock.WaitForSleeps(61));
  std::map<std::string, int> requests;
  while (const auto frame = link_->Capture(7778, 300)) ++requests[frame->dstIp];
  EXPECT_EQ(requests,
            (std::map<std::string, int>{{"192.168.1.255", 1 + 28}, {"192.168.2.255", 1 + 28}}));
  ASSERT_EQ(products_.GetItemCount(), 2);
  EXPECT_EQ(products_.GetItemText(0, 3), "10.0.0.2");
  EXPECT_EQ(products_.GetItemText(1, 3), "10.0.0.3");
  EXPECT_EQ(ResultMessages(), 2);
  EndKXFind();
}

// Nobody answers: a port searched late (from second 8) keeps the run going
// until its own window has closed, and the run then ends as an unanswered
// one does, at the first pass past second 18. Once it has ended, a port is no
// longer searched within it: a new run is the way.
TEST_F(DiscoveryOnLink, AnUnansweredRunEndsOnlyOnceALatePortsWindowHasClosed) {
  testwin::StepClock clock;
  os::ScopedClock useClock(&clock);
  Adapter("192.168.1.20", "255.255.255.0", 24);
  Start();
  for (int pass = 1; pass <= 48; ++pass) {
    ASSERT_TRUE(clock.WaitForSleeps(pass)) << pass;
    if (pass == 20) {
      Adapter("192.168.2.20", "255.255.255.0", 24);
      ASSERT_EQ(AddKXFindAdapter(1), 1);
      ASSERT_EQ(SearchKXFindAdapter(1), 1);
    }
    // Still searching when the first window alone would have ended the run.
    EXPECT_EQ(ResultMessages(), 0) << pass;
    clock.Step();
  }
  ASSERT_TRUE(Eventually([] { return ReceiverHandle.load() == 0; }));
  EXPECT_EQ(window_.Messages(),
            (std::vector<os::RecordedMessage>{{WM_DISCOVERY_RESULT, 0, 0, false}}));
  EXPECT_EQ(SearchKXFindAdapter(1), 0);
}

TEST_F(DiscoveryOnLink, StoppingClosesTheSocketsOnlyOfARunningReceiver) {
  Adapter("192.168.1.20", "255.255.255.0", 24);
  {
    os::FakeClock fast;
    os::ScopedClock useClock(&fast);
    Start();
    ASSERT_TRUE(Eventually([] { return ReceiverHandle.load() == 0; }));
  }
  EXPECT_EQ(ResultMessages(), 1);
  EndKXFind();
  // The run had ended by itself: the socket is still open and usable.
  EXPECT_GT(SendKXFind(0), 0);

  StopFlag = 0;
  Start();
  EndKXFind();
  EXPECT_EQ(ReceiverHandle.load(), 0u);
  EXPECT_EQ(AdapterSockets[0], 0);
  EXPECT_EQ(SendKXFind(0), 0);
}

}  // namespace

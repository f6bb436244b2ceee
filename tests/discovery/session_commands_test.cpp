// The session device's commands on the fake host, with real sends on the
// loopback of a namespace of the test's own: the adapter 192.168.1.20 and the
// product's addresses are all local there, so each acknowledgement is
// received by a socket bound to the address it was sent to.
#include "discovery/session_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "discovery/endpoints.h"
#include "discovery/kx_find.h"
#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/version.h"
#include "platform/net/inet.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "tests/discovery/device_bytes.h"
#include "tests/discovery/discovery_state.h"
#include "tests/discovery/test_windows.h"
#include "tests/support/netns.h"
#include "tests/support/pc_socket.h"
#include "tests/support/process.h"

namespace {

constexpr os::DWORD kIfIndex = 7;
const MacAddress kAdapterMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
const MacAddress kProductMac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const MacAddress kOtherMac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x60};
const MacAddress kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::vector<std::uint8_t> Command(std::uint32_t type, const MacAddress& src = kProductMac,
                                  const MacAddress& dst = kAdapterMac,
                                  std::array<std::uint8_t, 4> deviceIp = {10, 0, 0, 5}) {
  testdevice::Reply r;
  r.type = type;
  r.mac = src;
  r.ip = deviceIp;
  std::vector<std::uint8_t> bytes = testdevice::Bytes(r);
  std::memcpy(&bytes[datagram_offset::DstMac], dst.data(), 6);
  return bytes;
}

struct Route {
  std::string dest;
  std::string gateway;
  bool operator==(const Route&) const = default;
};

// The fake host, able to hold the next route deletion until the test lets it go.
class PausableHost : public os::FakeIpHelper {
 public:
  std::function<void()> beforeDelete;
  os::DWORD DeleteIpForwardEntry(const os::MIB_IPFORWARDROW& row) override {
    if (beforeDelete) std::exchange(beforeDelete, nullptr)();
    return FakeIpHelper::DeleteIpForwardEntry(row);
  }
};

class SessionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const int error = tivesta_test::EnterFreshNetworkNamespace(); error != 0) {
      GTEST_SKIP() << "needs a network namespace of its own (errno " << error << ")";
    }
    for (const char* address : {"192.168.1.20/24", "10.0.0.5/32", "10.0.0.9/32"}) {
      ASSERT_EQ(tivesta_test::RunCommand({"ip", "addr", "add", address, "dev", "lo"}).exitCode, 0);
    }
    ResetDiscoveryState();
    AttachLists(&products_, &routes_, &adapters_);

    std::snprintf(AdapterTable[0].AdapterIp, AddressTextSize, "192.168.1.20");
    std::snprintf(AdapterTable[0].AdapterMask, AddressTextSize, "255.255.255.0");
    std::memcpy(AdapterTable[0].AdapterMac, kAdapterMac.data(), 6);
    AdapterTable[0].IfIndex = kIfIndex;
    AdapterCount = 1;
    AdapterSockets[0] = CreateUdpSocket("192.168.1.20", DevicePort);
    ASSERT_NE(AdapterSockets[0], 0);

    ProductRecord& p = ProductTable[0];
    p.Version = 3;
    std::snprintf(p.ProductModel, sizeof p.ProductModel, "KX-100");
    p.Ip.Set("10.0.0.5");
    std::memcpy(p.Mac, kProductMac.data(), 6);
    p.AdapterIndex = 0;
    ProductCount = 1;
    products_.InsertItem(0, "KX-100");
    products_.SetItemText(0, 3, "10.0.0.5");

    host_.AddInterface(kIfIndex, "tv-pc", {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01});
    host_.AddAddress(kIfIndex, "192.168.1.20", "255.255.255.0");
    host_.AddRoute("192.168.1.0", "255.255.255.0", "0.0.0.0", kIfIndex, 100);
    host_.AddRoute("10.0.0.5", "255.255.255.255", "0.0.0.0", kIfIndex, 1);
    NextHop.Set("192.168.1.1");
    SessionDevice.Pin(p);
    SessionState = SessionAcceptedState;

    window_.SetHandler([this](os::UINT message, os::WPARAM, os::LPARAM) {
      statesSeen_.push_back({message, SessionState.load()});
      return 0;
    });
  }
  void TearDown() override {
    CloseAdapterSockets();
    ResetDiscoveryForTesting();
    ResetSessionState();
  }

  int Handle(const std::vector<std::uint8_t>& bytes) { return HandleSessionCommand(bytes.data()); }

  std::vector<Route> Routes() {
    std::vector<Route> routes;
    for (const auto& r : host_.Routes()) {
      routes.push_back({os::inet_ntoa(r.dwForwardDest), os::inet_ntoa(r.dwForwardNextHop)});
    }
    return routes;
  }

  PausableHost host_;
  os::ScopedIpHelperBackend useHost_{host_};
  os::RecordingMessageBoxes boxes_;
  os::MemoryWindow window_;
  os::ScopedMainWindow main_{&window_};
  os::MemoryListView products_, routes_, adapters_;
  std::vector<std::pair<os::UINT, std::int32_t>> statesSeen_;
};

TEST_F(SessionCommands, OnlyTheSelectedProductAddressedToItsAdapterCommands) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"another product", Command(SessionDenied, kOtherMac)},
      {"to every MAC", Command(SessionDenied, kProductMac, kBroadcastMac)},
      {"wrong magic", Command(SessionDenied)},
      {"version 0", Command(SessionDenied)},
  };
  cases[2].bytes[0] = 0x88;
  std::fill_n(&cases[3].bytes[datagram_offset::Version], 4, 0);
  for (const auto& c : cases) {
    EXPECT_EQ(Handle(c.bytes), 200) << c.what;
  }
  EXPECT_EQ(SessionState.load(), SessionAcceptedState);
  EXPECT_TRUE(window_.Messages().empty());
  EXPECT_EQ(host_.CallCount(os::IpHelperCall::DeleteIpNetEntry), 0);
}

TEST_F(SessionCommands, DecisionsAndNoticesReachTheWindowWithTheStateAlreadyStored) {
  struct Case {
    std::uint32_t type;
    std::vector<os::RecordedMessage> messages;
    std::int32_t stateAfter;
  };
  const Case cases[] = {
      {SessionAccepted, {{WM_SESSION_ACCEPTED, 0, 0, false}}, SessionAcceptedState},
      {SessionDenied, {{WM_SESSION_DENIED, 0, 0, false}}, SessionDeniedState},
      {SessionNotice63, {{WM_SESSION_NOTICE, 0, 0, false}}, SessionRequested},
      {SessionClose, {{os::WM_CLOSE, 0, 0, true}}, SessionRequested},
      {SessionNotice62, {}, SessionRequested},
      {SessionPoll, {}, SessionRequested},
      {AddressChangeAck, {}, SessionRequested},
      {99, {}, SessionRequested},
  };
  for (const auto& c : cases) {
    os::MemoryWindow window;
    window.SetHandler([this](os::UINT message, os::WPARAM, os::LPARAM) {
      statesSeen_.push_back({message, SessionState.load()});
      return 0;
    });
    os::ScopedMainWindow main(&window);
    statesSeen_.clear();
    SessionState = SessionRequested;
    EXPECT_EQ(Handle(Command(c.type)), static_cast<int>(c.type));
    EXPECT_EQ(window.Messages(), c.messages) << c.type;
    EXPECT_EQ(SessionState.load(), c.stateAfter) << c.type;
    if (!c.messages.empty() && !c.messages[0].posted) {
      ASSERT_EQ(statesSeen_.size(), 1u);
      EXPECT_EQ(statesSeen_[0].second, c.stateAfter) << "state stored before the message";
    }
  }
  // None of them touched the host.
  EXPECT_EQ(Routes(), (std::vector<Route>{{"192.168.1.0", "0.0.0.0"}, {"10.0.0.5", "0.0.0.0"}}));
  EXPECT_TRUE(host_.Neighbours().empty());
}

os::MIB_IPNETROW Neighbour(const char* address, const MacAddress& mac, os::DWORD type) {
  os::MIB_IPNETROW row{};
  row.dwIndex = kIfIndex;
  row.dwPhysAddrLen = 6;
  std::memcpy(row.bPhysAddr, mac.data(), 6);
  row.dwAddr = os::inet_addr(address);
  row.dwType = type;
  return row;
}

std::string NeighbourText(const os::MIB_IPNETROW& row) {
  std::string text = os::inet_ntoa(row.dwAddr);
  char mac[24];
  std::snprintf(mac, sizeof mac, " %02x:%02x:%02x:%02x:%02x:%02x", row.bPhysAddr[0],
                row.bPhysAddr[1], row.bPhysAddr[2], row.bPhysAddr[3], row.bPhysAddr[4],
                row.bPhysAddr[5]);
  return text + mac + (row.dwType == os::MIB_IPNET_TYPE_DYNAMIC ? " dynamic" : " static");
}

// On the on-link path the host route leads to the device itself: the refresh
// lets the host resolve the device afresh and never writes an entry for the
// next hop, which on a normal LAN is the router.
TEST_F(SessionCommands, RefreshArpOnLinkRemovesOnlyALearntEntryForTheDevice) {
  const MacAddress kRouterMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  struct Case {
    const char* what;
    os::DWORD deviceEntry;
    bool deviceEntryStays;
  };
  const Case cases[] = {
      {"learnt entry for the device", os::MIB_IPNET_TYPE_DYNAMIC, false},
      {"entry someone made for the device", os::MIB_IPNET_TYPE_STATIC, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    os::FakeIpHelper host;
    os::ScopedIpHelperBackend useHost(host);
    host.AddInterface(kIfIndex, "tv-pc", {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01});
    host.AddAddress(kIfIndex, "192.168.1.20", "255.255.255.0");
    // The administrator's entry for the router, and one for another host.
    host.AddNeighbour(kIfIndex, "192.168.1.1", {kRouterMac.begin(), kRouterMac.end()},
                      os::MIB_IPNET_TYPE_STATIC);
    host.AddNeighbour(kIfIndex, "192.168.1.30", {kOtherMac.begin(), kOtherMac.end()},
                      os::MIB_IPNET_TYPE_STATIC);
    host.AddNeighbour(kIfIndex, "10.0.0.5", {kProductMac.begin(), kProductMac.end()},
                      c.deviceEntry);

    EXPECT_EQ(Handle(Command(RefreshArp)), RefreshArp);
    std::vector<std::string> expected = {
        NeighbourText(Neighbour("192.168.1.1", kRouterMac, os::MIB_IPNET_TYPE_STATIC)),
        NeighbourText(Neighbour("192.168.1.30", kOtherMac, os::MIB_IPNET_TYPE_STATIC))};
    if (c.deviceEntryStays) {
      expected.push_back(NeighbourText(Neighbour("10.0.0.5", kProductMac, c.deviceEntry)));
    }
    std::vector<std::string> neighbours;
    for (const auto& row : host.Neighbours()) neighbours.push_back(NeighbourText(row));
    EXPECT_EQ(neighbours, expected);
    EXPECT_EQ(host.CallCount(os::IpHelperCall::SetIpNetEntry), 0);
    EXPECT_TRUE(boxes_.Texts().empty()) << ::testing::PrintToString(boxes_.Texts());
  }
}

TEST_F(SessionCommands, RefreshArpThroughTheNextHopMapsItToTheProductAgain) {
  os::ScopedVersion older(5);
  ASSERT_EQ(host_.SetIpNetEntry(Neighbour("192.168.1.1", kOtherMac, os::MIB_IPNET_TYPE_STATIC)),
            os::NO_ERROR);

  EXPECT_EQ(Handle(Command(RefreshArp)), RefreshArp);
  EXPECT_EQ(host_.CallCount(os::IpHelperCall::DeleteIpNetEntry), 1);
  const auto neighbours = host_.Neighbours();
  ASSERT_EQ(neighbours.size(), 1u);
  EXPECT_EQ(neighbours[0].dwIndex, kIfIndex);
  EXPECT_EQ(NeighbourText(neighbours[0]),
            NeighbourText(Neighbour("192.168.1.1", kProductMac, os::MIB_IPNET_TYPE_STATIC)));
}

TEST_F(SessionCommands, AddressChangedToTheSameAddressIsOnlyAcknowledged) {
  tivesta_test::PcSocket product("10.0.0.5");
  EXPECT_EQ(Handle(Command(AddressChanged)), AddressChanged);
  const auto ack = product.Receive();
  ASSERT_TRUE(ack);
  EXPECT_EQ(DatagramReader(ack->bytes).Command(), AddressChangeAck);
  EXPECT_EQ(ack->from, "192.168.1.20");
  EXPECT_EQ(Routes(), (std::vector<Route>{{"192.168.1.0", "0.0.0.0"}, {"10.0.0.5", "0.0.0.0"}}));
  EXPECT_EQ(products_.GetItemText(0, 3), "10.0.0.5");
}

TEST_F(SessionCommands, AddressChangedMovesTheProductItsRowAndItsHostRoute) {
  struct Case {
    const char* what;
    os::DWORD version;
    const char* newGateway;  // as the fake lists it
  };
  const Case cases[] = {
      // The route command's kind: on-link through the adapter's own address.
      {"current system", 10, "0.0.0.0"},
      // Through NextHop, which the static neighbour entry maps to the device.
      {"older system", 5, "192.168.1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    os::ScopedVersion version(c.version);
    ProductTable[0].Ip.Set("10.0.0.5");
    SessionDevice.Pin(ProductTable[0]);
    host_.AddRoute("10.0.0.5", "255.255.255.255", "0.0.0.0", kIfIndex, 1);
    for (const auto& r : host_.Routes()) {
      if (os::inet_ntoa(r.dwForwardDest) == std::string("10.0.0.9")) host_.DeleteIpForwardEntry(r);
    }
    tivesta_test::PcSocket oldAddress("10.0.0.5");
    tivesta_test::PcSocket newAddress("10.0.0.9");

    EXPECT_EQ(Handle(Command(AddressChanged, kProductMac, kAdapterMac, {10, 0, 0, 9})),
              AddressChanged);
    const auto ack = oldAddress.Receive();
    ASSERT_TRUE(ack) << "acknowledged at the address it had";
    EXPECT_EQ(DatagramReader(ack->bytes).Command(), AddressChangeAck);
    EXPECT_EQ(SessionDevice.Get()->Ip, std::string("10.0.0.9"));
    EXPECT_EQ(ProductTable[0].Ip.str(), "10.0.0.9");
    EXPECT_EQ(products_.GetItemText(0, 3), "10.0.0.9");
    EXPECT_EQ(Routes(),
              (std::vector<Route>{{"192.168.1.0", "0.0.0.0"}, {"10.0.0.9", c.newGateway}}));
    EXPECT_TRUE(boxes_.Texts().empty()) << ::testing::PrintToString(boxes_.Texts());

    // Later datagrams go to the new address.
    EXPECT_EQ(Handle(Command(AddressChanged, kProductMac, kAdapterMac, {10, 0, 0, 9})),
              AddressChanged);
    ASSERT_TRUE(newAddress.Receive());
  }
}

// The host refuses the new route (on Linux the helper does, for an
// announcement that did not come from the device itself): the session stays
// with the address and route it had, and its row is not rewritten.
TEST_F(SessionCommands, AnAddressChangeTheHostRefusesMovesNothing) {
  os::ScopedVersion version(10);
  ProductTable[0].Ip.Set("10.0.0.5");
  SessionDevice.Pin(ProductTable[0]);
  host_.AddRoute("10.0.0.5", "255.255.255.255", "0.0.0.0", kIfIndex, 1);
  const auto before = Routes();
  host_.FailAlways(os::IpHelperCall::SetIpForwardEntry, os::ERROR_ACCESS_DENIED);

  EXPECT_EQ(Handle(Command(AddressChanged, kProductMac, kAdapterMac, {10, 0, 0, 9})),
            AddressChanged);
  EXPECT_EQ(SessionDevice.Get()->Ip, std::string("10.0.0.5"));
  EXPECT_EQ(ProductTable[0].Ip.str(), "10.0.0.5");
  EXPECT_EQ(Routes(), before);
  host_.ClearFailures();
}

TEST_F(SessionCommands, AddressChangedToAnAddressThatWouldCaptureOtherTrafficIsNotFollowed) {
  // The router is a gateway of the host's default route.
  host_.AddRoute("0.0.0.0", "0.0.0.0", "192.168.1.1", kIfIndex, 100);
  const auto before = Routes();
  struct Case {
    const char* what;
    std::array<std::uint8_t, 4> address;
  };
  const Case refused[] = {
      {"own", {192, 168, 1, 20}},        {"network", {192, 168, 1, 0}},
      {"broadcast", {192, 168, 1, 255}}, {"gateway", {192, 168, 1, 1}},
      {"unspecified", {0, 0, 0, 0}},     {"loopback", {127, 0, 0, 1}},
      {"multicast", {224, 0, 0, 1}},     {"limited broadcast", {255, 255, 255, 255}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    tivesta_test::PcSocket device("10.0.0.5");
    EXPECT_EQ(Handle(Command(AddressChanged, kProductMac, kAdapterMac, c.address)), AddressChanged);
    const auto ack = device.Receive();
    ASSERT_TRUE(ack) << "acknowledged all the same";
    EXPECT_EQ(DatagramReader(ack->bytes).Command(), AddressChangeAck);
    EXPECT_EQ(SessionDevice.Get()->Ip, std::string("10.0.0.5"));
    EXPECT_EQ(ProductTable[0].Ip.str(), "10.0.0.5");
    EXPECT_EQ(products_.GetItemText(0, 3), "10.0.0.5");
    // The connected route, the default route and the session's route all stay.
    EXPECT_EQ(Routes(), before);
  }
  EXPECT_EQ(host_.CallCount(os::IpHelperCall::DeleteIpForwardEntry), 0);
  EXPECT_EQ(host_.CallCount(os::IpHelperCall::SetIpForwardEntry), 0);
}

// A Refresh rebuilt the table: the session's device is now row 1, row
// SelectedIndex (0) shows another device. The device is still the one that
// commands, and its own row shows where it moved.
TEST_F(SessionCommands, TheSessionsDeviceCommandsWhereverARefreshHasPutItsRow) {
  ClearProductTable();
  products_.DeleteAllItems();
  const struct {
    const char* ip;
    MacAddress mac;
  } rows[] = {{"10.0.0.7", kOtherMac}, {"10.0.0.5", kProductMac}};
  for (int i = 0; i < 2; ++i) {
    ProductTable[i].Version = 3;
    ProductTable[i].Ip.Set(rows[i].ip);
    std::memcpy(ProductTable[i].Mac, rows[i].mac.data(), 6);
    ProductTable[i].AdapterIndex = 0;
    products_.InsertItem(i, "KX-100");
    products_.SetItemText(i, 3, rows[i].ip);
  }
  ProductCount = 2;
  SelectedIndex = 0;
  SessionState = SessionRequested;

  EXPECT_EQ(Handle(Command(SessionAccepted, kOtherMac)), 200) << "the device in the selected row";
  EXPECT_TRUE(window_.Messages().empty());
  EXPECT_EQ(Handle(Command(SessionAccepted)), SessionAccepted);
  EXPECT_EQ(window_.Messages(),
            (std::vector<os::RecordedMessage>{{WM_SESSION_ACCEPTED, 0, 0, false}}));

  EXPECT_EQ(Handle(Command(AddressChanged, kProductMac, kAdapterMac, {10, 0, 0, 9})),
            AddressChanged);
  EXPECT_EQ(SessionDevice.Get()->Ip, std::string("10.0.0.9"));
  EXPECT_EQ(ProductTable[1].Ip.str(), "10.0.0.9");
  EXPECT_EQ(products_.GetItemText(1, 3), "10.0.0.9");
  EXPECT_EQ(ProductTable[0].Ip.str(), "10.0.0.7");
  EXPECT_EQ(products_.GetItemText(0, 3), "10.0.0.7");
  EXPECT_EQ(Routes(), (std::vector<Route>{{"192.168.1.0", "0.0.0.0"}, {"10.0.0.9", "0.0.0.0"}}));
}

// The end of a session un-pins the device, then puts the host back. An address
// change being carried out at that moment finishes before the restore begins,
// and none lands after it: the tables end as they started.
TEST_F(SessionCommands, AnAddressChangeInProgressWhenTheSessionEndsLandsBeforeTheRestore) {
  const std::vector<Route> start = Routes();
  std::promise<void> deleting;
  std::promise<void> release;
  host_.beforeDelete = [&] {
    deleting.set_value();
    release.get_future().wait();
  };
  std::thread receiver([&] {
    Handle(Command(AddressChanged, kProductMac, kAdapterMac, {10, 0, 0, 9}));
  });
  deleting.get_future().wait();
  std::promise<void> ending;
  std::thread window([&] {
    ending.set_value();
    SessionDevice.Clear();
    host_.RestoreIpTables();
  });
  ending.get_future().wait();
  release.set_value();
  receiver.join();
  window.join();
  EXPECT_EQ(Routes(), start);
  // A change that arrives once the device is un-pinned is not acted on.
  Handle(Command(AddressChanged, kProductMac, kAdapterMac, {10, 0, 0, 9}));
  Handle(Command(RefreshArp));
  EXPECT_EQ(Routes(), start);
  EXPECT_TRUE(host_.Neighbours().empty());
}

// Once the window's shut-down has begun, nothing a device says is acted on.
TEST_F(SessionCommands, NothingIsActedOnOnceTheShutDownHasStoppedTheCommands) {
  SessionState = SessionRequested;
  SessionCommandsStopped = 1;
  host_.AddNeighbour(kIfIndex, "10.0.0.5", {kProductMac.begin(), kProductMac.end()},
                     os::MIB_IPNET_TYPE_DYNAMIC);
  tivesta_test::PcSocket device("10.0.0.5");
  for (const std::uint32_t type : {SessionAccepted, SessionDenied, SessionClose, RefreshArp}) {
    Handle(Command(type));
  }
  Handle(Command(AddressChanged, kProductMac, kAdapterMac, {10, 0, 0, 9}));
  EXPECT_FALSE(device.Receive(std::chrono::milliseconds(200))) << "no acknowledgement";
  EXPECT_TRUE(window_.Messages().empty());
  EXPECT_EQ(SessionState.load(), SessionRequested);
  EXPECT_EQ(SessionDevice.Get()->Ip, std::string("10.0.0.5"));
  EXPECT_EQ(Routes(), (std::vector<Route>{{"192.168.1.0", "0.0.0.0"}, {"10.0.0.5", "0.0.0.0"}}));
  EXPECT_EQ(host_.Neighbours().size(), 1u);
}

// The receiver's repeat request goes to the pinned device, not to whatever row
// the selection names after a Refresh; once the shut-down has stopped the
// commands, neither the request nor a command of the device is acted on.
TEST_F(SessionCommands, TheReceiverRepeatsTheRequestToTheSessionsDeviceUntilTheStop) {
  testwin::StepClock clock;
  os::ScopedClock useClock(&clock);
  // Stopped before the clock it sleeps on goes, also when an assertion ends the test.
  struct StopReceiver {
    ~StopReceiver() { EndKXFind(); }
  } stopReceiver;
  CloseAdapterSockets();
  adapters_.InsertItem(0, "192.168.1.20");
  tivesta_test::PcSocket device("10.0.0.5");
  tivesta_test::PcSocket selectedRow("10.0.0.9");
  ASSERT_EQ(BeginKXFind(), 1);
  ASSERT_TRUE(clock.WaitForSleeps(1));
  // The receiver has cleared the table; a Refresh lists another device first.
  ProductTable[0].Version = 3;
  ProductTable[0].Ip.Set("10.0.0.9");
  std::memcpy(ProductTable[0].Mac, kOtherMac.data(), 6);
  ProductCount = 1;
  SelectedIndex = 0;
  SessionState = SessionRequested;

  clock.Step();
  ASSERT_TRUE(clock.WaitForSleeps(2));
  const auto request = device.Receive();
  ASSERT_TRUE(request);
  EXPECT_EQ(DatagramReader(request->bytes).Command(), SessionRequest);
  EXPECT_FALSE(selectedRow.Receive(std::chrono::milliseconds(200)));

  SessionCommandsStopped = 1;
  const std::vector<std::uint8_t> denial = Command(SessionDenied);
  Datagram bytes{};
  std::copy(denial.begin(), denial.end(), bytes.begin());
  ASSERT_TRUE(device.SendTo("192.168.1.20", bytes));
  clock.Step();
  ASSERT_TRUE(clock.WaitForSleeps(3));
  EXPECT_FALSE(device.Receive(std::chrono::milliseconds(200)));
  EXPECT_EQ(SessionState.load(), SessionRequested);
  EXPECT_TRUE(window_.Messages().empty());
}

TEST_F(SessionCommands, WithoutAPinnedDeviceNothingCommands) {
  // The session has ended on the window's side (the device is forgotten
  // before the host is put back), or none was opened.
  SessionDevice.Clear();
  for (const MacAddress& sender : {kProductMac, MacAddress{}}) {
    EXPECT_EQ(Handle(Command(SessionDenied, sender)), 200);
  }
  EXPECT_TRUE(window_.Messages().empty());
  EXPECT_EQ(SessionState.load(), SessionAcceptedState);
}

TEST_F(SessionCommands, ALateDecisionForASessionTheWindowHasEndedChangesNothing) {
  SessionState = SessionIdle;
  EXPECT_EQ(Handle(Command(SessionAccepted)), SessionAccepted);
  EXPECT_EQ(SessionState.load(), SessionIdle);
  EXPECT_TRUE(window_.Messages().empty());
}

}  // namespace

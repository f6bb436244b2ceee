// The Linux backend and the host-network operations on a real kernel, each
// case in a namespace of its own, checked against what `ip` shows.
#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <unistd.h>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "hostnet/adapters.h"
#include "hostnet/arp.h"
#include "hostnet/network_params.h"
#include "hostnet/route_changes.h"
#include "hostnet/routes.h"
#include "platform/iphlp/helper_client.h"
#include "platform/iphlp/helper_session.h"
#include "platform/iphlp/iphlpapi.h"
#include "platform/net/inet.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/message_box.h"
#include "platform/ui/text_control.h"
#include "tests/helper/device_answer.h"
#include "tests/iphlp/heard_devices.h"
#include "tests/iphlp/netns.h"
#include "tests/support/helper_children.h"

namespace {

using netns::Exec;
using ::testing::HasSubstr;

class KernelHost : public ::testing::Test {
 protected:
  // The order of these steps matters: RuntimeFolder sets XDG_RUNTIME_DIR before StartNetworkHelper
  // starts the helper, and HearDevices comes last because it receives through the running helper.
  void SetUp() override {
    ENTER_TEST_NAMESPACE();
    ResetAdapterTable();
    ClearProductTable();
    ResetSessionState();
    // v1 is the wire end that HearDevices and HearDatagram send from, so v0 is the PC side the
    // device replies reach.
    netns::AddVeth("v0", "v1", "192.168.1.10/24");
    // Changes go through the privileged helper, started here in this
    // namespace with a journal, and only for devices it heard.
    runtimeDir_ = netns::RuntimeFolder();
    os::SetNetworkHelperPathForTesting(TIVESTA_HELPER_PATH);
    ASSERT_TRUE(os::StartNetworkHelper().privileged);
    ASSERT_TRUE(netns::HearDevices("v0", "v1", "192.168.1.10",
                                   {"10.0.0.5", "10.0.0.6", "10.0.0.7", "10.8.0.5", "10.9.0.5"}));
  }
  // The helper is stopped before RemoveRuntimeFolder unsets XDG_RUNTIME_DIR and deletes its
  // journal folder.
  void TearDown() override {
    os::StopNetworkHelper();
    netns::RemoveRuntimeFolder(runtimeDir_);
  }
  std::string runtimeDir_;
  // Returns ip's own text for the main table, optionally narrowed to one selector; tests compare
  // it before and after a call, and an empty string means no matching route.
  std::string IpRoute4(const std::string& what = {}) {
    std::vector<std::string> argv{"ip", "-4", "route", "show", "table", "main"};
    if (!what.empty()) argv.push_back(what);
    return Exec(argv);
  }
  // Records every message box the code under test shows, so a test can require none or check the
  // exact text.
  os::RecordingMessageBoxes boxes;
};

TEST_F(KernelHost, AddressesGiveOneRowEachWithTheirInterfacesMac) {
  Exec({"ip", "addr", "add", "192.168.1.11/24", "dev", "v0"});
  Exec({"ip", "addr", "add", "127.0.0.2/8", "dev", "lo"});
  Exec({"ip", "link", "set", "v0", "alias", "uplink"});
  std::string mac;
  std::string name, state;
  // `ip -br link show` prints name, state and MAC; the MAC is rewritten to the listed form, so
  // 02:ab:cd:00:00:01 becomes 02-AB-CD-00-00-01.
  std::istringstream(Exec({"ip", "-br", "link", "show", "v0"})) >> name >> state >> mac;
  std::transform(mac.begin(), mac.end(), mac.begin(), [](char c) {
    return c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });

  os::MemoryListView list;
  // ShowIpAddrTable returns 1 once it has filled the list.
  ASSERT_EQ(ShowIpAddrTable(list), 1);

  // lo's 127.0.0.1 is left out, 127.0.0.2 kept; then v0's two addresses.
  using Row = std::vector<std::string>;
  EXPECT_THAT(list.Rows(),
              ::testing::ElementsAre(Row{"lo", "00-00-00-00-00-00", "127.0.0.2", "255.0.0.0"},
                                     Row{"v0 (uplink)", mac, "192.168.1.10", "255.255.255.0"},
                                     Row{"v0 (uplink)", mac, "192.168.1.11", "255.255.255.0"}));
  // Row 0 of AdapterTable is lo's kept address; rows 1 and 2 are v0's two addresses, which share
  // its interface index and MAC.
  EXPECT_EQ(AdapterTable[1].IfIndex, netns::IndexOf("v0"));
  EXPECT_EQ(AdapterTable[2].IfIndex, netns::IndexOf("v0"));
  EXPECT_EQ(0, std::memcmp(AdapterTable[1].AdapterMac, AdapterTable[2].AdapterMac, 6));
}

// (destination, mask, gateway, metric) as `ip -4 route show` prints them.
using RouteKey = std::tuple<std::string, std::string, std::string, std::string>;

std::multiset<RouteKey> RoutesFromIp(const std::string& output) {
  std::multiset<RouteKey> routes;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string dest, word, gateway = "0.0.0.0", metric = "0";
    words >> dest;
    if (dest == "default") dest = "0.0.0.0/0";
    if (dest.find('/') == std::string::npos) dest += "/32";
    while (words >> word) {
      if (word == "via") words >> gateway;
      if (word == "metric") words >> metric;
    }
    const int length = std::stoi(dest.substr(dest.find('/') + 1));
    // Length 0 is handled on its own because shifting a 32-bit value by 32 is undefined. For /24,
    // ~0 << 8 is 0xFFFFFF00; after htonl, inet_ntoa prints 255.255.255.0.
    const os::DWORD mask = length == 0 ? 0 : os::htonl(~os::DWORD{0} << (32 - length));
    routes.insert({dest.substr(0, dest.find('/')), os::inet_ntoa(mask), gateway, metric});
  }
  return routes;
}

TEST_F(KernelHost, TheRouteListHoldsExactlyTheMainTableInSortedOrder) {
  netns::AddVeth("v2", "v3", "10.1.0.2/16");
  Exec({"ip", "route", "add", "default", "via", "192.168.1.1", "metric", "100"});
  Exec({"ip", "route", "add", "10.0.0.5", "via", "192.168.1.1", "metric", "7"});
  Exec({"ip", "route", "add", "10.0.0.5", "via", "10.1.0.1", "metric", "3"});
  Exec({"ip", "route", "add", "172.16.0.0/12", "dev", "v2"});
  Exec({"ip", "route", "add", "table", "77", "10.9.9.0/24", "dev", "v2"});  // not the main table

  os::MemoryListView list;
  ASSERT_EQ(ShowIpForwardTable(list, false), 1);
  EXPECT_TRUE(boxes.Texts().empty());

  std::multiset<RouteKey> listed;
  // Each entry is (destination, mask, metric) as host-order numbers, so is_sorted checks numeric
  // order rather than text order.
  std::vector<std::tuple<os::DWORD, os::DWORD, unsigned>> order;
  for (const auto& row : list.Rows()) {
    // Columns are destination, mask, gateway, interface, metric; the interface column (row[3]) is
    // skipped because ip names a device there.
    listed.insert({row[0], row[1], row[2], row[4]});
    order.emplace_back(
        os::ntohl(os::inet_addr(row[0].c_str())),
        row[1] == "255.255.255.255" ? 0xFFFFFFFFu : os::ntohl(os::inet_addr(row[1].c_str())),
        static_cast<unsigned>(std::stoul(row[4])));
  }
  EXPECT_EQ(listed, RoutesFromIp(IpRoute4()));
  EXPECT_EQ(listed.size(), 6u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// A route with two nexthops is listed once, with the first nexthop's gateway and v0's address, and
// a delete by destination neither removes it nor journals anything for RestoreIpTables to undo.
TEST_F(KernelHost, AMultipathRouteIsOneRowThatTivestaLeavesAsItIs) {
  netns::AddVeth("v2", "v3", "10.1.0.2/16");
  Exec({"ip", "route", "add", "10.8.0.5/32", "metric", "4", "nexthop", "via", "192.168.1.1", "dev",
        "v0", "nexthop", "via", "10.1.0.1", "dev", "v2"});
  const std::string before = IpRoute4("10.8.0.5");
  os::MemoryListView list;
  ASSERT_EQ(ShowIpForwardTable(list, false), 1);
  using Row = std::vector<std::string>;
  std::vector<Row> multipath;
  for (const auto& row : list.Rows()) {
    if (row[0] == "10.8.0.5") multipath.push_back(row);
  }
  EXPECT_THAT(multipath, ::testing::ElementsAre(Row{"10.8.0.5", "255.255.255.255", "192.168.1.1",
                                                    "192.168.1.10", "4"}));
  // Not Tivesta's: a session never deletes it, so there is nothing to put back.
  EXPECT_EQ(DoDeleteIpForwardEntry("10.8.0.5"), 0);
  EXPECT_EQ(os::RestoreIpTables(), os::NO_ERROR);
  EXPECT_EQ(IpRoute4("10.8.0.5"), before);
}

// When a route has no usable interface address, the interface column names the route type
// (blackhole, unreachable, prohibit) or marks the device "(no IPv4)". A connected route shows the
// adapter's own address.
TEST_F(KernelHost, RoutesThatForwardNothingOrLeaveThroughADeviceWithoutIpv4AreListedByName) {
  Exec({"ip", "link", "add", "tun0", "type", "veth", "peer", "name", "tun1"});
  Exec({"ip", "link", "set", "tun0", "up"});
  Exec({"ip", "route", "add", "blackhole", "10.7.0.1"});
  Exec({"ip", "route", "add", "unreachable", "10.7.0.2"});
  Exec({"ip", "route", "add", "prohibit", "10.7.0.3"});
  Exec({"ip", "route", "add", "10.7.0.4", "dev", "tun0"});
  os::MemoryListView list;
  ASSERT_EQ(ShowIpForwardTable(list, false), 1);
  EXPECT_TRUE(boxes.Texts().empty()) << ::testing::PrintToString(boxes.Texts());
  std::map<std::string, std::string> interfaceOf;
  for (const auto& row : list.Rows()) interfaceOf[row[0]] = row[3];
  EXPECT_EQ(interfaceOf["10.7.0.1"], "blackhole");
  EXPECT_EQ(interfaceOf["10.7.0.2"], "unreachable");
  EXPECT_EQ(interfaceOf["10.7.0.3"], "prohibit");
  EXPECT_EQ(interfaceOf["10.7.0.4"], "tun0 (no IPv4)");
  EXPECT_EQ(interfaceOf["192.168.1.0"], "192.168.1.10");
}

// Once main is flushed, the sizing read reports ERROR_NO_DATA, and ShowIpForwardTable returns 0
// after showing the empty-table message.
TEST_F(KernelHost, AnEmptyMainTableGivesNoDataAndItsMessage) {
  Exec({"ip", "route", "flush", "table", "main"});
  os::ULONG size = 0;
  EXPECT_EQ(os::GetIpForwardTable(nullptr, &size, os::TRUE), os::ERROR_NO_DATA);
  os::MemoryListView list;
  EXPECT_EQ(ShowIpForwardTable(list, false), 0);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"No entries exist in route table.\n"});
}

// The sizing call counts one row, v0's connected subnet. A route added in between then shows up, 2
// rows, because only a read with exactly the sized length would reuse the rows counted by the
// sizing call.
TEST_F(KernelHost, OnlyThePairedReadIsAnsweredFromTheSizingCallsRows) {
  os::ULONG size = 0;
  ASSERT_EQ(os::GetIpForwardTable(nullptr, &size, os::TRUE), os::ERROR_INSUFFICIENT_BUFFER);
  Exec({"ip", "route", "add", "10.0.0.5", "via", "192.168.1.1"});
  // A larger buffer is not the second half of that sized read: it reads afresh.
  os::ULONG larger = size + 4 * sizeof(os::MIB_IPFORWARDROW);
  std::vector<std::byte> buffer(larger);
  auto* table = reinterpret_cast<os::MIB_IPFORWARDTABLE*>(buffer.data());
  ASSERT_EQ(os::GetIpForwardTable(table, &larger, os::TRUE), os::NO_ERROR);
  EXPECT_EQ(table->dwNumEntries, 2u);
}

// The two routes differ only in gateway and metric, so the metric picks the row. ip adds with
// proto boot, which is reported as NETMGMT, and the delete is refused with ERROR_ACCESS_DENIED,
// whose message mentions routes Tivesta did not make.
TEST_F(KernelHost, ARouteAddedByIpIsNotDeletedFromItsListedRow) {
  Exec({"ip", "route", "add", "10.9.0.5/32", "via", "192.168.1.1", "dev", "v0", "metric", "5"});
  Exec({"ip", "route", "add", "10.9.0.5/32", "via", "192.168.1.2", "dev", "v0", "metric", "6"});
  const std::string before = IpRoute4("10.9.0.5/32");
  os::ULONG size = 0;
  ASSERT_EQ(os::GetIpForwardTable(nullptr, &size, os::TRUE), os::ERROR_INSUFFICIENT_BUFFER);
  std::vector<std::byte> buffer(size);
  auto* table = reinterpret_cast<os::MIB_IPFORWARDTABLE*>(buffer.data());
  ASSERT_EQ(os::GetIpForwardTable(table, &size, os::TRUE), os::NO_ERROR);
  const os::MIB_IPFORWARDROW* found = nullptr;
  for (os::DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwForwardMetric1 == 6) found = &table->table[i];
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->dwForwardProto, os::MIB_IPPROTO_NETMGMT);  // proto boot
  const os::DWORD error = os::DeleteIpForwardEntry(found);
  EXPECT_EQ(error, os::ERROR_ACCESS_DENIED);
  EXPECT_THAT(os::FormatSystemMessage(error), HasSubstr("did not make"));
  EXPECT_EQ(IpRoute4("10.9.0.5/32"), before);
}

// A session's route is on-link, through the adapter's own address: a route
// through a gateway is refused before anything reaches the kernel.
TEST_F(KernelHost, ARouteThroughAGatewayIsRefused) {
  // One gateway is outside v0's subnet and one is inside it; both are refused the same way, and no
  // route appears.
  for (const char* gateway : {"172.16.0.1", "192.168.1.1"}) {
    SCOPED_TRACE(gateway);
    os::MIB_IPFORWARDROW row{};
    row.dwForwardDest = os::inet_addr("10.0.0.5");
    row.dwForwardMask = 0xFFFFFFFFu;
    row.dwForwardNextHop = os::inet_addr(gateway);
    row.dwForwardIfIndex = netns::IndexOf("v0");
    row.dwForwardMetric1 = 1;
    const os::DWORD error = os::SetIpForwardEntry(&row);
    EXPECT_EQ(error, os::ERROR_ACCESS_DENIED);
    EXPECT_THAT(os::FormatSystemMessage(error), HasSubstr("on-link routes only"));
    EXPECT_EQ(IpRoute4("10.0.0.5"), "");
  }
}

// IpRoute returns 1 when the session route stands and 0 when it is refused. The kernel shows the
// route as proto 78, scope link, on v0, and RestoreIpTables removes it again.
TEST_F(KernelHost, IpRouteMakesTheSessionsOnLinkRouteOfOurOwnProtocol) {
  EXPECT_EQ(IpRoute("10.0.0.6", "255.255.255.255", "192.168.1.10", "192.168.1.10", 1), 1);
  EXPECT_THAT(IpRoute4("10.0.0.6"),
              ::testing::MatchesRegex("10\\.0\\.0\\.6 dev v0 proto 78 scope link realm [0-9]+ \n"));
  // Asked again, the session stands as it is.
  EXPECT_EQ(IpRoute("10.0.0.6", "255.255.255.255", "192.168.1.10", "192.168.1.10", 1), 1);
  EXPECT_TRUE(boxes.Texts().empty()) << ::testing::PrintToString(boxes.Texts());
  // One session at a time: another device waits until it ends.
  EXPECT_EQ(IpRoute("10.0.0.5", "255.255.255.255", "192.168.1.10", "192.168.1.10", 1), 0);
  EXPECT_EQ(IpRoute4("10.0.0.5"), "");
  EXPECT_EQ(os::RestoreIpTables(), os::NO_ERROR);
  EXPECT_EQ(IpRoute4("10.0.0.6"), "");
}

// Before the window changes anything it asks whether a session can be had
// with the device: not for one the helper never heard, nor for an answer
// whose frame did not come from the device it names; for a real device, yes.
TEST_F(KernelHost, ASessionIsRefusedBeforeAnyChangeForAnAnswerNotFromTheDeviceItNames) {
  const helper_test::Mac other{0x02, 0x11, 0x22, 0x33, 0x44, 0x77};
  ASSERT_TRUE(netns::HearDatagram("v0", "v1", "192.168.1.10", "10.0.0.20",
                                  helper_test::DeviceDatagram("10.0.0.20", other)));
  const std::string before = IpRoute4();
  const os::DWORD v0 = netns::IndexOf("v0");
  EXPECT_THAT(os::WhyNoSessionWith(v0, os::inet_addr("10.0.0.20")),
              HasSubstr("came from the MAC address"));
  EXPECT_THAT(os::WhyNoSessionWith(v0, os::inet_addr("10.0.0.99")), HasSubstr("has not heard"));
  EXPECT_EQ(os::WhyNoSessionWith(v0, os::inet_addr("10.0.0.5")), "");
  // Asked for all the same, the session is refused with the same reason.
  EXPECT_EQ(IpRoute("10.0.0.20", "255.255.255.255", "192.168.1.10", "192.168.1.10", 1), 0);
  EXPECT_THAT(::testing::PrintToString(boxes.Texts()), HasSubstr("came from the MAC address"));
  EXPECT_EQ(IpRoute4(), before);
}

TEST_F(KernelHost, DeleteByDestinationLeavesRoutesTivestaDidNotMake) {
  netns::AddVeth("v2", "v3", "10.1.0.2/16");
  Exec({"ip", "route", "add", "10.0.0.5", "via", "192.168.1.1", "metric", "1"});
  Exec({"ip", "route", "add", "10.0.0.5", "via", "10.1.0.1", "metric", "2"});
  const std::string before = IpRoute4("10.0.0.5");
  EXPECT_EQ(DoDeleteIpForwardEntry("10.0.0.5"), 0);
  EXPECT_EQ(IpRoute4("10.0.0.5"), before);
}

// No neighbour entry is ever made; the only one removed is the learnt entry
// of the session's own device, which it asked to renew.
TEST_F(KernelHost, NoNeighbourEntryIsMadeAndOnlyTheSessionDevicesLearntOneGoes) {
  const unsigned index = netns::IndexOf("v0");
  const os::BYTE mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(DoSetIpNetEntry("192.168.1.1", mac, index), 0);
  EXPECT_EQ(Exec({"ip", "neigh", "show", "192.168.1.1", "dev", "v0"}), "");

  ASSERT_EQ(IpRoute("10.0.0.6", "255.255.255.255", "192.168.1.10", "192.168.1.10", 1), 1);
  Exec({"ip", "neigh", "add", "10.0.0.6", "lladdr", "02:00:00:00:00:06", "dev", "v0", "nud",
        "stale"});
  Exec({"ip", "neigh", "add", "192.168.1.1", "lladdr", "02:00:00:00:00:01", "dev", "v0", "nud",
        "stale"});
  EXPECT_EQ(DoDeleteDynamicIpNetEntry("192.168.1.1", index), 0);
  EXPECT_EQ(DoDeleteDynamicIpNetEntry("10.0.0.6", index), 1);
  EXPECT_EQ(Exec({"ip", "neigh", "show", "10.0.0.6", "dev", "v0"}), "");
  EXPECT_NE(Exec({"ip", "neigh", "show", "192.168.1.1", "dev", "v0"}), "");
  // One someone made on purpose stays.
  Exec({"ip", "neigh", "add", "10.0.0.6", "lladdr", "02:00:00:00:00:06", "dev", "v0", "nud",
        "permanent"});
  EXPECT_EQ(DoDeleteDynamicIpNetEntry("10.0.0.6", index), 0);
  EXPECT_NE(Exec({"ip", "neigh", "show", "10.0.0.6", "dev", "v0"}), "");
  EXPECT_EQ(os::RestoreIpTables(), os::NO_ERROR);
}

// AdapterTable[0] is pointed at v0. DoGetBestRoute returns 1 only when the product is reached
// through that adapter without a gateway, either on its subnet or through the session's host
// route.
TEST_F(KernelHost, BestRouteCountsOnlyTheProductsOwnAdapter) {
  netns::AddVeth("v2", "v3", "10.1.0.2/16");
  Exec({"ip", "route", "add", "default", "via", "192.168.1.1"});
  std::snprintf(AdapterTable[0].AdapterIp, AddressTextSize, "192.168.1.10");
  AdapterTable[0].IfIndex = netns::IndexOf("v0");
  struct Case {
    const char* product;
    int expected;
  };
  const Case cases[] = {
      {"192.168.1.77", 1},  // the adapter's subnet
      {"10.0.0.5", 0},      // only through the default gateway
      {"10.1.0.7", 0},      // leaves through another interface
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    ProductTable[0].Ip.Set(c.product);
    ProductTable[0].AdapterIndex = 0;
    ProductCount = 1;
    EXPECT_EQ(DoGetBestRoute(0), c.expected);
  }
  // The host route a session makes counts as reaching it through the adapter.
  ProductTable[0].Ip.Set("10.0.0.5");
  ASSERT_EQ(IpRoute("10.0.0.5", "255.255.255.255", "192.168.1.10", "192.168.1.10", 1), 1);
  EXPECT_EQ(DoGetBestRoute(0), 1);
}

TEST_F(KernelHost, BestRouteAnswersWithTheTableEntryNotAClone) {
  Exec({"ip", "route", "add", "default", "via", "192.168.1.1"});
  os::MIB_IPFORWARDROW row{};
  ASSERT_EQ(os::GetBestRoute(os::inet_addr("192.168.1.77"), 0, &row), os::NO_ERROR);
  EXPECT_EQ(std::string(os::inet_ntoa(row.dwForwardDest)), "192.168.1.0");
  EXPECT_EQ(std::string(os::inet_ntoa(row.dwForwardMask)), "255.255.255.0");
  row = {};
  ASSERT_EQ(os::GetBestRoute(os::inet_addr("8.8.8.8"), 0, &row), os::NO_ERROR);
  EXPECT_EQ(row.dwForwardDest, 0u);
  EXPECT_EQ(row.dwForwardMask, 0u);
  EXPECT_EQ(std::string(os::inet_ntoa(row.dwForwardNextHop)), "192.168.1.1");
}

// The text uses tab-aligned labels and CRLF line ends. "IP Routing Enabled" follows this
// namespace's net.ipv4.ip_forward, so setting it to 1 turns "no" into "yes" on the next call.
TEST_F(KernelHost, NetworkParamsReportTheHostAndItsForwardingSwitch) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  os::MemoryTextControl control;
  ASSERT_EQ(DoGetNetworkParams(control), 1);
  EXPECT_THAT(control.Text(),
              ::testing::StartsWith(std::string("Host Name\t\t: ") + name + "\r\n"));
  EXPECT_THAT(control.Text(), HasSubstr("\r\nDNS Servers\t\t: "));
  EXPECT_THAT(control.Text(), HasSubstr("\r\nNode Type\t\t\t: 0\r\n"));
  EXPECT_THAT(control.Text(), HasSubstr("IP Routing Enabled\t\t: no\r\n"));
  // The switch of this test's own namespace.
  Exec({"sysctl", "-qw", "net.ipv4.ip_forward=1"});
  ASSERT_EQ(DoGetNetworkParams(control), 1);
  EXPECT_THAT(control.Text(), HasSubstr("IP Routing Enabled\t\t: yes\r\n"));
  // Called once the text has been checked, after the last DoGetNetworkParams.
  ReleaseNetworkParamsBuffer();
}

// The helper children once the spawned ones carry the helper's name: a
// child is known by it only from its exec on.
std::vector<pid_t> SpawnedHelpers(std::size_t expected) {
  // Polls up to 200 times at 10 ms intervals, about two seconds, until `expected` children are
  // found; it returns whatever it found, which may be fewer.
  std::vector<pid_t> found = tivesta_test::HelperChildren();
  for (int i = 0; i < 200 && found.size() < expected; ++i) {
    ::usleep(10000);
    found = tivesta_test::HelperChildren();
  }
  return found;
}

// The window spawns its helper ahead and greets it later: the helper greeted
// is the one spawned, a second launch spawns no other, and a helper spawned
// but never greeted (the window ended first) is reaped by the stop.
TEST(HelperLaunch, TheHelperSpawnedAheadIsTheOneGreetedAndAnUngreetedOneEndsWithTheStop) {
  // The test uses its own namespace and runtime folder, since it does not use the KernelHost
  // fixture.
  ENTER_TEST_NAMESPACE();
  const std::string runtimeDir = netns::RuntimeFolder();
  os::SetNetworkHelperPathForTesting(TIVESTA_HELPER_PATH);

  os::LaunchNetworkHelper();
  // A launch alone spawns one child, and a stop with no greeting still leaves none.
  EXPECT_EQ(SpawnedHelpers(1).size(), 1u);
  os::StopNetworkHelper();
  EXPECT_TRUE(tivesta_test::HelperChildren().empty());

  os::LaunchNetworkHelper();
  const std::vector<pid_t> spawned = SpawnedHelpers(1);
  ASSERT_EQ(spawned.size(), 1u);
  // A second launch while one helper waits must not spawn another, so the pid list stays equal to
  // `spawned`.
  os::LaunchNetworkHelper();
  const os::NetworkHelperState state = os::StartNetworkHelper();
  EXPECT_TRUE(state.running);
  EXPECT_TRUE(state.privileged);
  EXPECT_EQ(tivesta_test::HelperChildren(), spawned);
  os::StopNetworkHelper();
  EXPECT_TRUE(tivesta_test::HelperChildren().empty());
  netns::RemoveRuntimeFolder(runtimeDir);
}

}  // namespace

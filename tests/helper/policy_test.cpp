// What the helper agrees to change, judged on a picture of the PC's tables:
// the PC at 192.168.1.20/24 on interface 2 with its router 192.168.1.1, and a
// second address 10.1.0.2/31 (no network or broadcast address of its own).
#include <gtest/gtest.h>

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include "helper/policy.h"
#include "platform/net/inet.h"

namespace {

using helper::Tables;

Tables PcTables() {
  Tables t;
  os::MIB_IPADDRROW a{};
  a.dwAddr = os::inet_addr("192.168.1.20");
  a.dwMask = os::inet_addr("255.255.255.0");
  a.dwIndex = 2;
  t.addresses.push_back(a);
  a.dwAddr = os::inet_addr("10.1.0.2");
  a.dwMask = os::inet_addr("255.255.255.254");
  a.dwIndex = 3;
  t.addresses.push_back(a);
  helper::RouteRecord defaultRoute;
  defaultRoute.table = RT_TABLE_MAIN;
  defaultRoute.gateway = os::inet_addr("192.168.1.1");
  defaultRoute.outputInterface = 2;
  t.routes.push_back(defaultRoute);
  return t;
}

os::MIB_IPFORWARDROW HostRoute(const char* dest, const char* gateway = "0.0.0.0",
                               os::DWORD ifIndex = 2, const char* mask = "255.255.255.255") {
  os::MIB_IPFORWARDROW row{};
  row.dwForwardDest = os::inet_addr(dest);
  row.dwForwardMask = std::string(mask) == "255.255.255.255" ? 0xFFFFFFFFu : os::inet_addr(mask);
  row.dwForwardNextHop = os::inet_addr(gateway);
  row.dwForwardIfIndex = ifIndex;
  row.dwForwardMetric1 = 1;
  return row;
}

TEST(HelperPolicy, HostRoutesGoOnlyToADeviceAddress) {
  const Tables t = PcTables();
  struct Case {
    os::MIB_IPFORWARDROW row;
    bool allowed;
    const char* what;
  };
  const Case cases[] = {
      {HostRoute("10.0.0.5"), true, "a device in another subnet, on-link"},
      {HostRoute("10.0.0.5", "192.168.1.20"), true, "through our own address"},
      {HostRoute("10.0.0.5", "192.168.1.1"), true, "through a next hop"},
      {HostRoute("192.168.1.77"), true, "a device on our own subnet"},
      {HostRoute("10.1.0.3"), true, "the other end of a /31"},
      {HostRoute("192.168.1.20"), false, "our own address"},
      {HostRoute("192.168.1.0"), false, "our subnet's network address"},
      {HostRoute("192.168.1.255"), false, "our subnet's broadcast address"},
      {HostRoute("192.168.1.1"), false, "the router, a route's gateway"},
      {HostRoute("0.0.0.0"), false, "unspecified"},
      {HostRoute("127.0.0.1"), false, "loopback"},
      {HostRoute("224.0.0.251"), false, "multicast"},
      {HostRoute("255.255.255.255"), false, "the broadcast address"},
      {HostRoute("10.0.0.0", "0.0.0.0", 2, "255.0.0.0"), false, "not a host route"},
      {HostRoute("10.0.0.5", "0.0.0.0", 9), false, "an interface without an address"},
      {HostRoute("10.0.0.5", "0.0.0.0", 0), false, "no interface"},
      {HostRoute("10.0.0.5", "224.0.0.1"), false, "a multicast gateway"},
  };
  for (const Case& c : cases) {
    const helper::Verdict v = helper::JudgeNewRoute(c.row, t);
    EXPECT_EQ(v.allowed, c.allowed) << c.what;
    EXPECT_EQ(v.why.empty(), c.allowed) << c.what;
  }
  EXPECT_EQ(helper::JudgeNewRoute(HostRoute("192.168.1.0"), t).why,
            "192.168.1.0 is the network address of one of this PC's subnets; Tivesta does not "
            "route to it.");
}

TEST(HelperPolicy, NeighbourEntriesOnlyForAnOnLinkAddressWithAUnicastMac) {
  const Tables t = PcTables();
  const std::vector<std::uint8_t> mac = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  const auto judge = [&](const char* address, std::uint32_t ifIndex,
                         const std::vector<std::uint8_t>& m) {
    return helper::JudgeNeighbour(ifIndex, os::inet_addr(address), m, t).allowed;
  };
  EXPECT_TRUE(judge("192.168.1.1", 2, mac));  // the next hop, which may be the router
  EXPECT_TRUE(judge("192.168.1.77", 2, mac));
  EXPECT_FALSE(judge("192.168.1.20", 2, mac));                      // our own
  EXPECT_FALSE(judge("192.168.1.255", 2, mac));                     // broadcast
  EXPECT_FALSE(judge("10.0.0.5", 2, mac));                          // not on this link's subnet
  EXPECT_FALSE(judge("192.168.1.1", 3, mac));                       // another interface's subnet
  EXPECT_FALSE(judge("192.168.1.1", 2, {0x01, 0, 0x5e, 0, 0, 1}));  // multicast MAC
  EXPECT_FALSE(judge("192.168.1.1", 2, {0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(judge("192.168.1.1", 2, {0x0a, 0x1b}));
}

TEST(HelperPolicy, OnlyALearntEntryOfADeviceMayBeRemovedByOthers) {
  const Tables t = PcTables();
  helper::NeighbourRecord entry;
  entry.ifIndex = 2;
  entry.address = os::inet_addr("10.0.0.5");
  entry.state = NUD_REACHABLE;
  EXPECT_TRUE(helper::JudgeNeighbourRemoval(entry, t).allowed);
  entry.state = NUD_PERMANENT;  // an administrator's entry
  EXPECT_FALSE(helper::JudgeNeighbourRemoval(entry, t).allowed);
  entry.state = NUD_NOARP;
  EXPECT_FALSE(helper::JudgeNeighbourRemoval(entry, t).allowed);
  entry.state = NUD_STALE;
  entry.address = os::inet_addr("192.168.1.1");  // the router's learnt entry
  EXPECT_FALSE(helper::JudgeNeighbourRemoval(entry, t).allowed);
}

TEST(HelperPolicy, RemovedRoutesComeBackOnlyAsHostRoutesThatSendNothingElsewhere) {
  const Tables t = PcTables();
  helper::RouteRecord route;
  route.table = RT_TABLE_MAIN;
  route.destination = os::inet_addr("10.0.0.5");
  route.prefixLength = 32;
  for (std::uint8_t type : {RTN_UNICAST, RTN_BLACKHOLE, RTN_UNREACHABLE, RTN_PROHIBIT}) {
    route.type = type;
    EXPECT_TRUE(helper::JudgeRouteRestore(route, t).allowed) << int{type};
  }
  route.type = RTN_LOCAL;
  EXPECT_FALSE(helper::JudgeRouteRestore(route, t).allowed);
  route.type = RTN_UNICAST;
  route.prefixLength = 24;
  route.destination = os::inet_addr("10.0.0.0");
  EXPECT_FALSE(helper::JudgeRouteRestore(route, t).allowed);
  route.prefixLength = 32;
  route.destination = os::inet_addr("10.0.0.5");
  route.table = 100;
  EXPECT_FALSE(helper::JudgeRouteRestore(route, t).allowed);
}

TEST(HelperPolicy, ListeningIsForTheDevicesPortOnAnAddressTheInterfaceHas) {
  const Tables t = PcTables();
  const auto a = os::inet_addr;
  struct Case {
    os::helper_protocol::ListenRow row;
    bool allowed;
  };
  const Case cases[] = {
      {{2, a("192.168.1.20"), a("192.168.1.255"), 7778}, true},
      {{3, a("10.1.0.2"), a("10.1.0.3"), 7778}, true},
      {{2, a("192.168.1.20"), a("192.168.1.255"), 7779}, false},  // another port
      {{2, a("192.168.1.20"), a("192.168.1.255"), 22}, false},
      {{3, a("192.168.1.20"), a("192.168.1.255"), 7778}, false},    // another interface's address
      {{2, a("192.168.1.21"), a("192.168.1.255"), 7778}, false},    // not the PC's
      {{2, a("192.168.1.20"), a("192.168.255.255"), 7778}, false},  // not its broadcast
      {{2, a("192.168.1.20"), a("10.0.0.5"), 7778}, false},
  };
  for (const Case& c : cases) {
    const helper::Verdict v = helper::JudgeListen(c.row, t.addresses);
    EXPECT_EQ(v.allowed, c.allowed) << os::inet_ntoa(c.row.address) << " " << c.row.port;
    EXPECT_EQ(v.why.empty(), c.allowed);
  }
}

}  // namespace

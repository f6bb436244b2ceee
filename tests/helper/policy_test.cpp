// What the helper agrees to change, judged on a picture of the PC's tables
// and of the devices that answered.
#include <gtest/gtest.h>

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "helper/policy.h"
#include "platform/net/inet.h"

namespace {

using helper::Tables;

// A device's find reply naming `address`, as the helper relays it.
std::vector<std::uint8_t> FindReply(const char* address, std::uint8_t command = 2) {
  std::vector<std::uint8_t> payload(152, 0);
  const std::uint8_t head[] = {0x89, 0x16, 0x8a, 0xce, 0, 0, 0, 3, 0, 0, 0, command};
  std::copy(std::begin(head), std::end(head), payload.begin());
  const std::uint32_t a = os::inet_addr(address);
  std::memcpy(payload.data() + 112, &a, 4);
  return payload;
}

// The PC at 192.168.1.20/24 on interface 2, whose default route has two hops
// (192.168.1.1 and 192.168.1.2), 10.1.0.2/31 on interface 3, and a
// point-to-point address 10.9.0.1 with its peer 10.9.0.2 on interface 4.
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
  a.dwAddr = os::inet_addr("10.9.0.1");
  a.dwMask = os::inet_addr("255.255.255.255");
  a.dwIndex = 4;
  t.addresses.push_back(a);
  t.peers.push_back({4, os::inet_addr("10.9.0.2")});
  helper::RouteRecord defaultRoute;
  defaultRoute.table = RT_TABLE_MAIN;
  defaultRoute.gateway = os::inet_addr("192.168.1.1");
  defaultRoute.gateways = {os::inet_addr("192.168.1.1"), os::inet_addr("192.168.1.2")};
  defaultRoute.outputInterface = 2;
  t.routes.push_back(defaultRoute);
  return t;
}

// Every address below answered on its interface, but for 10.0.0.6.
helper::AnsweredDevices Answered() {
  helper::AnsweredDevices answered;
  for (const char* device :
       {"10.0.0.5", "192.168.1.77", "192.168.1.20", "192.168.1.0", "192.168.1.255", "192.168.1.1",
        "192.168.1.2", "127.0.0.1", "224.0.0.251", "255.255.255.255", "0.1.2.3"}) {
    answered.Note(2, FindReply(device));
  }
  answered.Note(3, FindReply("10.1.0.3"));
  answered.Note(4, FindReply("10.9.0.2"));
  answered.Note(9, FindReply("10.0.0.5"));
  return answered;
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

TEST(HelperPolicy, HostRoutesGoOnlyToADeviceThatAnsweredOnThatPort) {
  const Tables t = PcTables();
  const helper::AnsweredDevices answered = Answered();
  struct Case {
    os::MIB_IPFORWARDROW row;
    bool allowed;
    const char* what;
  };
  const Case cases[] = {
      {HostRoute("10.0.0.5"), true, "a device in another subnet, on-link"},
      {HostRoute("10.0.0.5", "192.168.1.20"), true, "through our own address"},
      {HostRoute("10.0.0.5", "192.168.1.50"), true, "through a next hop on the link"},
      {HostRoute("192.168.1.77"), true, "a device on our own subnet"},
      {HostRoute("10.1.0.3", "0.0.0.0", 3), true, "the other end of a /31"},
      {HostRoute("10.0.0.6"), false, "no device answered from it"},
      {HostRoute("10.0.0.5", "0.0.0.0", 3), false, "it answered on another port"},
      {HostRoute("10.9.0.2", "0.0.0.0", 4), false, "a point-to-point peer"},
      {HostRoute("10.0.0.5", "10.9.0.2"), false, "through a point-to-point peer"},
      {HostRoute("192.168.1.20"), false, "our own address"},
      {HostRoute("192.168.1.0"), false, "our subnet's network address"},
      {HostRoute("192.168.1.255"), false, "our subnet's broadcast address"},
      {HostRoute("192.168.1.1"), false, "the router, a route's gateway"},
      {HostRoute("192.168.1.2"), false, "the second hop of a multipath route"},
      {HostRoute("0.1.2.3"), false, "unspecified"},
      {HostRoute("127.0.0.1"), false, "loopback"},
      {HostRoute("224.0.0.251"), false, "multicast"},
      {HostRoute("255.255.255.255"), false, "the broadcast address"},
      {HostRoute("10.0.0.0", "0.0.0.0", 2, "255.0.0.0"), false, "not a host route"},
      {HostRoute("10.0.0.5", "0.0.0.0", 9), false, "an interface without an address"},
      {HostRoute("10.0.0.5", "0.0.0.0", 0), false, "no interface"},
  };
  for (const Case& c : cases) {
    const helper::Verdict v = helper::JudgeNewRoute(c.row, t, answered);
    EXPECT_EQ(v.allowed, c.allowed) << c.what;
    EXPECT_EQ(v.why.empty(), c.allowed) << c.what;
  }
  EXPECT_EQ(helper::JudgeNewRoute(HostRoute("192.168.1.0"), t, answered).why,
            "192.168.1.0 is the network address of one of this PC's subnets; Tivesta does not "
            "route to it.");
}

TEST(HelperPolicy, TheRefusedGatewaysIncludeLoopbackAndThisNetwork) {
  const Tables t = PcTables();
  const helper::AnsweredDevices answered = Answered();
  for (const char* gateway : {"127.0.0.1", "127.255.255.254", "0.0.0.1", "0.255.255.255",
                              "224.0.0.1", "239.255.255.250", "240.0.0.1", "255.255.255.255"}) {
    EXPECT_FALSE(helper::RefusedGatewayKind(os::inet_addr(gateway)).empty()) << gateway;
    EXPECT_FALSE(helper::JudgeNewRoute(HostRoute("10.0.0.5", gateway), t, answered).allowed)
        << gateway;
  }
  // 0.0.0.0 itself is no gateway at all: the route is on-link.
  EXPECT_EQ(helper::RefusedGatewayKind(0), "");
  EXPECT_EQ(helper::RefusedGatewayKind(os::inet_addr("192.168.1.50")), "");
}

TEST(HelperPolicy, AnAddressChangeAnnouncesTheDevicesNewAddress) {
  helper::AnsweredDevices answered;
  answered.Note(2, FindReply("10.0.0.8", 4));
  EXPECT_TRUE(answered.Answered(2, os::inet_addr("10.0.0.8")));
  // Anything else the link says is no answer: a request, a short or foreign datagram.
  answered.Note(2, FindReply("10.0.0.9", 1));
  std::vector<std::uint8_t> shortReply = FindReply("10.0.0.10");
  shortReply.resize(151);
  answered.Note(2, shortReply);
  std::vector<std::uint8_t> foreign = FindReply("10.0.0.11");
  foreign[0] = 0;
  answered.Note(2, foreign);
  for (const char* address : {"10.0.0.9", "10.0.0.10", "10.0.0.11"}) {
    EXPECT_FALSE(answered.Answered(2, os::inet_addr(address))) << address;
  }
}

TEST(HelperPolicy, AFloodOfRepliesForgetsTheOldestFirst) {
  helper::AnsweredDevices answered;
  answered.Note(2, FindReply("10.0.0.5"));
  for (std::uint32_t i = 0; i < helper::AnsweredDevices::kMaxRemembered; ++i) {
    const std::string address = "10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    answered.Note(2, FindReply(address.c_str()));
  }
  EXPECT_FALSE(answered.Answered(2, os::inet_addr("10.0.0.5")));
  EXPECT_TRUE(answered.Answered(2, os::inet_addr("10.2.15.255")));
}

TEST(HelperPolicy, NeighbourEntriesOnlyForTheSessionsNextHop) {
  Tables t = PcTables();
  const helper::AnsweredDevices answered = Answered();
  const std::vector<std::uint8_t> mac = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  std::vector<helper::RouteRecord> ours = {
      helper::NewHostRoute(os::inet_addr("10.0.0.5"), os::inet_addr("192.168.1.50"), 2, 1),
      helper::NewHostRoute(os::inet_addr("10.0.0.7"), os::inet_addr("192.168.1.1"), 2, 1),
      helper::NewHostRoute(os::inet_addr("10.0.0.8"), os::inet_addr("192.168.1.2"), 2, 1),
  };
  t.routes.insert(t.routes.end(), ours.begin(), ours.end());
  const helper::Session session{answered, ours};
  const auto judge = [&](const char* address, std::uint32_t ifIndex,
                         const std::vector<std::uint8_t>& m) {
    return helper::JudgeNeighbour(ifIndex, os::inet_addr(address), m, t, session).allowed;
  };
  EXPECT_TRUE(judge("192.168.1.50", 2, mac));   // the next hop of our route
  EXPECT_FALSE(judge("192.168.1.77", 2, mac));  // on the link, but nobody's next hop
  EXPECT_FALSE(judge("192.168.1.1", 2, mac));   // the router, though our route goes through it
  EXPECT_FALSE(judge("192.168.1.2", 2, mac));   // the router's second hop
  EXPECT_FALSE(judge("192.168.1.20", 2, mac));  // our own
  EXPECT_FALSE(judge("192.168.1.255", 2, mac));
  EXPECT_FALSE(judge("10.0.0.5", 2, mac));  // not on this link's subnet
  EXPECT_FALSE(judge("192.168.1.50", 3, mac));
  EXPECT_FALSE(judge("10.9.0.2", 4, mac));                           // a peer
  EXPECT_FALSE(judge("192.168.1.50", 2, {0x01, 0, 0x5e, 0, 0, 1}));  // multicast MAC
  EXPECT_FALSE(judge("192.168.1.50", 2, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  EXPECT_FALSE(judge("192.168.1.50", 2, {0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(judge("192.168.1.50", 2, {0x0a, 0x1b}));
  // Someone else's static entry for the next hop stays; ours may be renewed.
  helper::NeighbourRecord entry;
  entry.ifIndex = 2;
  entry.address = os::inet_addr("192.168.1.50");
  entry.linkAddress = mac;
  for (std::uint16_t state : {NUD_PERMANENT, NUD_NOARP}) {
    entry.state = state;
    t.neighbours = {entry};
    EXPECT_FALSE(judge("192.168.1.50", 2, mac)) << state;
  }
  entry.state = NUD_PERMANENT;
  entry.protocol = os::helper_protocol::kRouteProtocol;
  t.neighbours = {entry};
  EXPECT_TRUE(judge("192.168.1.50", 2, mac));
}

TEST(HelperPolicy, OnlyALearntEntryOfADeviceThatAnsweredMayBeRemoved) {
  const Tables t = PcTables();
  const helper::AnsweredDevices answered = Answered();
  helper::NeighbourRecord entry;
  entry.ifIndex = 2;
  entry.address = os::inet_addr("192.168.1.77");
  entry.state = NUD_REACHABLE;
  EXPECT_TRUE(helper::JudgeNeighbourRemoval(entry, t, answered).allowed);
  entry.state = NUD_PERMANENT;  // an administrator's entry
  EXPECT_FALSE(helper::JudgeNeighbourRemoval(entry, t, answered).allowed);
  entry.state = NUD_NOARP;
  EXPECT_FALSE(helper::JudgeNeighbourRemoval(entry, t, answered).allowed);
  entry.state = NUD_STALE;
  entry.address = os::inet_addr("192.168.1.78");  // nobody answered from it
  EXPECT_FALSE(helper::JudgeNeighbourRemoval(entry, t, answered).allowed);
  entry.address = os::inet_addr("192.168.1.1");  // the router's learnt entry
  EXPECT_FALSE(helper::JudgeNeighbourRemoval(entry, t, answered).allowed);
}

TEST(HelperPolicy, RouteRemovalLeavesPeersAndOtherSessionsAlone) {
  const Tables t = PcTables();
  const helper::AnsweredDevices answered = Answered();
  helper::RouteRecord route;
  route.table = RT_TABLE_MAIN;
  route.prefixLength = 32;
  route.destination = os::inet_addr("10.0.0.5");
  route.outputInterface = 2;
  route.protocol = RTPROT_STATIC;
  EXPECT_TRUE(helper::JudgeRouteRemoval(route, t, answered).allowed);
  route.protocol = os::helper_protocol::kRouteProtocol;  // another helper's
  EXPECT_FALSE(helper::JudgeRouteRemoval(route, t, answered).allowed);
  route.protocol = RTPROT_KERNEL;
  route.destination = os::inet_addr("10.9.0.2");
  route.outputInterface = 4;
  EXPECT_FALSE(helper::JudgeRouteRemoval(route, t, answered).allowed);
  route.protocol = RTPROT_STATIC;
  route.destination = os::inet_addr("10.0.0.6");  // nobody answered from it
  route.outputInterface = 2;
  EXPECT_FALSE(helper::JudgeRouteRemoval(route, t, answered).allowed);
}

// What a journal may put back: someone's plain host route.
TEST(HelperPolicy, AJournalsRouteComesBackOnlyAsAPlainHostRouteOfSomeoneElse) {
  const Tables t = PcTables();
  helper::RouteRecord plain;
  plain.table = RT_TABLE_MAIN;
  plain.destination = os::inet_addr("10.0.0.5");
  plain.prefixLength = 32;
  plain.protocol = RTPROT_BOOT;
  plain.type = RTN_UNICAST;
  plain.outputInterface = 2;
  struct Case {
    const char* what;
    void (*change)(helper::RouteRecord&);
    bool allowed;
  };
  const Case cases[] = {
      {"on-link, proto boot", [](helper::RouteRecord&) {}, true},
      {"proto static", [](helper::RouteRecord& r) { r.protocol = RTPROT_STATIC; }, true},
      {"through a next hop on the link",
       [](helper::RouteRecord& r) { r.gateway = os::inet_addr("192.168.1.50"); }, true},
      {"blackhole", [](helper::RouteRecord& r) { r.type = RTN_BLACKHOLE; }, true},
      {"unreachable", [](helper::RouteRecord& r) { r.type = RTN_UNREACHABLE; }, true},
      {"prohibit", [](helper::RouteRecord& r) { r.type = RTN_PROHIBIT; }, true},
      {"local", [](helper::RouteRecord& r) { r.type = RTN_LOCAL; }, false},
      {"a routing daemon's", [](helper::RouteRecord& r) { r.protocol = 42; }, true},
      {"a redirect's", [](helper::RouteRecord& r) { r.protocol = RTPROT_REDIRECT; }, false},
      {"ours", [](helper::RouteRecord& r) { r.protocol = 78; }, false},
      {"the kernel's", [](helper::RouteRecord& r) { r.protocol = RTPROT_KERNEL; }, false},
      {"a loopback gateway", [](helper::RouteRecord& r) { r.gateway = os::inet_addr("127.0.0.1"); },
       false},
      {"to the router",
       [](helper::RouteRecord& r) { r.destination = os::inet_addr("192.168.1.1"); }, false},
      {"to a peer",
       [](helper::RouteRecord& r) {
         r.destination = os::inet_addr("10.9.0.2");
         r.outputInterface = 4;
       },
       false},
      {"a network",
       [](helper::RouteRecord& r) {
         r.prefixLength = 24;
         r.destination = os::inet_addr("10.0.0.0");
       },
       false},
      {"another table", [](helper::RouteRecord& r) { r.table = 100; }, false},
  };
  for (const Case& c : cases) {
    helper::RouteRecord route = plain;
    c.change(route);
    EXPECT_EQ(helper::JudgeRouteRestore(route, t).allowed, c.allowed) << c.what;
  }
}

TEST(HelperPolicy, AJournalsNeighbourPriorIsALearntUnicastEntry) {
  helper::NeighbourRecord prior;
  prior.linkAddress = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  prior.state = NUD_REACHABLE;
  EXPECT_TRUE(helper::JudgeNeighbourPrior(prior).allowed);
  prior.state = NUD_STALE;
  prior.flags = NTF_ROUTER;
  EXPECT_TRUE(helper::JudgeNeighbourPrior(prior).allowed);
  prior.flags = 0;
  for (std::uint16_t state : {NUD_PERMANENT, NUD_NOARP, NUD_INCOMPLETE, NUD_FAILED, 0xFFFF}) {
    prior.state = state;
    EXPECT_FALSE(helper::JudgeNeighbourPrior(prior).allowed) << state;
  }
  prior.state = NUD_REACHABLE;
  prior.linkAddress = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(helper::JudgeNeighbourPrior(prior).allowed);
  prior.linkAddress = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0, 0};
  EXPECT_FALSE(helper::JudgeNeighbourPrior(prior).allowed);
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

// What the helper agrees to do, judged on a hand-made picture of the PC's
// tables and ports and of the answers it heard.
#include <gtest/gtest.h>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

#include <functional>
#include <string>

#include "helper/policy.h"
#include "platform/net/inet.h"

namespace {

using helper::HeardAnswer;
using helper::LinkRecord;
using helper::Mac;
using helper::RouteRecord;
using helper::SessionDevice;
using helper::Tables;

// Two unicast MACs that differ only in their last byte; 0x0a has the multicast bit clear.
constexpr Mac kDeviceMac = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
constexpr Mac kOtherMac = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x60};

// Appends an address row, which the policy ties to a port through `dwIndex`.
void AddAddress(Tables& t, std::uint32_t ifIndex, const char* address, const char* mask) {
  os::MIB_IPADDRROW a{};
  a.dwAddr = os::inet_addr(address);
  a.dwMask = os::inet_addr(mask);
  a.dwIndex = ifIndex;
  t.addresses.push_back(a);
}

// An ordinary unicast route in the main table with boot protocol; callers override the fields a
// case needs.
RouteRecord Route(const char* destination, std::uint8_t prefix, std::uint32_t ifIndex) {
  RouteRecord r;
  r.table = RT_TABLE_MAIN;
  r.destination = os::inet_addr(destination);
  r.prefixLength = prefix;
  r.protocol = RTPROT_BOOT;
  r.type = RTN_UNICAST;
  r.outputInterface = ifIndex;
  return r;
}

// The PC at 192.168.1.20/24 on eth0 (2) with its default route through
// 192.168.1.1, 10.1.0.2/24 on interface 3, a point-to-point address 10.9.0.1
// with its peer 10.9.0.2 on interface 4, and a route to 10.50.0.0/16 over two
// hops, 10.0.0.1 and 10.0.0.2, on-link on eth0.
Tables PcTables() {
  // The picture the route and listen tests start from. Each case copies it and changes one thing.
  Tables t;
  AddAddress(t, 2, "192.168.1.20", "255.255.255.0");
  AddAddress(t, 3, "10.1.0.2", "255.255.255.0");
  AddAddress(t, 4, "10.9.0.1", "255.255.255.255");
  t.peers.push_back({4, os::inet_addr("10.9.0.2")});
  RouteRecord defaultRoute = Route("0.0.0.0", 0, 2);
  defaultRoute.gateway = os::inet_addr("192.168.1.1");
  // The single gateway is also given as a one-hop list, like the multipath route below.
  defaultRoute.gateways = {defaultRoute.gateway};
  t.routes.push_back(defaultRoute);
  RouteRecord multipath = Route("10.50.0.0", 16, 2);
  multipath.gateway = os::inet_addr("10.0.0.1");
  multipath.gateways = {os::inet_addr("10.0.0.1"), os::inet_addr("10.0.0.2")};
  t.routes.push_back(multipath);
  return t;
}

// The port record that matches `Device()`: index 2, named eth0, Ethernet, up, running, with
// carrier.
LinkRecord Eth0() {
  LinkRecord link;
  link.ifIndex = 2;
  link.type = ARPHRD_ETHER;
  link.flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  link.address = {0x02, 0, 0, 0, 0, 0x20};
  link.name = "eth0";
  return link;
}

SessionDevice Device(const char* address = "10.0.0.5") {
  // The session's device, held by port index, port name, MAC and IP address.
  return {2, "eth0", kDeviceMac, os::inet_addr(address)};
}

// What a device at 10.0.0.5 said on eth0, from its own MAC and address.
HeardAnswer Answer(HeardAnswer::Kind kind = HeardAnswer::Kind::FindReply,
                   const char* named = "10.0.0.5") {
  // A reply heard on port 2, from the device's MAC and address, that names the same MAC and the
  // `named` address.
  HeardAnswer a;
  a.id = 1;
  a.kind = kind;
  a.frame = {2, kDeviceMac, os::inet_addr("10.0.0.5")};
  a.namedAddress = os::inet_addr(named);
  a.namedMac = kDeviceMac;
  return a;
}

TEST(HelperPolicy, OnlyAFindReplyThatSpeaksForItsOwnDeviceOpensASession) {
  using Change = std::function<void(HeardAnswer&)>;
  const struct {
    const char* what;
    Change change;
    bool allowed;
  } cases[] = {
      {"the device's own reply", [](HeardAnswer&) {}, true},
      {"from another MAC", [](HeardAnswer& a) { a.frame.source = kOtherMac; }, false},
      {"naming another MAC", [](HeardAnswer& a) { a.namedMac = kOtherMac; }, false},
      {"naming no MAC",
       [](HeardAnswer& a) {
         // Both fields are cleared, so the only thing left to refuse is the empty MAC itself, not
         // a mismatch.
         a.namedMac = {};
         a.frame.source = {};
       },
       false},
      {"naming a multicast MAC",
       [](HeardAnswer& a) {
         // A multicast MAC that the frame also comes from, so only its multicast bit can cause the
         // refusal.
         a.namedMac = {0x01, 0x00, 0x5e, 0, 0, 1};
         a.frame.source = a.namedMac;
       },
       false},
      {"naming the broadcast MAC",
       [](HeardAnswer& a) {
         a.namedMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
         a.frame.source = a.namedMac;
       },
       false},
      {"from another IP address",
       [](HeardAnswer& a) { a.frame.address = os::inet_addr("10.0.0.6"); }, false},
      {"naming another IP address",
       [](HeardAnswer& a) { a.namedAddress = os::inet_addr("192.168.1.1"); }, false},
      {"an address change", [](HeardAnswer& a) { a.kind = HeardAnswer::Kind::AddressChanged; },
       false},
  };
  for (const auto& c : cases) {
    HeardAnswer answer = Answer();
    c.change(answer);
    const helper::Verdict v = helper::JudgeSessionAnswer(answer);
    EXPECT_EQ(v.allowed, c.allowed) << c.what;
    // A refusal always carries a reason; an acceptance carries none.
    EXPECT_EQ(v.why.empty(), c.allowed) << c.what;
  }
}

TEST(HelperPolicy, TheSessionRouteGoesOnlyWhereItStillMeansThatDevice) {
  // Builds a change that adds a /32 route on port 2. The cases show that a route clashes with the
  // session only when destination, metric, table and protocol all match.
  const auto admin = [](const char* destination, std::uint32_t metric, std::uint8_t protocol,
                        std::uint32_t table = RT_TABLE_MAIN) {
    RouteRecord r = Route(destination, 32, 2);
    r.priority = metric;
    r.protocol = protocol;
    r.table = table;
    return [r](Tables& t, LinkRecord&) { t.routes.push_back(r); };
  };
  using Change = std::function<void(Tables&, LinkRecord&)>;
  const Change none = [](Tables&, LinkRecord&) {};
  const struct {
    const char* what;
    const char* device;
    Change change;
    bool allowed;
  } cases[] = {
      {"a device in another subnet", "10.0.0.5", none, true},
      {"the port renamed", "10.0.0.5", [](Tables&, LinkRecord& l) { l.name = "eth1"; }, false},
      {"its index reused by a tunnel", "10.0.0.5",
       [](Tables&, LinkRecord& l) {
         // Port 2's index now belongs to a tunnel with no hardware address.
         l.name = "tun0";
         l.type = ARPHRD_NONE;
         l.address.clear();
       },
       false},
      {"its index reused by another Ethernet port", "10.0.0.5",
       [](Tables&, LinkRecord& l) { l.name = "veth9"; }, false},
      {"another port's record", "10.0.0.5", [](Tables&, LinkRecord& l) { l.ifIndex = 3; }, false},
      {"the port down", "10.0.0.5", [](Tables&, LinkRecord& l) { l.flags &= ~IFF_UP; }, false},
      {"the port without an address", "10.0.0.5",
       [](Tables& t, LinkRecord&) {
         // Removes every address of port 2.
         std::erase_if(t.addresses, [](auto& a) { return a.dwIndex == 2; });
       },
       false},
      {"the PC's own address", "10.1.0.2", none, false},
      {"another subnet's broadcast address", "10.1.0.255", none, false},
      {"another subnet's network address", "10.1.0.0", none, false},
      {"a route's gateway", "10.0.0.1", none, false},
      {"a multipath route's second hop", "10.0.0.2", none, false},
      {"the router", "192.168.1.1", none, false},
      {"a point-to-point peer", "10.9.0.2", none, false},
      {"on the port's own subnet", "192.168.1.77", none, false},
      {"loopback", "127.0.0.1", none, false},
      {"multicast", "224.0.0.251", none, false},
      {"the broadcast address", "255.255.255.255", none, false},
      {"unspecified", "0.1.2.3", none, false},
      {"an administrator's route with the session's key", "10.0.0.5",
       admin("10.0.0.5", 0, RTPROT_STATIC), false},
      {"another session's route with its key", "10.0.0.5",
       admin("10.0.0.5", 0, os::helper_protocol::kRouteProtocol), false},
      {"a route to the device at another metric", "10.0.0.5", admin("10.0.0.5", 100, RTPROT_STATIC),
       true},
      {"a route to the device in another table", "10.0.0.5",
       admin("10.0.0.5", 0, RTPROT_STATIC, 100), true},
      {"a route to another address", "10.0.0.5", admin("10.0.0.6", 0, RTPROT_STATIC), true},
      {"a route to the device's network", "10.0.0.5",
       [](Tables& t, LinkRecord&) { t.routes.push_back(Route("10.0.0.0", 24, 2)); }, true},
  };
  for (const auto& c : cases) {
    Tables t = PcTables();
    LinkRecord link = Eth0();
    c.change(t, link);
    // The last argument is the metric the session asks for; these cases all ask for 0.
    const helper::Verdict v = helper::JudgeSessionRoute(Device(c.device), link, t, 0);
    EXPECT_EQ(v.allowed, c.allowed) << c.what;
    EXPECT_EQ(v.why.empty(), c.allowed) << c.what;
  }
}

TEST(HelperPolicy, AnAdministratorsRouteWithTheSessionsKeyIsNamedAndLeftAlone) {
  Tables t = PcTables();
  // The clashing route is on another port and has a gateway, yet it still clashes, so neither of
  // those takes part in the match.
  RouteRecord own = Route("10.0.0.5", 32, 3);
  own.protocol = RTPROT_STATIC;
  own.gateway = os::inet_addr("10.1.0.1");
  t.routes.push_back(own);
  const std::string why = helper::JudgeSessionRoute(Device(), Eth0(), t, 0).why;
  // The refusal names the administrator's route and says how to clear the way.
  EXPECT_NE(why.find(own.Describe()), std::string::npos) << why;
  EXPECT_NE(why.find("remove that route or give it a higher metric"), std::string::npos) << why;

  // The same key made by another Tivesta session is another session's.
  t.routes.back().protocol = os::helper_protocol::kRouteProtocol;
  // The protocol alone tells another session's route from an administrator's.
  EXPECT_EQ(helper::JudgeSessionRoute(Device(), Eth0(), t, 0).why,
            "Another Tivesta session routes to 10.0.0.5 already; it stays until that session "
            "ends.");
  // The key includes the metric the session asks for.
  EXPECT_TRUE(helper::JudgeSessionRoute(Device(), Eth0(), t, 1).allowed);
}

TEST(HelperPolicy, ASessionFollowsOnlyItsOwnDevicesAddressChange) {
  using Change = std::function<void(HeardAnswer&)>;
  const struct {
    const char* what;
    Change change;
    bool allowed;
  } cases[] = {
      {"sent from its current address", [](HeardAnswer&) {}, true},
      {"sent from the address it announces",
       [](HeardAnswer& a) { a.frame.address = os::inet_addr("10.0.0.9"); }, true},
      {"sent from a third address",
       [](HeardAnswer& a) { a.frame.address = os::inet_addr("10.0.0.7"); }, false},
      {"from another MAC", [](HeardAnswer& a) { a.frame.source = kOtherMac; }, false},
      {"naming another MAC", [](HeardAnswer& a) { a.namedMac = kOtherMac; }, false},
      {"from and naming another MAC",
       [](HeardAnswer& a) {
         a.namedMac = kOtherMac;
         a.frame.source = kOtherMac;
       },
       false},
      {"heard on another port", [](HeardAnswer& a) { a.frame.ifIndex = 3; }, false},
      {"a find reply", [](HeardAnswer& a) { a.kind = HeardAnswer::Kind::FindReply; }, false},
  };
  for (const auto& c : cases) {
    HeardAnswer answer = Answer(HeardAnswer::Kind::AddressChanged, "10.0.0.9");
    c.change(answer);
    // Judged against the same device, on port 2 at 10.0.0.5.
    const helper::Verdict v = helper::JudgeFollow(Device(), answer);
    EXPECT_EQ(v.allowed, c.allowed) << c.what;
    EXPECT_EQ(v.why.empty(), c.allowed) << c.what;
  }
}

TEST(HelperPolicy, ListeningIsForTheDevicesPortOnAnEthernetPortsOwnAddress) {
  // The row fields are port index, address, subnet broadcast and port number.
  const Tables t = PcTables();
  const auto a = os::inet_addr;
  LinkRecord loopback;
  loopback.ifIndex = 1;
  loopback.type = ARPHRD_LOOPBACK;
  loopback.flags = IFF_UP | IFF_LOOPBACK;
  loopback.address = {0, 0, 0, 0, 0, 0};
  loopback.name = "lo";
  LinkRecord tunnel = Eth0();
  tunnel.ifIndex = 4;
  tunnel.type = ARPHRD_NONE;
  tunnel.address.clear();
  tunnel.name = "tun0";
  LinkRecord eth3 = Eth0();
  eth3.ifIndex = 3;
  eth3.name = "eth3";
  // The loopback address row is added so that loopback is refused for being loopback, not for
  // having no address.
  std::vector<os::MIB_IPADDRROW> addresses = t.addresses;
  os::MIB_IPADDRROW lo{};
  lo.dwAddr = a("127.0.0.1");
  lo.dwMask = a("255.0.0.0");
  lo.dwIndex = 1;
  addresses.push_back(lo);
  const struct {
    const char* what;
    os::helper_protocol::ListenRow row;
    LinkRecord link;
    bool allowed;
  } cases[] = {
      {"the devices' port on eth0", {2, a("192.168.1.20"), a("192.168.1.255"), 7778}, Eth0(), true},
      {"another Ethernet port", {3, a("10.1.0.2"), a("10.1.0.255"), 7778}, eth3, true},
      {"loopback", {1, a("127.0.0.1"), a("127.255.255.255"), 7778}, loopback, false},
      {"a tunnel", {4, a("10.9.0.1"), a("10.9.0.1"), 7778}, tunnel, false},
      {"another port number", {2, a("192.168.1.20"), a("192.168.1.255"), 7779}, Eth0(), false},
      {"another interface's record", {3, a("10.1.0.2"), a("10.1.0.255"), 7778}, Eth0(), false},
      {"another interface's address", {2, a("10.1.0.2"), a("10.1.0.255"), 7778}, Eth0(), false},
      {"not the PC's address", {2, a("192.168.1.21"), a("192.168.1.255"), 7778}, Eth0(), false},
      {"not its broadcast", {2, a("192.168.1.20"), a("192.168.255.255"), 7778}, Eth0(), false},
      {"a unicast address as broadcast",
       {2, a("192.168.1.20"), a("10.0.0.5"), 7778},
       Eth0(),
       false},
  };
  for (const auto& c : cases) {
    // The row must agree with both the address table and the link record.
    const helper::Verdict v = helper::JudgeListen(c.row, addresses, c.link);
    EXPECT_EQ(v.allowed, c.allowed) << c.what;
    EXPECT_EQ(v.why.empty(), c.allowed) << c.what;
  }
}

TEST(HelperPolicy, ALinkLocalAddressOnlyOnAnUnaddressedWiredPortOfItsOwn) {
  Tables t = PcTables();
  LinkRecord eth1 = Eth0();
  // Port 5 has no address in `PcTables`, so it starts out unaddressed.
  eth1.ifIndex = 5;
  eth1.name = "eth1";
  using Change = std::function<void(LinkRecord&, Tables&)>;
  const struct {
    const char* what;
    Change change;
    bool allowed;
  } cases[] = {
      {"a hardware port", [](LinkRecord&, Tables&) {}, true},
      {"one end of a veth pair", [](LinkRecord& l, Tables&) { l.kind = "veth"; }, true},
      {"a bridge's member", [](LinkRecord& l, Tables&) { l.enslaved = true; }, false},
      {"a veth in a bridge",
       [](LinkRecord& l, Tables&) {
         l.kind = "veth";
         l.enslaved = true;
       },
       false},
      {"a bridge", [](LinkRecord& l, Tables&) { l.kind = "bridge"; }, false},
      {"a VLAN", [](LinkRecord& l, Tables&) { l.kind = "vlan"; }, false},
      {"a macvlan", [](LinkRecord& l, Tables&) { l.kind = "macvlan"; }, false},
      {"a bond", [](LinkRecord& l, Tables&) { l.kind = "bond"; }, false},
      {"loopback",
       [](LinkRecord& l, Tables&) {
         l.type = ARPHRD_LOOPBACK;
         l.flags |= IFF_LOOPBACK;
       },
       false},
      {"a tunnel",
       [](LinkRecord& l, Tables&) {
         l.type = ARPHRD_NONE;
         l.address.clear();
       },
       false},
      {"down", [](LinkRecord& l, Tables&) { l.flags &= ~(IFF_UP | IFF_RUNNING); }, false},
      {"no carrier", [](LinkRecord& l, Tables&) { l.flags &= ~(IFF_LOWER_UP | IFF_RUNNING); },
       false},
      {"addressed already",
       [](LinkRecord&, Tables& t) { AddAddress(t, 5, "172.16.0.9", "255.255.0.0"); }, false},
  };
  for (const auto& c : cases) {
    LinkRecord link = eth1;
    Tables tables = t;
    c.change(link, tables);
    // Each case gets fresh copies of the link and the tables.
    const helper::Verdict v = helper::JudgeLinkLocalPort(link, tables);
    EXPECT_EQ(v.allowed, c.allowed) << c.what;
    EXPECT_EQ(v.why.empty(), c.allowed) << c.what;
  }
}

TEST(HelperPolicy, OnlyTivestasKindOfLinkLocalAddressIsOurs) {
  const struct {
    const char* address;
    std::uint8_t prefix;
    bool allowed;
  } cases[] = {
      {"169.254.1.0", 16, true},    {"169.254.254.255", 16, true}, {"169.254.77.8", 16, true},
      {"169.254.0.255", 16, false}, {"169.254.255.0", 16, false},  {"169.254.77.8", 24, false},
      {"169.254.77.8", 32, false},  {"169.253.77.8", 16, false},   {"10.0.0.5", 16, false},
      {"192.168.1.20", 24, false},
  };
  for (const auto& c : cases) {
    helper::AddressRecord a;
    a.ifIndex = 5;
    a.address = os::inet_addr(c.address);
    // The port index plays no part; only the address and the prefix vary.
    a.prefixLength = c.prefix;
    EXPECT_EQ(helper::JudgeLinkLocalAddress(a).allowed, c.allowed)
        << c.address << "/" << int{c.prefix};
  }
}

}  // namespace

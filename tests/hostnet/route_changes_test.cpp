/*
 * Checks the route-changing calls. IpRoute's argument checks, the forwarding row it sets and its
 * retry attempts are covered, along with the text IpRouteDiagnostic lays out for a row.
 * DoDeleteIpForwardEntry is checked removing routes by destination, and DoGetNextHop choosing a
 * next hop. FindInterfaceByAddress is checked searching an address table. The fixture gives the
 * fake host two interfaces with one address each. AttemptedProtocols lists the protocol of each
 * row passed to SetIpForwardEntry, in call order.
 */
#include "hostnet/route_changes.h"

#include <gmock/gmock.h>

#include "tests/hostnet/fake_host.h"

namespace {

using ::testing::ElementsAre;

class RouteChanges : public FakeHostTest {
 protected:
  RouteChanges() {
    host.AddInterface(2, "eth0", {1, 2, 3, 4, 5, 6});
    host.AddInterface(3, "eth1", {1, 2, 3, 4, 5, 7});
    host.AddAddress(2, "192.168.1.10", "255.255.255.0");
    host.AddAddress(3, "10.0.0.2", "255.0.0.0");
  }
  std::vector<os::DWORD> AttemptedProtocols() {
    std::vector<os::DWORD> protocols;
    for (const auto& row : host.SetRouteAttempts()) protocols.push_back(row.dwForwardProto);
    return protocols;
  }
};

TEST_F(RouteChanges, IpRouteRefusesBadArgumentsWithTheirMessage) {
  struct Case {
    const char* dest;
    const char* mask;
    const char* gateway;
    const char* iface;
    const char* message;
  };
  const Case cases[] = {
      {"nowhere", "255.255.255.255", "192.168.1.1", "192.168.1.10",
       "IpRoute: Bad Destination nowhere"},
      {"255.255.255.255", "255.255.255.255", "192.168.1.1", "192.168.1.10",
       "IpRoute: Bad Destination 255.255.255.255"},
      {"10.0.0.5", "255.255.255.x", "192.168.1.1", "192.168.1.10",
       "IpRoute: Bad Mask 255.255.255.x\n"},
      {"10.0.0.5", "255.255.255.255", "255.255.255.255", "192.168.1.10",
       "IpRoute: Bad Gateway 255.255.255.255\n"},
      {"192.168.1.10", "255.255.255.0", "192.168.1.1", "192.168.1.10",
       "IpRoute: Invalid Mask 255.255.255.0\n"},
      {"10.0.0.5", "255.255.255.255", "192.168.1.1", "eth0", "IpRoute: Bad Interface eth0\n"},
      {"10.0.0.5", "255.255.255.255", "192.168.1.1", "192.168.7.7",
       "IpRoute: Bad Argument 192.168.7.7\n"},
      {"10.0.0.5", "255.255.255.255", "192.168.1.1", "10.0.0.2",
       "IpRoute: Gateway 192.168.1.1 and Interface 10.0.0.2 are not in the same subnet.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    boxes.Clear();
    EXPECT_EQ(IpRoute(c.dest, c.mask, c.gateway, c.iface, 1), 0);
    EXPECT_THAT(Messages(), ElementsAre(c.message));
    // Each refusal appears as a warning box with only an OK button.
    EXPECT_EQ(boxes.Shown()[0].type, os::MB_OK | os::MB_ICONWARNING);
  }
  // No refused call reached the host: there is no SetIpForwardEntry attempt and no route.
  EXPECT_TRUE(host.SetRouteAttempts().empty());
  EXPECT_TRUE(host.Routes().empty());

  // A missing argument is refused without a message.
  boxes.Clear();
  EXPECT_EQ(IpRoute("10.0.0.5", nullptr, "192.168.1.1", "192.168.1.10", 1), 0);
  EXPECT_TRUE(Messages().empty());

  // A failing address-table read stops IpRoute before any route is set. Its message shows error 87
  // in hex as 0x57.
  host.FailNext(os::IpHelperCall::GetIpAddrTable, os::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(IpRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", "192.168.1.10", 1), 0);
  EXPECT_THAT(Messages(), ElementsAre("GetIpAddrTable returned 0x57\n"));
}

TEST_F(RouteChanges, IpRouteSetsTheHostRouteAsDesigned) {
  EXPECT_EQ(IpRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", "192.168.1.10", 1), 1);
  EXPECT_TRUE(Messages().empty());
  ASSERT_EQ(host.SetRouteAttempts().size(), 1u);
  const os::MIB_IPFORWARDROW row = host.SetRouteAttempts()[0];
  EXPECT_EQ(Dotted(row.dwForwardDest), "10.0.0.5");
  EXPECT_EQ(row.dwForwardMask, 0xFFFFFFFFu);
  EXPECT_EQ(Dotted(row.dwForwardNextHop), "192.168.1.1");
  EXPECT_EQ(row.dwForwardIfIndex, 2u);
  // The row is a direct, static /32 route with age 0xFFFFFFFF. Metric1 comes from IpRoute's last
  // argument and metric5 is left at 0xFFFFFFFF.
  EXPECT_EQ(row.dwForwardType, os::MIB_IPROUTE_TYPE_DIRECT);
  EXPECT_EQ(row.dwForwardProto, os::MIB_IPPROTO_NT_STATIC);
  EXPECT_EQ(row.dwForwardAge, 0xFFFFFFFFu);
  EXPECT_EQ(row.dwForwardMetric1, 1u);
  EXPECT_EQ(row.dwForwardMetric5, 0xFFFFFFFFu);
  ASSERT_EQ(host.Routes().size(), 1u);
}

TEST_F(RouteChanges, IpRouteTriesThreeTimesAndSpeaksOnceWhenEveryAttemptFailed) {
  struct Case {
    int failures;
    int result;
    std::vector<os::DWORD> protocols;
  };
  // The first attempt uses protocol 10006 and each retry uses 2. One failure means two attempts
  // and two failures mean three. Three failures use up all three attempts, return 0 and show the
  // system text once.
  const Case cases[] = {
      {1, 1, {10006, 2}},
      {2, 1, {10006, 2, 2}},
      {3, 0, {10006, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    // Each case gets its own host with only eth0, so attempts and routes from earlier cases do not
    // carry over.
    os::FakeIpHelper fresh;
    fresh.AddInterface(2, "eth0", {});
    fresh.AddAddress(2, "192.168.1.10", "255.255.255.0");
    os::ScopedIpHelperBackend use(fresh);
    boxes.Clear();
    // The third argument sets how many calls in a row fail.
    fresh.FailNext(os::IpHelperCall::SetIpForwardEntry, os::ERROR_ACCESS_DENIED, c.failures);
    EXPECT_EQ(IpRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", "192.168.1.10", 1), c.result);
    EXPECT_EQ(Messages(),
              std::vector<std::string>(c.result == 0 ? 1 : 0,
                                       os::FormatSystemMessage(os::ERROR_ACCESS_DENIED)));
    std::vector<os::DWORD> protocols;
    for (const auto& row : fresh.SetRouteAttempts()) protocols.push_back(row.dwForwardProto);
    EXPECT_EQ(protocols, c.protocols);
  }
}

TEST_F(RouteChanges, AFailedAttemptShowsTheSystemTextWithTheKernelsDetail) {
  // All three attempts fail, and the detail set for this error is appended in parentheses to the
  // system message text.
  host.FailNext(os::IpHelperCall::SetIpForwardEntry, os::ERROR_NETWORK_UNREACHABLE, 3);
  os::SetLastErrorDetail(os::ERROR_NETWORK_UNREACHABLE, "Nexthop has invalid gateway");
  EXPECT_EQ(IpRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", "192.168.1.10", 1), 0);
  EXPECT_THAT(Messages(),
              ElementsAre("The network is unreachable. (Nexthop has invalid gateway)\r\n"));
  // The detail is cleared so it cannot appear in later tests' messages.
  os::ClearLastErrorDetail();
}

TEST(IpRouteDiagnostic, LaysOutTheRowAsTheFirstAttemptsFormat) {
  os::MIB_IPFORWARDROW row{};
  row.dwForwardDest = os::inet_addr("10.0.0.5");
  row.dwForwardMask = 0xFFFFFFFFu;
  row.dwForwardNextHop = os::inet_addr("192.168.1.1");
  row.dwForwardIfIndex = 2;
  row.dwForwardType = 3;
  row.dwForwardProto = 10006;
  row.dwForwardAge = 0xFFFFFFFFu;
  row.dwForwardMetric1 = 1;
  // An age of 0xFFFFFFFF prints as -1, and fields left unset print as 0. The error text follows
  // "Error :" on the last line.
  EXPECT_EQ(IpRouteDiagnostic(row, 1, "Access is denied.\r\n"),
            "dwForwardDest     : 10.0.0.5\n \t\t\t      dwForwardMask     : 255.255.255.255\n"
            " \t\t\t\t  dwForwardPolicy   : 0\n \t\t\t\t  dwForwardNextHop  : 192.168.1.1\n"
            " \t\t\t\t  dwForwardIfIndex  : 2\n \t\t\t\t  dwForwardType     : 3\n"
            " \t\t\t\t  dwForwardProto    : 10006\n \t\t\t\t  dwForwardAge      : -1\n"
            " \t\t\t\t  dwForwardNextHopAS: 0\n \t\t\t\t  dwForwardMetric1: 1\n "
            "Error :Access is denied.\r\n");
  // The attempt number changes the indentation: attempt 1 puts three tabs before the mask line,
  // attempt 3 puts six.
  EXPECT_EQ(IpRouteDiagnostic(row, 3, "x").substr(0, 48),
            "dwForwardDest     : 10.0.0.5\n \t\t\t\t\t\t  dwForwardM");
}

TEST_F(RouteChanges, DeleteRemovesEveryRouteToTheDestination) {
  host.AddRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", 2, 1);
  host.AddRoute("10.0.0.5", "255.255.255.0", "0.0.0.0", 3, 7);
  host.AddRoute("10.0.0.6", "255.255.255.255", "192.168.1.1", 2, 1);
  EXPECT_EQ(DoDeleteIpForwardEntry("10.0.0.5"), 1);
  ASSERT_EQ(host.Routes().size(), 1u);
  EXPECT_EQ(Dotted(host.Routes()[0].dwForwardDest), "10.0.0.6");
  // Nothing left to delete.
  EXPECT_EQ(DoDeleteIpForwardEntry("10.0.0.5"), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(RouteChanges, DeleteResultsForTextsTablesAndFailures) {
  host.AddRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", 2, 1);
  host.AddRoute("10.0.0.5", "255.255.255.255", "192.168.1.2", 2, 2);

  // Text that is not an address returns 1 without reading the route table. An unreadable route
  // table also returns 1, and neither case shows a message.
  EXPECT_EQ(DoDeleteIpForwardEntry("not an address"), 1);
  EXPECT_EQ(host.CallCount(os::IpHelperCall::GetIpForwardTable), 0);

  host.FailNext(os::IpHelperCall::GetIpForwardTable, os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(DoDeleteIpForwardEntry("10.0.0.5"), 1);

  // The first deletion fails: the result is 0 and the second route stays.
  host.FailNext(os::IpHelperCall::DeleteIpForwardEntry, os::ERROR_ACCESS_DENIED);
  // Deletion stops at the first failing call: only one delete was made and both routes remain.
  EXPECT_EQ(DoDeleteIpForwardEntry("10.0.0.5"), 0);
  EXPECT_EQ(host.Routes().size(), 2u);
  EXPECT_EQ(host.CallCount(os::IpHelperCall::DeleteIpForwardEntry), 1);

  // A host with no routes at all has nothing to delete, so the result is 0.
  os::FakeIpHelper empty;
  os::ScopedIpHelperBackend use(empty);
  EXPECT_EQ(DoDeleteIpForwardEntry("10.0.0.5"), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(RouteChanges, NextHopIsTheProductOrTheSubnetsFirstFreeHostAddress) {
  struct Case {
    const char* adapter;
    const char* mask;
    const char* product;
    const char* nextHop;
  };
  const Case cases[] = {
      {"192.168.1.10", "255.255.255.0", "10.0.0.5", "192.168.1.1"},
      {"192.168.1.1", "255.255.255.0", "10.0.0.5", "192.168.1.2"},
      {"192.168.1.10", "255.255.255.0", "192.168.1.77", "192.168.1.77"},
      {"192.168.1.10", "255.255.255.255", "10.0.0.5", "192.168.1.11"},
      {"172.16.5.4", "255.240.0.0", "10.0.0.5", "172.16.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adapter + std::string(" ") + c.product);
    // Product 0 is rewritten for each case, so ProductCount stays at 1.
    AddProduct(0, c.product, 0);
    EXPECT_STREQ(DoGetNextHop(c.adapter, c.mask), c.nextHop);
  }
}

TEST(FindInterfaceByAddress, FindsTheFirstRowWithTheAddress) {
  alignas(os::MIB_IPADDRTABLE) unsigned char
      bytes[sizeof(os::MIB_IPADDRTABLE) + sizeof(os::MIB_IPADDRROW)] = {};
  auto* table = reinterpret_cast<os::MIB_IPADDRTABLE*>(bytes);
  table->dwNumEntries = 2;
  table->table[0] = {os::inet_addr("192.168.1.10"), 2, os::inet_addr("255.255.255.0"), 0, 0, 0, 0};
  table->table[1] = {os::inet_addr("192.168.1.10"), 5, os::inet_addr("255.0.0.0"), 0, 0, 0, 0};
  os::DWORD index = 0, mask = 0;
  EXPECT_EQ(FindInterfaceByAddress(table, "192.168.1.10", &index, &mask), 1);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(Dotted(mask), "255.255.255.0");
  EXPECT_EQ(FindInterfaceByAddress(table, "192.168.1.11", &index, &mask), 0);
  EXPECT_EQ(FindInterfaceByAddress(table, "eth0", &index, &mask), 0);
  EXPECT_EQ(FindInterfaceByAddress(nullptr, "192.168.1.10", &index, &mask), 0);
}

}  // namespace

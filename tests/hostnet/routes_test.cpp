/*
 * Checks ShowIpForwardTable. It fills a list view with one row per route (destination, mask,
 * gateway, interface, metric) in destination order and names each route's interface. When asked,
 * it also captures into SavedRoute the route to product 0 through that product's adapter. A failed
 * or empty read leaves the list's old rows in place. InterfaceIndexToIp and the sized read
 * ReadIpForwardTable are checked on their own.
 */
#include "hostnet/routes.h"

#include <gmock/gmock.h>

#include "platform/ui/memory_list_view.h"
#include "tests/hostnet/fake_host.h"

namespace {

using ::testing::ElementsAre;
using Row = std::vector<std::string>;

class RouteListing : public FakeHostTest {
 protected:
  RouteListing() {
    host.AddInterface(2, "eth0", {1, 2, 3, 4, 5, 6});
    host.AddInterface(3, "eth1", {1, 2, 3, 4, 5, 7});
    host.AddAddress(2, "192.168.1.10", "255.255.255.0");
    host.AddAddress(3, "10.1.0.2", "255.255.0.0");
  }
  // Fills the list with rows reading "old" so a test can see whether a listing replaced them.
  void PrefillList(int rows) {
    for (int i = 0; i < rows; ++i) list.InsertItem(i, "old");
  }
  os::MemoryListView list;
};

TEST_F(RouteListing, ListsEveryRouteSortedReplacingTheOldRows) {
  host.AddRoute("192.168.1.0", "255.255.255.0", "0.0.0.0", 2, 100);
  host.AddRoute("0.0.0.0", "0.0.0.0", "192.168.1.1", 2, 4294967295u);
  host.AddRoute("10.1.0.0", "255.255.0.0", "0.0.0.0", 3, 0);
  PrefillList(5);

  // The five prefilled rows are replaced, not appended to.
  EXPECT_EQ(ShowIpForwardTable(list, false), 1);

  // The interface column shows the interface's IPv4 address, and metric 4294967295 prints as -1.
  EXPECT_THAT(list.Rows(),
              ElementsAre(Row{"0.0.0.0", "0.0.0.0", "192.168.1.1", "192.168.1.10", "-1"},
                          Row{"10.1.0.0", "255.255.0.0", "0.0.0.0", "10.1.0.2", "0"},
                          Row{"192.168.1.0", "255.255.255.0", "0.0.0.0", "192.168.1.10", "100"}));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(RouteListing, FailuresKeepTheListAsItWas) {
  struct Case {
    const char* name;
    os::IpHelperCall call;
    os::DWORD code;
    int result;
    std::vector<std::string> messages;
  };
  // An empty route table returns 0 with a message. An unreadable route table returns 1 silently.
  // An unreadable address table returns 1 and shows its code 50 as 0x32. In all three cases the
  // old row stays.
  const Case cases[] = {
      {"empty route table",
       os::IpHelperCall::GetIpForwardTable,
       os::ERROR_NO_DATA,
       0,
       {"No entries exist in route table.\n"}},
      {"route table unreadable",
       os::IpHelperCall::GetIpForwardTable,
       os::ERROR_ACCESS_DENIED,
       1,
       {}},
      {"address table unreadable",
       os::IpHelperCall::GetIpAddrTable,
       os::ERROR_NOT_SUPPORTED,
       1,
       {"GetIpAddrTable returned 0x32\n"}},
  };
  // One route is present, so only the injected failure decides each outcome.
  host.AddRoute("192.168.1.0", "255.255.255.0", "0.0.0.0", 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.Clear();
    os::MemoryListView old;
    old.InsertItem(0, "kept");
    host.FailNext(c.call, c.code);
    EXPECT_EQ(ShowIpForwardTable(old, false), c.result);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_THAT(old.Rows(), ElementsAre(Row{"kept"}));
  }
}

TEST_F(RouteListing, AnEmptyHostTableGivesTheNoEntriesMessage) {
  PrefillList(1);
  EXPECT_EQ(ShowIpForwardTable(list, false), 0);
  EXPECT_THAT(Messages(), ElementsAre("No entries exist in route table.\n"));
  // The prefilled row stays when the host has no routes.
  EXPECT_EQ(list.GetItemCount(), 1);
}

TEST_F(RouteListing, EveryKindOfRouteIsListedAndNamedAndTheCaptureGoesOnPastIt) {
  SetAdapter(0, "192.168.1.10", "255.255.255.0", 2);
  AddProduct(0, "10.0.0.5", 0);
  host.AddInterface(4, "wg0", {});  // a tunnel without an IPv4 address
  // Builds a /32 row of the invalid type whose dwForwardPolicy carries the kind of discarding
  // route.
  const auto discarding = [](const char* dest, os::DWORD kind) {
    os::MIB_IPFORWARDROW row{};
    row.dwForwardDest = os::inet_addr(dest);
    row.dwForwardMask = 0xFFFFFFFFu;
    row.dwForwardType = os::MIB_IPROUTE_TYPE_INVALID;
    row.dwForwardPolicy = kind;
    return row;
  };
  host.AddRouteRow(discarding("10.0.0.1", os::ROUTE_KIND_BLACKHOLE));
  host.AddRouteRow(discarding("10.0.0.2", os::ROUTE_KIND_UNREACHABLE));
  host.AddRouteRow(discarding("10.0.0.3", os::ROUTE_KIND_PROHIBIT));
  host.AddRoute("10.0.0.4", "255.255.255.255", "0.0.0.0", 4);
  host.AddRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", 2, 7);  // sorts after them all
  host.AddRoute("10.0.0.6", "255.255.255.255", "0.0.0.0", 31);        // an interface that went away
  EXPECT_EQ(ShowIpForwardTable(list, true), 1);
  EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
  std::vector<std::string> interfaces;
  for (const auto& row : list.Rows()) interfaces.push_back(row[3]);
  // Discarding routes are named by their kind. An interface without an IPv4 address shows its name
  // plus "(no IPv4)", and an unknown index shows "interface" and the number. None of these rows
  // stops the listing or the capture of 10.0.0.5.
  EXPECT_THAT(interfaces, ElementsAre("blackhole", "unreachable", "prohibit", "wg0 (no IPv4)",
                                      "192.168.1.10", "interface 31"));
  EXPECT_STREQ(SavedRoute.Destination, "10.0.0.5");
  EXPECT_STREQ(SavedRoute.Gateway, "192.168.1.1");
}

// A listing of a large table asks the host about each interface once, not once per route.
TEST_F(RouteListing, RoutesThroughOneInterfaceShareItsName) {
  host.AddInterface(4, "wg0", {});
  for (const char* dest : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    host.AddRoute(dest, "255.255.255.255", "0.0.0.0", 4);
  }
  host.AddRoute("10.0.0.4", "255.255.255.255", "0.0.0.0", 2);
  const int before = host.CallCount(os::IpHelperCall::GetIfEntry);
  EXPECT_EQ(ShowIpForwardTable(list, false), 1);
  // The single call serves all three wg0 routes; eth0 is shown by its address without adding a
  // call.
  EXPECT_EQ(host.CallCount(os::IpHelperCall::GetIfEntry) - before, 1);
  std::vector<std::string> interfaces;
  for (const auto& row : list.Rows()) interfaces.push_back(row[3]);
  EXPECT_THAT(interfaces,
              ElementsAre("wg0 (no IPv4)", "wg0 (no IPv4)", "wg0 (no IPv4)", "192.168.1.10"));
}

TEST_F(RouteListing, CaptureTakesTheLastRouteToTheProductThroughItsAdapter) {
  SetAdapter(0, "192.168.1.10", "255.255.255.0", 2);
  SetAdapter(1, "10.1.0.2", "255.255.0.0", 3);
  AddProduct(0, "10.0.0.5", 0);
  host.AddRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", 2, 5);
  host.AddRoute("10.0.0.5", "255.255.255.255", "10.1.0.1", 3, 1);  // another adapter: not taken
  host.AddRoute("10.0.0.5", "255.255.255.255", "192.168.1.2", 2, 9);
  host.AddRoute("10.0.0.0", "255.0.0.0", "192.168.1.1", 2, 1);  // another destination

  // Without the capture flag nothing is touched.
  std::strcpy(SavedRoute.Destination, "untouched");
  ShowIpForwardTable(list, false);
  EXPECT_STREQ(SavedRoute.Destination, "untouched");

  ShowIpForwardTable(list, true);
  EXPECT_STREQ(SavedRoute.Destination, "10.0.0.5");
  EXPECT_STREQ(SavedRoute.Mask, "255.255.255.255");
  EXPECT_STREQ(SavedRoute.Gateway, "192.168.1.2");
  EXPECT_STREQ(SavedRoute.InterfaceIp, "192.168.1.10");

  // A listing without a matching route keeps what the last capture took.
  AddProduct(0, "10.0.0.77", 0);
  ShowIpForwardTable(list, true);
  EXPECT_STREQ(SavedRoute.Gateway, "192.168.1.2");
}

TEST_F(RouteListing, CaptureComparesTheInterfacesFirstAddressOnly) {
  host.AddAddress(2, "192.168.1.11", "255.255.255.0");  // second address of interface 2
  SetAdapter(0, "192.168.1.11", "255.255.255.0", 2);
  AddProduct(0, "10.0.0.5", 0);
  host.AddRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", 2, 1);
  ShowIpForwardTable(list, true);
  EXPECT_STREQ(SavedRoute.Destination, "");
  EXPECT_EQ(list.GetItemText(0, 3), "192.168.1.10");
}

// A null table or a null output returns 0, and a null table leaves the text untouched. A found
// index writes the first matching row's address. An unknown index returns 0 and empties the text.
TEST(InterfaceIndexToIp, AnswersForPresentMissingAndAbsentInputs) {
  alignas(os::MIB_IPADDRTABLE) unsigned char
      bytes[sizeof(os::MIB_IPADDRTABLE) + sizeof(os::MIB_IPADDRROW)] = {};
  auto* table = reinterpret_cast<os::MIB_IPADDRTABLE*>(bytes);
  table->dwNumEntries = 2;
  table->table[0] = {os::inet_addr("192.168.1.10"), 2, 0, 0, 0, 0, 0};
  table->table[1] = {os::inet_addr("192.168.1.11"), 2, 0, 0, 0, 0, 0};
  char text[32] = "unchanged";
  EXPECT_EQ(InterfaceIndexToIp(nullptr, 2, text), 0);
  EXPECT_STREQ(text, "unchanged");
  EXPECT_EQ(InterfaceIndexToIp(table, 2, nullptr), 0);
  EXPECT_EQ(InterfaceIndexToIp(table, 2, text), 1);
  EXPECT_STREQ(text, "192.168.1.10");
  EXPECT_EQ(InterfaceIndexToIp(table, 9, text), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(RouteListing, SizedReadRetriesOnceAndReturnsTheSecondCallsError) {
  host.AddRoute("10.0.0.0", "255.0.0.0", "0.0.0.0", 2);
  host.GrowAfterSizing(os::IpHelperCall::GetIpForwardTable, 3);
  TableSlot<os::MIB_IPFORWARDTABLE> slot;
  // The fake adds three rows after the sizing call, so the retry is still too small. Its
  // ERROR_INSUFFICIENT_BUFFER is returned after exactly two calls.
  EXPECT_EQ(ReadIpForwardTable(slot, os::TRUE), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(host.CallCount(os::IpHelperCall::GetIpForwardTable), 2);
  EXPECT_EQ(ReadIpForwardTable(slot, os::TRUE), os::NO_ERROR);
  // The next read is sized for all four rows: the one route plus the three added.
  EXPECT_EQ(slot->dwNumEntries, 4u);
}

}  // namespace

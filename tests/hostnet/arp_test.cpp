/*
 * Checks the ARP entry calls DoSetIpNetEntry, DoDeleteIpNetEntry and DoDeleteDynamicIpNetEntry,
 * and DoGetBestRoute, against a fake host. All of them return 0 on failure. Bad arguments and an
 * unresolvable interface are reported through Messages(), while an error returned by the host
 * stays silent. Interface 0 makes a call take the interface of the host's first address row.
 * DoGetBestRoute reads the product's address and adapter from what AddProduct and SetAdapter
 * stored.
 */
#include "hostnet/arp.h"

#include <gmock/gmock.h>

#include "tests/hostnet/fake_host.h"

namespace {

using ::testing::ElementsAre;

// Two different MACs, so a second set with kOtherMac shows that the entry was replaced rather than
// kept.
const os::BYTE kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const os::BYTE kOtherMac[6] = {0x02, 0, 0, 0, 0, 0x99};

// Interface 3's address is added first, so the host's first address row belongs to interface 3,
// which the interface-0 tests rely on.
class ArpEntries : public FakeHostTest {
 protected:
  ArpEntries() {
    host.AddInterface(2, "eth0", {1, 2, 3, 4, 5, 6});
    host.AddInterface(3, "eth1", {1, 2, 3, 4, 5, 7});
    host.AddAddress(3, "10.1.0.2", "255.255.0.0");
    host.AddAddress(2, "192.168.1.10", "255.255.255.0");
  }
};

TEST_F(ArpEntries, SetMakesOneStaticEntryAndReplacesItsMac) {
  // Setting the same address on the same interface twice leaves one static row of 6 bytes holding
  // the second MAC.
  EXPECT_EQ(DoSetIpNetEntry("192.168.1.1", kMac, 2), 1);
  EXPECT_EQ(DoSetIpNetEntry("192.168.1.1", kOtherMac, 2), 1);
  ASSERT_EQ(host.Neighbours().size(), 1u);
  const os::MIB_IPNETROW row = host.Neighbours()[0];
  EXPECT_EQ(row.dwIndex, 2u);
  EXPECT_EQ(Dotted(row.dwAddr), "192.168.1.1");
  EXPECT_EQ(row.dwPhysAddrLen, 6u);
  EXPECT_EQ(0, std::memcmp(row.bPhysAddr, kOtherMac, 6));
  EXPECT_EQ(row.dwType, os::MIB_IPNET_TYPE_STATIC);

  EXPECT_EQ(DoDeleteIpNetEntry("192.168.1.1", 2), 1);
  EXPECT_TRUE(host.Neighbours().empty());
  // Failures of the host are silent.
  EXPECT_EQ(DoDeleteIpNetEntry("192.168.1.1", 2), 0);
  host.FailNext(os::IpHelperCall::SetIpNetEntry, os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(DoSetIpNetEntry("192.168.1.1", kMac, 2), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ArpEntries, DynamicOnlyDeletionLeavesEntriesSomeoneMade) {
  host.AddNeighbour(2, "192.168.1.1", {1, 1, 1, 1, 1, 1}, os::MIB_IPNET_TYPE_STATIC);
  host.AddNeighbour(2, "192.168.1.30", {3, 3, 3, 3, 3, 3}, os::MIB_IPNET_TYPE_DYNAMIC);
  // A static entry is left in place and counts as 0.
  EXPECT_EQ(DoDeleteDynamicIpNetEntry("192.168.1.1", 2), 0);
  EXPECT_EQ(DoDeleteDynamicIpNetEntry("192.168.1.30", 2), 1);
  EXPECT_EQ(DoDeleteDynamicIpNetEntry("192.168.1.40", 2), 0);  // none to remove
  ASSERT_EQ(host.Neighbours().size(), 1u);
  EXPECT_EQ(Dotted(host.Neighbours()[0].dwAddr), "192.168.1.1");
  EXPECT_TRUE(Messages().empty());
  // Only a malformed address produces a message, which quotes the text and ends in a newline.
  EXPECT_EQ(DoDeleteDynamicIpNetEntry("10.0.0.x", 2), 0);
  EXPECT_THAT(Messages(), ElementsAre("DoDeleteDynamicIpNetEntry: Bad Argument 10.0.0.x\n"));
}

TEST_F(ArpEntries, InterfaceZeroTakesTheFirstAddressRowsInterface) {
  EXPECT_EQ(DoSetIpNetEntry("192.168.1.1", kMac, 0), 1);
  EXPECT_EQ(host.Neighbours()[0].dwIndex, 3u);
  EXPECT_EQ(DoDeleteIpNetEntry("192.168.1.1", 0), 1);
}

TEST_F(ArpEntries, BadArgumentsAndMissingInterfacesAreShown) {
  const std::string noInterface = "Could not find a interface number to add your arp entry";
  struct Case {
    std::function<int()> call;
    std::string message;
    bool failAddressTable;
  };
  const Case cases[] = {
      {[] { return DoSetIpNetEntry(nullptr, kMac, 2); }, "DoSetIpNetEntry: Bad Argument", false},
      {[] { return DoSetIpNetEntry("192.168.1.1", nullptr, 2); }, "DoSetIpNetEntry: Bad Argument",
       false},
      {[] { return DoSetIpNetEntry("192.168.1.x", kMac, 2); },
       "DoSetIpNetEntry: Bad Argument 192.168.1.x\n", false},
      {[] { return DoSetIpNetEntry("192.168.1.1", kMac, 0); }, "DoSetIpNetEntry: " + noInterface,
       true},
      {[] { return DoDeleteIpNetEntry(nullptr, 2); }, "DoDeleteIpNetEntry: Bad Argument", false},
      {[] { return DoDeleteIpNetEntry("255.255.255.255", 2); },
       "DoDeleteIpNetEntry: Bad Argument 255.255.255.255\n", false},
      {[] { return DoDeleteIpNetEntry("192.168.1.1", 0); },
       "DoDeleteIpNetEntry: " + noInterface + "\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Clearing per case lets Messages() hold only this case's text. Null arguments give the
    // message without an address or newline. The set call's interface message has no newline,
    // while the delete call's has one.
    boxes.Clear();
    // Failing the address table leaves interface 0 with no row to take an interface from.
    if (c.failAddressTable)
      host.FailNext(os::IpHelperCall::GetIpAddrTable, os::ERROR_NOT_SUPPORTED);
    EXPECT_EQ(c.call(), 0);
    EXPECT_THAT(Messages(), ElementsAre(c.message));
  }
  // No case reaches the host's set or delete call, since every refusal happens before it.
  EXPECT_EQ(host.CallCount(os::IpHelperCall::SetIpNetEntry), 0);
  EXPECT_EQ(host.CallCount(os::IpHelperCall::DeleteIpNetEntry), 0);
}

TEST_F(ArpEntries, InterfaceZeroOnAHostWithoutAddressesIsRefused) {
  os::FakeIpHelper bare;
  bare.AddInterface(2, "eth0", {});
  // Makes the bare host the backend for this scope, so interface 0 meets a host with no address
  // rows.
  os::ScopedIpHelperBackend use(bare);
  EXPECT_EQ(DoSetIpNetEntry("192.168.1.1", kMac, 0), 0);
  EXPECT_THAT(
      Messages(),
      ElementsAre("DoSetIpNetEntry: Could not find a interface number to add your arp entry"));
  EXPECT_TRUE(bare.Neighbours().empty());
}

class BestRoute : public FakeHostTest {
 protected:
  BestRoute() {
    host.AddInterface(2, "eth0", {});
    host.AddInterface(3, "eth1", {});
    host.AddAddress(2, "192.168.1.10", "255.255.255.0");
    host.AddAddress(3, "10.1.0.2", "255.255.0.0");
    SetAdapter(0, "192.168.1.10", "255.255.255.0", 2);
    SetAdapter(1, "10.1.0.2", "255.255.0.0", 3);
    host.AddRoute("0.0.0.0", "0.0.0.0", "192.168.1.1", 2, 100);
    host.AddRoute("192.168.1.0", "255.255.255.0", "0.0.0.0", 2, 0);
    host.AddRoute("10.1.0.0", "255.255.0.0", "0.0.0.0", 3, 0);
    host.AddRoute("172.16.0.9", "255.255.255.255", "0.0.0.0", 2, 1);
  }
};

TEST_F(BestRoute, CountsOnlyARouteOfItsOwnThroughTheProductsAdapter) {
  struct Case {
    const char* product;
    int adapter;
    int expected;
  };
  const Case cases[] = {
      {"192.168.1.50", 0, 1},  // the adapter's subnet
      {"8.8.8.8", 0, 0},       // only the default route
      {"172.16.0.9", 0, 1},    // a host route through the adapter
      {"10.1.0.7", 0, 0},      // leaves through another adapter
      {"10.1.0.7", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    // Overwrites product 0 each time, so each case is judged alone. A case counts only when the
    // chosen route is not the default one and leaves by the interface of the product's adapter.
    AddProduct(0, c.product, c.adapter);
    EXPECT_EQ(DoGetBestRoute(0), c.expected);
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(BestRoute, RefusesBadIndexesAddressesAndFailedQueries) {
  AddProduct(0, "192.168.1.50", 0);
  // With one product, both -1 and 1 are out of range. A failed GetBestRoute returns 0 without a
  // message, while an unparsable destination is reported without a newline.
  EXPECT_EQ(DoGetBestRoute(-1), 0);
  EXPECT_EQ(DoGetBestRoute(1), 0);  // not below ProductCount
  host.FailNext(os::IpHelperCall::GetBestRoute, os::ERROR_NETWORK_UNREACHABLE);
  EXPECT_EQ(DoGetBestRoute(0), 0);
  EXPECT_TRUE(Messages().empty());
  AddProduct(0, "192.168.1.500", 0);
  EXPECT_EQ(DoGetBestRoute(0), 0);
  EXPECT_THAT(Messages(), ElementsAre("DoGetBestRoute: Bad Destination 192.168.1.500"));
}

}  // namespace

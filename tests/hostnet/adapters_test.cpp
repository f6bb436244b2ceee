/*
 * Checks how ShowIpAddrTable and ReadIpAddrTable turn a fake host's interfaces and addresses into
 * list rows and AdapterTable records. FakeHostTest supplies the host, the shown messages and the
 * message boxes. Each test fills the host, runs the call, and compares the list rows, the global
 * table and the messages.
 */
#include "hostnet/adapters.h"

#include <gmock/gmock.h>

#include "platform/ui/memory_list_view.h"
#include "tests/hostnet/fake_host.h"

namespace {

using ::testing::ElementsAre;
using Row = std::vector<std::string>;

class AdapterEnumeration : public FakeHostTest {};

TEST_F(AdapterEnumeration, OneRowAndRecordPerAddressExceptLoopback) {
  host.AddInterface(1, "lo", {0, 0, 0, 0, 0, 0});
  host.AddInterface(2, "eth0 (uplink)", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
  host.AddInterface(3, "tun0", {});
  host.AddAddress(1, "127.0.0.1", "255.0.0.0");
  host.AddAddress(2, "192.168.1.10", "255.255.255.0");
  host.AddAddress(1, "127.0.0.2", "255.0.0.0");
  host.AddAddress(2, "10.0.0.2", "255.0.0.0");
  host.AddAddress(3, "0.0.0.0", "0.0.0.0");
  os::MemoryListView list;

  EXPECT_EQ(ShowIpAddrTable(list), 1);

  // The MAC is shown as uppercase hex pairs joined by dashes. An interface with no hardware
  // address, like tun0, shows an empty string.
  EXPECT_THAT(
      list.Rows(),
      ElementsAre(Row{"eth0 (uplink)", "00-1A-2B-3C-4D-5E", "192.168.1.10", "255.255.255.0"},
                  Row{"lo", "00-00-00-00-00-00", "127.0.0.2", "255.0.0.0"},
                  Row{"eth0 (uplink)", "00-1A-2B-3C-4D-5E", "10.0.0.2", "255.0.0.0"},
                  Row{"tun0", "", "0.0.0.0", "0.0.0.0"}));
  EXPECT_STREQ(AdapterTable[0].AdapterIp, "192.168.1.10");
  EXPECT_STREQ(AdapterTable[0].AdapterMask, "255.255.255.0");
  EXPECT_EQ(AdapterTable[0].IfIndex, 2u);
  EXPECT_EQ(AdapterTable[2].IfIndex, 2u);
  EXPECT_EQ(0, std::memcmp(AdapterTable[2].AdapterMac, "\x00\x1A\x2B\x3C\x4D\x5E", 6));
  EXPECT_STREQ(AdapterTable[3].AdapterIp, "0.0.0.0");
  EXPECT_EQ(AdapterListView, &list);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(AdapterEnumeration, AnEleventhAddressIsLeftOutOfTableAndList) {
  host.AddInterface(2, "eth0", {1, 2, 3, 4, 5, 6});
  for (int i = 1; i <= 11; ++i) {
    host.AddAddress(2, ("192.168.1." + std::to_string(i)).c_str(), "255.255.255.0");
  }
  os::MemoryListView list;
  EXPECT_EQ(ShowIpAddrTable(list), 1);
  // Column 2 is the address, so row 9 holding the tenth address shows where the list stops.
  ASSERT_EQ(list.GetItemCount(), MaxAdapters);
  EXPECT_EQ(list.GetItemText(9, 2), "192.168.1.10");
  EXPECT_STREQ(AdapterTable[9].AdapterIp, "192.168.1.10");
}

TEST_F(AdapterEnumeration, AFailedInterfaceQueryShowsEmptyDescriptionAndMac) {
  host.AddInterface(2, "eth0", {1, 2, 3, 4, 5, 6});
  host.AddAddress(2, "192.168.1.10", "255.255.255.0");
  host.AddAddress(7, "10.0.0.2", "255.0.0.0");  // interface 7 is unknown to GetIfEntry
  os::MemoryListView list;
  EXPECT_EQ(ShowIpAddrTable(list), 1);
  // An address whose interface the host does not know still gets a row and keeps IfIndex 7. Its
  // description and MAC are empty and its AdapterMac is zeroed.
  EXPECT_THAT(list.Rows()[1], ElementsAre("", "", "10.0.0.2", "255.0.0.0"));
  EXPECT_EQ(0, std::memcmp(AdapterTable[1].AdapterMac, "\0\0\0\0\0\0", 6));
  EXPECT_EQ(AdapterTable[1].IfIndex, 7u);
}

TEST_F(AdapterEnumeration, AFailedReadIsShownInHexadecimalAndAddsNothing) {
  host.AddAddress(2, "192.168.1.10", "255.255.255.0");
  host.FailNext(os::IpHelperCall::GetIpAddrTable, os::ERROR_INVALID_PARAMETER);
  os::MemoryListView list;
  EXPECT_EQ(ShowIpAddrTable(list), 0);
  // The error code is printed in hexadecimal with a newline beside a warning box, and nothing
  // reaches the list or the table.
  EXPECT_THAT(Messages(), ElementsAre("GetIpAddrTable returned 0x57\n"));
  EXPECT_EQ(boxes.Shown()[0].type, os::MB_OK | os::MB_ICONWARNING);
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_STREQ(AdapterTable[0].AdapterIp, "");
}

TEST_F(AdapterEnumeration, SizedReadRetriesOnceAndReturnsTheSecondCallsError) {
  host.AddAddress(2, "192.168.1.10", "255.255.255.0");
  TableSlot<os::MIB_IPADDRTABLE> slot;
  EXPECT_EQ(ReadIpAddrTable(slot, os::FALSE), os::NO_ERROR);
  EXPECT_EQ(slot->dwNumEntries, 1u);
  // A sizing call then the read: two calls for one success.
  EXPECT_EQ(host.CallCount(os::IpHelperCall::GetIpAddrTable), 2);

  // The table grows between the sizing call and the read: no third call.
  host.GrowAfterSizing(os::IpHelperCall::GetIpAddrTable, 1);
  TableSlot<os::MIB_IPADDRTABLE> grown;
  EXPECT_EQ(ReadIpAddrTable(grown, os::FALSE), os::ERROR_INSUFFICIENT_BUFFER);
  // Two more calls: the read after the growth fails with ERROR_INSUFFICIENT_BUFFER, and that
  // result is returned.
  EXPECT_EQ(host.CallCount(os::IpHelperCall::GetIpAddrTable), 4);

  // Any error other than "too small" comes back from the first call.
  host.FailNext(os::IpHelperCall::GetIpAddrTable, os::ERROR_NOT_SUPPORTED);
  TableSlot<os::MIB_IPADDRTABLE> failed;
  EXPECT_EQ(ReadIpAddrTable(failed, os::FALSE), os::ERROR_NOT_SUPPORTED);
  // The count rises by only one, so no read follows the failed sizing call.
  EXPECT_EQ(host.CallCount(os::IpHelperCall::GetIpAddrTable), 5);
}

}  // namespace

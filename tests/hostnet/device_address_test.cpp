/*
 * Checks how JudgeDeviceAddress sorts an IPv4 address against the fake host's addresses, subnets
 * and route gateways. When the host's address and route tables cannot be read, it falls back to
 * the adapter set in the shared adapter table. Every case expects no message box.
 */
#include "hostnet/device_address.h"

#include "tests/hostnet/fake_host.h"

namespace {

using Kind = os::DeviceAddressKind;

class DeviceAddress : public FakeHostTest {
 protected:
  DeviceAddress() {
    host.AddInterface(2, "eth0", {});
    host.AddInterface(3, "eth1", {});
    host.AddAddress(2, "192.168.1.20", "255.255.255.0");
    host.AddAddress(3, "10.1.0.2", "255.255.0.0");
    host.AddRoute("0.0.0.0", "0.0.0.0", "192.168.1.1", 2, 100);
    host.AddRoute("192.168.1.0", "255.255.255.0", "0.0.0.0", 2, 100);
    host.AddRoute("172.16.0.0", "255.255.0.0", "10.1.0.254", 3, 10);
  }
};

TEST_F(DeviceAddress, IsJudgedOverTheHostsTablesAsTheyStandNow) {
  struct Case {
    const char* address;
    Kind kind;
  };
  const Case cases[] = {
      {"10.0.0.5", Kind::Usable},          {"192.168.1.77", Kind::Usable},
      {"10.1.0.2", Kind::OwnAddress},  // the second adapter's
      {"10.1.0.0", Kind::SubnetNetwork},   {"10.1.255.255", Kind::SubnetBroadcast},
      {"192.168.1.1", Kind::RouteGateway}, {"10.1.0.254", Kind::RouteGateway},
      {"0.0.0.0", Kind::Unspecified},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeDeviceAddress(os::inet_addr(c.address)), c.kind) << c.address;
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DeviceAddress, UnreadableTablesFallBackToWhatStartUpKnew) {
  SetAdapter(0, "192.168.1.20", "255.255.255.0", 2);
  host.FailAlways(os::IpHelperCall::GetIpAddrTable, os::ERROR_NOT_SUPPORTED);
  host.FailAlways(os::IpHelperCall::GetIpForwardTable, os::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(JudgeDeviceAddress(os::inet_addr("192.168.1.20")), Kind::OwnAddress);
  EXPECT_EQ(JudgeDeviceAddress(os::inet_addr("192.168.1.255")), Kind::SubnetBroadcast);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace

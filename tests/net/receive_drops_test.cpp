// The reverse-path explanation from the kernel's counters, on texts shaped
// like /proc/net/netstat; the real file is read in the kernel tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/net/receive_drops.h"
#include "platform/net/send_refusals.h"

namespace {

using os::net_detail::DescribeReversePathDrops;
using os::net_detail::NetstatCounter;
using ::testing::HasSubstr;

TEST(ReceiveDrops, ReadsOneCounterOfOneGroup) {
  const char* netstat =
      "TcpExt: SyncookiesSent IPReversePathFilter TCPTimeouts\n"
      "TcpExt: 0 17 3\n"
      "IpExt: InNoRoutes IPReversePathFilter\n"
      "IpExt: 4 99\n";
  EXPECT_EQ(NetstatCounter(netstat, "TcpExt", "IPReversePathFilter"), 17u);
  EXPECT_EQ(NetstatCounter(netstat, "IpExt", "InNoRoutes"), 4u);
  EXPECT_EQ(NetstatCounter(netstat, "TcpExt", "Missing"), std::nullopt);
  EXPECT_EQ(
      NetstatCounter("TcpExt: IPReversePathFilter\nTcpExt: x\n", "TcpExt", "IPReversePathFilter"),
      std::nullopt);
  // A names line without its values line, or with fewer values, is no answer.
  EXPECT_EQ(NetstatCounter("TcpExt: IPReversePathFilter\n", "TcpExt", "IPReversePathFilter"),
            std::nullopt);
  EXPECT_EQ(
      NetstatCounter("TcpExt: A IPReversePathFilter\nTcpExt: 1\n", "TcpExt", "IPReversePathFilter"),
      std::nullopt);
}

TEST(ReceiveDrops, NamesTheFilteringInterfacesAndWhatToChangeOnlyWhenSomethingWasDropped) {
  const std::vector<os::net_detail::InterfaceFilter> filtering = {{"eth0", 2}, {"wlan0", 0}};
  const std::string text = DescribeReversePathDrops(3, filtering);
  EXPECT_THAT(text, HasSubstr("dropped 3 datagrams"));
  EXPECT_THAT(text, HasSubstr("eth0 (rp_filter=2)"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("wlan0")));
  EXPECT_THAT(text, HasSubstr("sysctl -w net.ipv4.conf.all.rp_filter=0 "
                              "net.ipv4.conf.eth0.rp_filter=0"));
  EXPECT_THAT(text, HasSubstr("CAP_NET_RAW"));
  EXPECT_EQ(DescribeReversePathDrops(0, filtering), "");
  EXPECT_EQ(DescribeReversePathDrops(3, {{"eth0", 0}}), "");
  EXPECT_EQ(DescribeReversePathDrops(3, {}), "");
}

// A firewall is named only when it refused every send of the run: one
// request that went out means the devices were asked.
TEST(SendRefusals, NamesTheFirewallOnlyWhenEverySendWasRefused) {
  using os::net_detail::DescribeRefusedSends;
  const std::string text = DescribeRefusedSends({0, 12});
  EXPECT_THAT(text, HasSubstr("firewall refused every search request (12 datagrams"));
  EXPECT_THAT(text, HasSubstr("nft list ruleset"));
  EXPECT_EQ(DescribeRefusedSends({1, 12}), "");
  EXPECT_EQ(DescribeRefusedSends({5, 0}), "");
  EXPECT_EQ(DescribeRefusedSends({0, 0}), "");
}

}  // namespace

/*
 * Checks the text DoGetNetworkParams writes into a text control from the host's network
 * parameters: the line order and tab layout, how node types are named, and how failures behave. A
 * failed call leaves the control's earlier text in place and shows one message box. Params builds
 * a parameter set with a fixed host and domain name, routing and DNS resolution switched on, and
 * the given servers and node type.
 */
#include "hostnet/network_params.h"

#include <gmock/gmock.h>

#include "tests/hostnet/fake_host.h"

namespace {

using ::testing::ElementsAre;

class NetworkParamsReport : public FakeHostTest {
 protected:
  // Calls ReleaseNetworkParamsBuffer after each test, so no buffer held by the report carries into
  // the next test.
  ~NetworkParamsReport() override { ReleaseNetworkParamsBuffer(); }
  os::NetworkParams Params(std::vector<std::string> dns, os::UINT nodeType) {
    os::NetworkParams p;
    p.hostName = "bench-pc";
    p.domainName = "example.lan";
    p.dnsServers = std::move(dns);
    p.nodeType = nodeType;
    // enableRouting and enableDns set to 1 print as "yes". The WINS proxy flag, left at its
    // default, prints as "no".
    p.enableRouting = 1;
    p.enableDns = 1;
    return p;
  }
  os::MemoryTextControl control{"template text"};
};

TEST_F(NetworkParamsReport, LaysOutEveryItemWithFurtherServersAfter21Spaces) {
  host.SetNetworkParams(Params({"192.168.1.1", "8.8.8.8", "9.9.9.9"}, 8));
  EXPECT_EQ(DoGetNetworkParams(control), 1);
  // Each server after the first starts a new line with 21 spaces in place of the label. Node type
  // 8 reads Hybrid, and the NetBIOS scope line ends right after its colon.
  EXPECT_EQ(control.Text(),
            "Host Name\t\t: bench-pc"
            "\r\nDomainName\t\t: example.lan"
            "\r\nDNS Servers\t\t: 192.168.1.1"
            "\r\n                     8.8.8.8"
            "\r\n                     9.9.9.9"
            "\r\nNode Type\t\t\t: Hybrid"
            "\r\nNetBIOS Scope ID\t\t: "
            "\r\nIP Routing Enabled\t\t: yes"
            "\r\nWINS Proxy Enabled\t\t: no"
            "\r\nNetBIOS Resolution Uses DNS\t: yes");
}

TEST_F(NetworkParamsReport, NoServersAndEmptyDomainEndTheirLinesAfterTheColon) {
  os::NetworkParams p = Params({}, 1);
  p.domainName.clear();
  host.SetNetworkParams(p);
  EXPECT_EQ(DoGetNetworkParams(control), 1);
  EXPECT_THAT(control.Text(),
              ::testing::HasSubstr("DomainName\t\t: \r\nDNS Servers\t\t: \r\nNode"));
}

TEST_F(NetworkParamsReport, NamesTheKnownNodeTypesAndShowsOthersInDecimal) {
  // Only types 1, 2, 4 and 8 have names; types 0 and 3 print as plain decimal numbers.
  const std::pair<os::UINT, const char*> cases[] = {
      {0, "0"}, {1, "Broadcast"}, {2, "Peer to peer"}, {3, "3"}, {4, "Mixed"}, {8, "Hybrid"},
  };
  for (const auto& [type, name] : cases) {
    host.SetNetworkParams(Params({"192.168.1.1"}, type));
    ASSERT_EQ(DoGetNetworkParams(control), 1);
    EXPECT_THAT(control.Text(),
                ::testing::HasSubstr(std::string("Node Type\t\t\t: ") + name + "\r\n"));
  }
  EXPECT_EQ(control.SetCount(), 6);  // each report read the parameters afresh
}

TEST_F(NetworkParamsReport, FailuresKeepTheControlsText) {
  host.SetNetworkParams(Params({"192.168.1.1"}, 8));
  // The first failure hits the sizing call with error 87. The second uses FailNext's extra
  // arguments so the sizing call succeeds and the read itself fails with error 31, whose message
  // ends in a newline.
  host.FailNext(os::IpHelperCall::GetNetworkParams, os::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DoGetNetworkParams(control), 0);
  host.FailNext(os::IpHelperCall::GetNetworkParams, os::ERROR_GEN_FAILURE, 1, 1);
  EXPECT_EQ(DoGetNetworkParams(control), 0);
  EXPECT_THAT(Messages(), ElementsAre("GetNetworkParams sizing failed with error 87",
                                      "GetNetworkParams failed with error 31\n"));
  EXPECT_EQ(control.Text(), "template text");
}

}  // namespace

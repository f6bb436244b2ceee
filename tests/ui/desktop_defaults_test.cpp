// The real window (the driver program, with its helper) on PCs set up as
// desktops are: a reverse-path filter, strict or loose, with or without a
// default route on another interface (the Wi-Fi), and an input firewall that
// drops new inbound UDP. The device in another subnet is listed, its session
// opens and its page is fetched through the session's host route. Without
// the helper, a run that hears nothing behind the filter ends in "Not Found!"
// and says why.

#include <chrono>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/device_link.h"
#include "tests/support/eventually.h"
#include "tests/support/http_get.h"
#include "tests/ui/window_netns_test.h"
#include "tests/ui/window_process.h"

namespace {

using namespace std::chrono_literals;
using tivesta_test::LinkOptions;
using uitest::WindowProcess;

constexpr const char* kDevice = "10.0.0.5";

struct Desktop {
  const char* name;
  int rpFilter;
  bool defaultRouteElsewhere;  // a default route through a second interface
  bool firewall;               // input policy drop, only established traffic allowed
};

class DesktopTest : public uitest::WindowNetnsTest {
 protected:
  bool Start(const Desktop& d) {
    LinkOptions options;
    options.pcRpFilter = d.rpFilter;
    if (!StartLink(options)) return false;
    if (d.defaultRouteElsewhere) {
      LinkOptions wifi;
      wifi.pcAddresses = {"192.168.2.20/24"};
      wifi.devices = {};
      wifi.pcInterface = "tv-wifi";
      wifi.deviceInterface = "tv-ap";
      wifi.startSimulator = false;
      wifi.pcRpFilter = d.rpFilter;
      if (!StartLink(wifi)) return false;
      link(1).RunInDevice({"ip", "link", "set", "dev", "tv-ap", "up"});
      Run({"ip", "route", "add", "default", "via", "192.168.2.1", "dev", "tv-wifi"});
    }
    if (d.firewall) {
      Run({"nft", "add", "table", "inet", "desktop"});
      Run({"nft", "add", "chain", "inet", "desktop", "input",
           "{ type filter hook input priority 0 ; policy drop ; }"});
      Run({"nft", "add", "rule", "inet", "desktop", "input", "ct", "state", "established,related",
           "accept"});
      Run({"nft", "add", "rule", "inet", "desktop", "input", "iif", "lo", "accept"});
    }
    return !::testing::Test::HasFailure();
  }

  void Run(const std::vector<std::string>& argv) {
    const auto result = link().RunInPc(argv);
    ASSERT_EQ(result.exitCode, 0) << argv.back() << ": " << result.output;
  }

  std::unique_ptr<WindowProcess> StartWindow(bool withoutHelper) {
    return std::make_unique<WindowProcess>(
        uitest::WindowOptions{dir_, dir_ + "/window.err", {}, withoutHelper});
  }
};

class DesktopSessionTest : public DesktopTest, public ::testing::WithParamInterface<Desktop> {};

TEST_P(DesktopSessionTest, TheDeviceIsListedItsSessionOpensAndItsPageIsFetched) {
  const Desktop& d = GetParam();
  if (d.firewall && !std::filesystem::exists("/usr/sbin/nft")) {
    GTEST_SKIP() << "nft is not installed (Debian package nftables)";
  }
  ASSERT_TRUE(Start(d));
  // Before the session nothing routes the PC's traffic to the device.
  EXPECT_EQ(tivesta_test::HttpGet(kDevice), "");
  auto window = StartWindow(false);
  ASSERT_EQ(window->Command("wait-product 20", 30s), std::string("ok ") + kDevice)
      << window->ErrorOutput() << window->EventsText();
  ASSERT_EQ(window->Command("open-web"), "ok");
  ASSERT_EQ(window->Command("wait-state 2 10", 20s), "ok 2") << window->EventsText();
  std::string page;
  EXPECT_TRUE(tivesta_test::Eventually([&] {
    page = tivesta_test::HttpGet(kDevice);
    return !page.empty();
  })) << link().RunInPc({"ip", "-4", "route", "show", "table", "all"}).output;
  EXPECT_NE(page.find("200 OK"), std::string::npos) << page;
  ASSERT_EQ(window->Command("exit"), "ok");
  EXPECT_TRUE(window->WaitForExit(30s)) << window->ErrorOutput();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopSessionTest,
                         ::testing::Values(Desktop{"strict_with_wifi_default", 1, true, false},
                                           Desktop{"strict_alone", 1, false, false},
                                           Desktop{"loose_alone", 2, false, false},
                                           Desktop{"loose_with_wifi_default", 2, true, false},
                                           Desktop{"firewall_drops_new_udp", 0, false, true},
                                           Desktop{"firewall_and_strict_filter", 1, true, true}),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                           return std::string(info.param.name);
                         });

// Without the helper the kernel drops the replies before any socket: the
// first-answer window ends in "Not Found!" and the user is told why and what
// to change.
TEST_F(DesktopTest, WithoutTheHelperNotFoundSaysTheFilterDroppedTheReplies) {
  ASSERT_TRUE(Start(Desktop{"loose_alone", 2, false, false}));
  auto window = StartWindow(true);
  ASSERT_TRUE(window->WaitForEvent("box The kernel's reverse-path filter dropped", 30s))
      << window->ErrorOutput() << window->EventsText();
  EXPECT_EQ(window->Command("products"), "ok 1");
  ASSERT_EQ(window->Command("exit"), "ok");
  EXPECT_TRUE(window->WaitForExit(30s)) << window->ErrorOutput();
}

// An output rule that drops the requests makes every send fail with EPERM:
// "Not Found!" comes with the firewall named and the command that lists its
// rules, instead of a bare "Not Found!".
TEST_F(DesktopTest, AnOutputRuleDroppingTheRequestsIsNamedWithNotFound) {
  if (!std::filesystem::exists("/usr/sbin/nft")) {
    GTEST_SKIP() << "nft is not installed (Debian package nftables)";
  }
  ASSERT_TRUE(Start(Desktop{"plain", 0, false, false}));
  Run({"nft", "add", "table", "inet", "desktop"});
  Run({"nft", "add", "chain", "inet", "desktop", "output",
       "{ type filter hook output priority 0 ; }"});
  Run({"nft", "add", "rule", "inet", "desktop", "output", "udp", "dport", "7778", "drop"});
  auto window = StartWindow(false);
  ASSERT_TRUE(window->WaitForEvent("box This PC's firewall refused every search request", 30s))
      << window->ErrorOutput() << window->EventsText();
  EXPECT_NE(window->EventsText().find("nft list ruleset"), std::string::npos);
  EXPECT_EQ(window->Command("products"), "ok 1");
  ASSERT_EQ(window->Command("exit"), "ok");
  EXPECT_TRUE(window->WaitForExit(30s)) << window->ErrorOutput();
}

}  // namespace

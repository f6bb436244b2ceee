// The route command as the layer carries it out: the two parameter forms and
// nothing else, the order of queued commands, and the routes it leaves on the
// fake host.
#include "platform/iphlp/route_command.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/kernel/shell.h"
#include "platform/net/inet.h"

namespace {

TEST(RouteCommandParse, TakesExactlyTheTwoFormsWithPlainAddresses) {
  struct Case {
    const char* parameters;
    bool accepted;
  };
  const Case cases[] = {
      {"delete 10.0.0.5", true},
      {"add 10.0.0.5 mask 255.255.255.255 192.168.1.20", true},
      {"delete 10.0.0.5 ", false},
      {"delete  10.0.0.5", false},
      {"delete", false},
      {"", false},
      {"DELETE 10.0.0.5", false},
      {"delete 10.0.0", false},
      {"delete 10.0.0.256", false},
      {"delete 0x0a.0.0.5", false},
      {"delete 010.0.0.5", false},  // octal to inet_addr: eight, not ten
      {"delete 1000.0.0.5", false},
      {"delete 10.0.0.5;reboot", false},
      {"delete 255.255.255.255", false},
      {"delete 10.0.0.5 mask 255.255.255.255", false},
      {"add 10.0.0.5 mask 255.255.255.0 192.168.1.20", false},
      {"add 10.0.0.5 mask 255.255.255.255", false},
      {"add 10.0.0.5 mask 255.255.255.255 192.168.1.20 metric 5", false},
      {"add 10.0.0.5 255.255.255.255 192.168.1.20 x", false},
      {"add 10.0.0.5 mask 255.255.255.255 host", false},
      {"change 10.0.0.5 mask 255.255.255.255 192.168.1.20", false},
      {"print", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::ParseRouteCommand(c.parameters).has_value(), c.accepted) << c.parameters;
  }
  // A null parameter text parses to nothing instead of crashing.
  EXPECT_FALSE(os::ParseRouteCommand(nullptr));
  const auto add = os::ParseRouteCommand("add 10.0.0.5 mask 255.255.255.255 192.168.1.20");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->kind, os::RouteCommand::Kind::Add);
  EXPECT_EQ(add->destination, os::inet_addr("10.0.0.5"));
  EXPECT_EQ(add->mask, 0xFFFFFFFFu);
  EXPECT_EQ(add->gateway, os::inet_addr("192.168.1.20"));
}

class RouteCommandOnFakeHost : public ::testing::Test {
 protected:
  // Two interfaces, 2 and 3, each with one address and an on-link subnet route of metric 100.
  RouteCommandOnFakeHost() {
    host_.AddInterface(2, "tv-pc", {0x02, 0, 0, 0, 0, 1});
    host_.AddInterface(3, "tv-lab", {0x02, 0, 0, 0, 0, 2});
    host_.AddAddress(2, "192.168.1.20", "255.255.255.0");
    host_.AddAddress(3, "172.16.0.2", "255.255.0.0");
    host_.AddRoute("192.168.1.0", "255.255.255.0", "0.0.0.0", 2, 100);
    host_.AddRoute("172.16.0.0", "255.255.0.0", "0.0.0.0", 3, 100);
  }

  // One line per route in the fake's order, so a test can check both content and sequence.
  std::vector<std::string> Routes() {
    std::vector<std::string> routes;
    // inet_ntoa's text lasts until the next conversion: one at a time.
    auto text = [](os::DWORD a) { return std::string(os::inet_ntoa(a)); };
    for (const auto& r : host_.Routes()) {
      routes.push_back(text(r.dwForwardDest) + "/" + text(r.dwForwardMask) + " via " +
                       text(r.dwForwardNextHop) + " if " + std::to_string(r.dwForwardIfIndex) +
                       " metric " + std::to_string(r.dwForwardMetric1));
    }
    return routes;
  }

  os::FakeIpHelper host_;
  // Declared after host_, so the backend it installs is already built.
  os::ScopedIpHelperBackend use_{host_};
};

TEST_F(RouteCommandOnFakeHost, AddMakesAnOnLinkHostRouteOnTheInterfaceOwningTheGateway) {
  const auto add = os::ParseRouteCommand("add 10.0.0.5 mask 255.255.255.255 172.16.0.2");
  ASSERT_TRUE(add);
  EXPECT_EQ(os::RunRouteCommand(*add), os::NO_ERROR);
  EXPECT_EQ(Routes().back(), "10.0.0.5/255.255.255.255 via 0.0.0.0 if 3 metric 1");
  // A gateway that is no address of ours and on no subnet of ours.
  const auto nowhere = os::ParseRouteCommand("add 10.0.0.6 mask 255.255.255.255 10.9.9.9");
  EXPECT_EQ(os::RunRouteCommand(*nowhere), os::ERROR_NETWORK_UNREACHABLE);
}

TEST_F(RouteCommandOnFakeHost, DeleteRemovesEveryRouteToTheDestinationAndOnlyThose) {
  host_.AddRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", 2, 1);
  host_.AddRoute("10.0.0.5", "255.255.255.255", "0.0.0.0", 3, 5);
  host_.AddRoute("10.0.0.0", "255.0.0.0", "192.168.1.1", 2, 1);
  const auto del = os::ParseRouteCommand("delete 10.0.0.5");
  EXPECT_EQ(os::RunRouteCommand(*del), os::NO_ERROR);
  EXPECT_EQ(Routes(), (std::vector<std::string>{
                          "192.168.1.0/255.255.255.0 via 0.0.0.0 if 2 metric 100",
                          "172.16.0.0/255.255.0.0 via 0.0.0.0 if 3 metric 100",
                          "10.0.0.0/255.0.0.0 via 192.168.1.1 if 2 metric 1",
                      }));
  // A delete that matches nothing reports ERROR_NOT_FOUND.
  EXPECT_EQ(os::RunRouteCommand(*del), os::ERROR_NOT_FOUND);
}

TEST_F(RouteCommandOnFakeHost, ShellLaunchesAreQueuedAndRunInOrderWithoutAShell) {
  host_.AddRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", 2, 1);
  // Refused texts start nothing and change nothing.
  EXPECT_LE(os::ShellExecuteA(nullptr, "Open", "route.exe", "delete 10.0.0.5 & calc", nullptr, 0),
            32);
  EXPECT_LE(os::ShellExecuteA(nullptr, "Open", "/sbin/route", "delete 10.0.0.5", nullptr, 0), 32);
  EXPECT_LE(os::ShellExecuteA(nullptr, "Open", "route.exe", nullptr, nullptr, 0), 32);
  // Many pairs in a row: each "delete" runs before its "add", so the last add stays.
  for (int i = 0; i < 20; ++i) {
    // Above 32 means queued; the command runs later, in queue order.
    EXPECT_GT(os::ShellExecuteA(nullptr, "Open", "route.exe", "delete 10.0.0.5", nullptr, 0), 32);
    EXPECT_GT(os::ShellExecuteA(nullptr, "Open", "route.exe",
                                "add 10.0.0.5 mask 255.255.255.255 192.168.1.20", nullptr, 0),
              32);
  }
  // Blocks until every queued command has run, so the route table below is final.
  os::WaitForRouteCommands();
  // Each delete removed the add before it, leaving only the last add, on interface 2 whose address
  // is the gateway.
  EXPECT_EQ(Routes(), (std::vector<std::string>{
                          "192.168.1.0/255.255.255.0 via 0.0.0.0 if 2 metric 100",
                          "172.16.0.0/255.255.0.0 via 0.0.0.0 if 3 metric 100",
                          "10.0.0.5/255.255.255.255 via 0.0.0.0 if 2 metric 1",
                      }));
  // One SetIpForwardEntry per add: 20 calls.
  EXPECT_EQ(host_.CallCount(os::IpHelperCall::SetIpForwardEntry), 20);
}

TEST_F(RouteCommandOnFakeHost, AFailedCommandIsReportedOnceWithTheKernelsReason) {
  std::mutex mutex;
  std::vector<std::string> reports;
  // Guarded by a mutex because the handler may be called on the thread that runs the queue.
  os::SetRouteCommandFailureHandler([&](const std::string& parameters, const std::string& text) {
    std::lock_guard lock(mutex);
    reports.push_back(parameters + ": " + text);
  });
  // Only the next SetIpForwardEntry fails, which is the add's.
  host_.FailNext(os::IpHelperCall::SetIpForwardEntry, os::ERROR_ACCESS_DENIED);
  // The session's pair: nothing to delete is no failure; the refused add is one report.
  os::ShellExecuteA(nullptr, "Open", "route.exe", "delete 10.0.0.5", nullptr, 0);
  os::ShellExecuteA(nullptr, "Open", "route.exe", "add 10.0.0.5 mask 255.255.255.255 192.168.1.20",
                    nullptr, 0);
  os::WaitForRouteCommands();
  // Cleared before mutex and reports, which the handler captures, go out of scope.
  os::SetRouteCommandFailureHandler(nullptr);
  EXPECT_EQ(reports, std::vector<std::string>{"add 10.0.0.5 mask 255.255.255.255 192.168.1.20: " +
                                              os::FormatSystemMessage(os::ERROR_ACCESS_DENIED)});
}

}  // namespace

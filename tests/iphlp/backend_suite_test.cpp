// One suite, two backends: the fake host must answer the calls the way the
// kernel does for every rule the host-network code relies on. Where the
// kernel's tables are changed only through the helper's sessions, the fake's
// own rules for routes and neighbour entries are checked alone, and the Linux
// backend is checked to turn the same calls into sessions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/iphlp/backend.h"
#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/iphlp/helper_client.h"
#include "platform/net/inet.h"
#include "tests/iphlp/heard_devices.h"
#include "tests/iphlp/netns.h"

namespace {

// Both hosts: interface A with 192.168.1.10/24 and its subnet route, and a
// default route via 192.168.1.1.
struct Host {
  virtual ~Host() = default;
  virtual bool Build(std::string& why) = 0;
  os::DWORD indexA = 0;
};

struct FakeHost : Host {
  bool Build(std::string&) override {
    indexA = 2;
    fake.AddInterface(2, "v0", {2, 0, 0, 0, 0, 1});
    fake.AddAddress(2, "192.168.1.10", "255.255.255.0");
    fake.AddRoute("192.168.1.0", "255.255.255.0", "0.0.0.0", 2, 0);
    fake.AddRoute("0.0.0.0", "0.0.0.0", "192.168.1.1", 2, 0);
    scope = std::make_unique<os::ScopedIpHelperBackend>(fake);
    return true;
  }
  os::FakeIpHelper fake;
  std::unique_ptr<os::ScopedIpHelperBackend> scope;
};

struct KernelHost : Host {
  bool Build(std::string& why) override {
    if (!netns::EnterFreshNamespace(why)) return false;
    netns::AddVeth("v0", "v1", "192.168.1.10/24");
    netns::Exec({"ip", "route", "add", "default", "via", "192.168.1.1"});
    indexA = netns::IndexOf("v0");
    runtimeDir = netns::RuntimeFolder();
    os::SetNetworkHelperPathForTesting(TIVESTA_HELPER_PATH);
    const os::NetworkHelperState state = os::StartNetworkHelper();
    if (!state.privileged) {
      why = "the helper changes no table: " + state.problem;
      return false;
    }
    return netns::HearDevices("v0", "v1", "192.168.1.10", {"10.0.0.5", "10.0.0.6", "10.0.0.7"});
  }
  ~KernelHost() override {
    os::StopNetworkHelper();
    netns::RemoveRuntimeFolder(runtimeDir);
  }
  std::string runtimeDir;
};

class Backends : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "fake") {
      host = std::make_unique<FakeHost>();
    } else {
      host = std::make_unique<KernelHost>();
    }
    std::string why;
    if (!host->Build(why)) GTEST_SKIP() << why;
  }
  os::MIB_IPFORWARDROW HostRoute(const char* dest, const char* gateway, os::DWORD metric) {
    os::MIB_IPFORWARDROW row{};
    row.dwForwardDest = os::inet_addr(dest);
    row.dwForwardMask = 0xFFFFFFFFu;
    row.dwForwardNextHop = os::inet_addr(gateway);
    row.dwForwardIfIndex = host->indexA;
    row.dwForwardType = os::MIB_IPROUTE_TYPE_DIRECT;
    row.dwForwardProto = os::MIB_IPPROTO_NT_STATIC;
    row.dwForwardMetric1 = metric;
    return row;
  }
  std::vector<os::MIB_IPFORWARDROW> Routes() {
    os::ULONG size = 0;
    EXPECT_EQ(os::GetIpForwardTable(nullptr, &size, os::TRUE), os::ERROR_INSUFFICIENT_BUFFER);
    std::vector<std::byte> buffer(size);
    auto* table = reinterpret_cast<os::MIB_IPFORWARDTABLE*>(buffer.data());
    EXPECT_EQ(os::GetIpForwardTable(table, &size, os::TRUE), os::NO_ERROR);
    return {table->table, table->table + table->dwNumEntries};
  }
  std::unique_ptr<Host> host;
};

// The fake's own rules for routes and neighbour entries, which the kernel's
// tables follow only through the helper's sessions (KernelBackend).
class FakeBackend : public Backends {};

TEST_P(Backends, SizedReadsAnswerWithTheNeededSize) {
  os::ULONG size = 0;
  ASSERT_EQ(os::GetIpAddrTable(nullptr, &size, os::FALSE), os::ERROR_INSUFFICIENT_BUFFER);
  std::vector<std::byte> buffer(size);
  auto* table = reinterpret_cast<os::MIB_IPADDRTABLE*>(buffer.data());
  ASSERT_EQ(os::GetIpAddrTable(table, &size, os::FALSE), os::NO_ERROR);
  bool found = false;
  for (os::DWORD i = 0; i < table->dwNumEntries; ++i) {
    found |= table->table[i].dwAddr == os::inet_addr("192.168.1.10") &&
             table->table[i].dwIndex == host->indexA &&
             table->table[i].dwMask == os::inet_addr("255.255.255.0");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(Routes().size(), 2u);
}

TEST_P(Backends, BestRouteIsTheMatchingEntryWithItsOwnPrefix) {
  os::MIB_IPFORWARDROW row{};
  ASSERT_EQ(os::GetBestRoute(os::inet_addr("192.168.1.77"), 0, &row), os::NO_ERROR);
  EXPECT_EQ(row.dwForwardDest, os::inet_addr("192.168.1.0"));
  EXPECT_EQ(row.dwForwardMask, os::inet_addr("255.255.255.0"));
  EXPECT_EQ(row.dwForwardIfIndex, host->indexA);
  ASSERT_EQ(os::GetBestRoute(os::inet_addr("8.8.8.8"), 0, &row), os::NO_ERROR);
  EXPECT_EQ(row.dwForwardDest, 0u);
  EXPECT_EQ(row.dwForwardMask, 0u);
}

TEST_P(Backends, InterfaceEntryCarriesNameAndMac) {
  os::MIB_IFROW row{};
  row.dwIndex = host->indexA;
  ASSERT_EQ(os::GetIfEntry(&row), os::NO_ERROR);
  EXPECT_STREQ(reinterpret_cast<const char*>(row.bDescr), "v0");
  EXPECT_EQ(row.dwPhysAddrLen, 6u);
  row.dwIndex = 999;
  EXPECT_NE(os::GetIfEntry(&row), os::NO_ERROR);
}

TEST_P(FakeBackend, RouteSetReplaceAndDeleteFollowTheKernelRules) {
  const os::MIB_IPFORWARDROW via = HostRoute("10.0.0.5", "192.168.1.1", 1);
  ASSERT_EQ(os::SetIpForwardEntry(&via), os::NO_ERROR);
  const os::MIB_IPFORWARDROW replaced = HostRoute("10.0.0.5", "192.168.1.2", 1);
  ASSERT_EQ(os::SetIpForwardEntry(&replaced), os::NO_ERROR);
  // Our own address as gateway makes an on-link route.
  const os::MIB_IPFORWARDROW own = HostRoute("10.0.0.6", "192.168.1.10", 1);
  ASSERT_EQ(os::SetIpForwardEntry(&own), os::NO_ERROR);

  std::vector<os::MIB_IPFORWARDROW> routes = Routes();
  ASSERT_EQ(routes.size(), 4u);
  // Sorted: 0.0.0.0/0, 10.0.0.5/32, 10.0.0.6/32, 192.168.1.0/24.
  EXPECT_EQ(routes[1].dwForwardNextHop, os::inet_addr("192.168.1.2"));
  EXPECT_EQ(routes[1].dwForwardType, os::MIB_IPROUTE_TYPE_INDIRECT);
  EXPECT_EQ(routes[2].dwForwardNextHop, 0u);
  EXPECT_EQ(routes[2].dwForwardType, os::MIB_IPROUTE_TYPE_DIRECT);
  EXPECT_EQ(routes[2].dwForwardIfIndex, host->indexA);

  const os::MIB_IPFORWARDROW offLink = HostRoute("10.0.0.7", "172.16.0.1", 1);
  EXPECT_EQ(os::SetIpForwardEntry(&offLink), os::ERROR_NETWORK_UNREACHABLE);

  EXPECT_EQ(os::DeleteIpForwardEntry(&routes[1]), os::NO_ERROR);
  EXPECT_EQ(os::DeleteIpForwardEntry(&routes[1]), os::ERROR_NOT_FOUND);
  EXPECT_EQ(Routes().size(), 3u);
}

// The next hop of a route of ours, as a session's next-hop path sets it.
TEST_P(FakeBackend, NeighbourSetTwiceDeleteOnce) {
  const os::MIB_IPFORWARDROW via = HostRoute("10.0.0.5", "192.168.1.50", 1);
  ASSERT_EQ(os::SetIpForwardEntry(&via), os::NO_ERROR);
  os::MIB_IPNETROW row{};
  row.dwIndex = host->indexA;
  row.dwAddr = os::inet_addr("192.168.1.50");
  row.dwPhysAddrLen = 6;
  row.bPhysAddr[5] = 0x42;
  row.dwType = os::MIB_IPNET_TYPE_STATIC;
  EXPECT_EQ(os::SetIpNetEntry(&row), os::NO_ERROR);
  row.bPhysAddr[5] = 0x43;
  EXPECT_EQ(os::SetIpNetEntry(&row), os::NO_ERROR);
  EXPECT_EQ(os::DeleteIpNetEntry(&row), os::NO_ERROR);
  EXPECT_EQ(os::DeleteIpNetEntry(&row), os::ERROR_NOT_FOUND);
}

// The kernel's tables change only through the helper's sessions: a host
// route to a device the helper heard, on-link, and nothing else.
class KernelBackend : public Backends {
 protected:
  static std::string Tables() {
    return netns::Exec({"ip", "-4", "route", "show", "table", "all"}) +
           netns::Exec({"ip", "-4", "neigh", "show", "nud", "permanent"});
  }
  std::optional<os::MIB_IPFORWARDROW> RowTo(const char* address) {
    for (const os::MIB_IPFORWARDROW& row : Routes()) {
      if (row.dwForwardDest == os::inet_addr(address)) return row;
    }
    return std::nullopt;
  }
};

TEST_P(KernelBackend, TheCallsBecomeSessionsWithDevicesTheHelperHeard) {
  netns::Exec({"ip", "route", "add", "10.0.0.7/32", "dev", "v0", "metric", "5", "proto", "static"});
  const std::string before = Tables();
  // No device answered from it.
  const os::MIB_IPFORWARDROW unheard = HostRoute("10.0.0.99", "192.168.1.10", 1);
  EXPECT_EQ(os::SetIpForwardEntry(&unheard), os::ERROR_ACCESS_DENIED);
  // Through another host than the adapter itself.
  const os::MIB_IPFORWARDROW via = HostRoute("10.0.0.5", "192.168.1.1", 1);
  EXPECT_EQ(os::SetIpForwardEntry(&via), os::ERROR_ACCESS_DENIED);
  // No neighbour entry is ever made.
  os::MIB_IPNETROW neighbour{};
  neighbour.dwIndex = host->indexA;
  neighbour.dwAddr = os::inet_addr("192.168.1.1");
  neighbour.dwPhysAddrLen = 6;
  neighbour.bPhysAddr[5] = 0x42;
  neighbour.dwType = os::MIB_IPNET_TYPE_STATIC;
  EXPECT_EQ(os::SetIpNetEntry(&neighbour), os::ERROR_NOT_SUPPORTED);
  // An administrator's route stays.
  const std::optional<os::MIB_IPFORWARDROW> admins = RowTo("10.0.0.7");
  ASSERT_TRUE(admins);
  EXPECT_EQ(os::DeleteIpForwardEntry(&*admins), os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Tables(), before);

  // A device that answered: its session's route, marked with the helper's run.
  const os::MIB_IPFORWARDROW session = HostRoute("10.0.0.5", "192.168.1.10", 1);
  ASSERT_EQ(os::SetIpForwardEntry(&session), os::NO_ERROR);
  EXPECT_THAT(
      netns::Exec({"ip", "-4", "route", "show", "10.0.0.5"}),
      ::testing::MatchesRegex("10\\.0\\.0\\.5 dev v0 proto 78 scope link realm [1-9][0-9]* \n"));
  // Its deletion is left to the session's end.
  const std::optional<os::MIB_IPFORWARDROW> ours = RowTo("10.0.0.5");
  ASSERT_TRUE(ours);
  EXPECT_EQ(os::DeleteIpForwardEntry(&*ours), os::NO_ERROR);
  EXPECT_NE(netns::Exec({"ip", "-4", "route", "show", "10.0.0.5"}), "");
  EXPECT_EQ(os::RestoreIpTables(), os::NO_ERROR);
  EXPECT_EQ(Tables(), before);
}

INSTANTIATE_TEST_SUITE_P(FakeAndKernel, Backends, ::testing::Values("fake", "kernel"),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Fake, FakeBackend, ::testing::Values("fake"),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Kernel, KernelBackend, ::testing::Values("kernel"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

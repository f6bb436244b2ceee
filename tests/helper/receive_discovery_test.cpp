// Discovery through the helper with the simulated devices in another subnet
// and the PC's reverse-path filter on, as current desktops have it (loose, no
// default route: a PC wired to the device alone). The product's discovery
// code runs unchanged: its bind() of each adapter socket starts the helper's
// listening, its recvfrom returns what the helper received.
// The project's headers first: the system's below make macros of some of their names.
#include "core/adapter_table.h"
#include "core/product_table.h"
#include "discovery/datagram.h"
#include "discovery/endpoints.h"
#include "discovery/kx_find.h"
#include "platform/iphlp/helper_client.h"
#include "platform/net/inet.h"
#include "platform/net/receive_drops.h"
#include "platform/net/socket.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/memory_window.h"
#include "tests/discovery/discovery_state.h"
#include "tests/support/device_link.h"
#include "tests/support/eventually.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace {

using tivesta_test::Eventually;

class DiscoveryThroughHelper : public tivesta_test::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped()) return;
    char dir[] = "/tmp/tivesta-discovery-helper-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    runtimeDir_ = dir;
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
    os::SetNetworkHelperPathForTesting(TIVESTA_HELPER_PATH);
    ResetDiscoveryState();
    window_.SetHandler([](os::UINT, os::WPARAM, os::LPARAM) { return 0; });
  }
  void TearDown() override {
    StopDiscoveryAndReset();
    os::StopNetworkHelper();
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
    NetnsTest::TearDown();
  }

  void Link(std::vector<tivesta_test::SimDevice> devices) {
    tivesta_test::LinkOptions options;
    options.devices = std::move(devices);
    options.pcRpFilter = 2;
    ASSERT_TRUE(StartLink(options));
  }

  // The window's start-up order: the helper first, then discovery.
  void Discover() {
    const os::NetworkHelperState helper = os::StartNetworkHelper();
    ASSERT_TRUE(helper.running) << helper.problem;
    ASSERT_TRUE(helper.receiving);
    std::snprintf(AdapterTable[0].AdapterIp, AddressTextSize, "192.168.1.20");
    std::snprintf(AdapterTable[0].AdapterMask, AddressTextSize, "255.255.255.0");
    unsigned mac[6] = {};
    std::sscanf(link().pcMac().c_str(), "%x:%x:%x:%x:%x:%x", &mac[0], &mac[1], &mac[2], &mac[3],
                &mac[4], &mac[5]);
    for (int i = 0; i < 6; ++i) AdapterTable[0].AdapterMac[i] = static_cast<std::uint8_t>(mac[i]);
    AdapterTable[0].IfIndex = static_cast<std::uint32_t>(link().pcIfIndex());
    adapters_.InsertItem(0, "192.168.1.20");
    AttachLists(&products_, &routes_, &adapters_);
    ASSERT_EQ(BeginKXFind(), 1);
  }

  int Results() { return window_.Count(WM_DISCOVERY_RESULT); }

  std::string runtimeDir_;
  os::MemoryListView products_, routes_, adapters_;
  os::MemoryWindow window_;
  os::ScopedMainWindow main_{&window_};
};

TEST_F(DiscoveryThroughHelper, DevicesInAnotherSubnetAreListedOnceDespiteTheFilter) {
  Link({{"0a:1b:2c:00:00:01", "10.0.0.1", "KX-1", "unicast", ""},
        {"0a:1b:2c:00:00:02", "10.0.0.2", "KX-2", "subnet", "reply=subnet"},
        {"0a:1b:2c:00:00:03", "10.0.0.3", "KX-3", "limited", "reply=broadcast"}});
  const std::uint64_t drops = os::ReversePathDropCount();
  Discover();
  ASSERT_TRUE(Eventually([&] { return products_.GetItemCount() == 3; }));
  // Every device has answered several requests by now; each is listed once.
  ASSERT_GE(link().WaitForLog({"tx", "cmd=2", "device=0a:1b:2c:00:00:03"}, 3), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(products_.GetItemCount(), 3);
  EXPECT_EQ(Results(), 3);
  std::set<std::string> names;
  for (const auto& row : products_.Rows()) names.insert(row.at(1));
  EXPECT_EQ(names, (std::set<std::string>{"unicast", "subnet", "limited"}));
  // The kernel dropped the unicast replies, which the helper heard all the same.
  EXPECT_GT(os::ReversePathDropCount(), drops);
  EXPECT_EQ(os::ExplainDroppedReplies(drops), "");
}

// A reply from a device's own IP stack over a virtual link leaves its UDP
// checksum to hardware that never computes it; the helper takes it as the
// kernel would.
TEST_F(DiscoveryThroughHelper, AReplyWhoseChecksumWasLeftToHardwareComesThrough) {
  Link({{"0a:1b:2c:00:00:01", "10.0.0.1", "KX-1", "first", ""}});
  const os::NetworkHelperState helper = os::StartNetworkHelper();
  ASSERT_TRUE(helper.receiving) << helper.problem;
  const os::SOCKET s = CreateUdpSocket("192.168.1.20", DevicePort);
  ASSERT_NE(s, 0);
  // The device learns the PC's MAC as it would from a request.
  ASSERT_EQ(link()
                .RunInDevice({"ip", "neigh", "replace", "192.168.1.20", "lladdr", link().pcMac(),
                              "dev", "tvd0"})
                .exitCode,
            0);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string ns = "/proc/" + std::to_string(link().deviceNamespacePid()) + "/ns/net";
    const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(1);
    const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(7779);
    from.sin_addr.s_addr = inet_addr("10.0.0.1");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(7778);
    to.sin_addr.s_addr = inet_addr("192.168.1.20");
    const char payload[152] = {'K', 'X'};
    if (::bind(u, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::sendto(u, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
            static_cast<ssize_t>(sizeof payload)) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  char buffer[1514] = {};
  int n = -1;
  os::SOCKADDR_IN source{};
  ASSERT_TRUE(Eventually([&] {
    int length = sizeof source;
    n = os::recvfrom(s, buffer, sizeof buffer, 0, &source, &length);
    return n > 0;
  }));
  EXPECT_EQ(n, 152);
  EXPECT_EQ(std::string(buffer, 2), "KX");
  EXPECT_EQ(std::string(os::inet_ntoa(source.sin_addr.s_addr)), "10.0.0.1");
  EXPECT_EQ((os::ntohs)(source.sin_port), 7779);  // a macro in optimised builds
  os::closesocket(s);
}

}  // namespace

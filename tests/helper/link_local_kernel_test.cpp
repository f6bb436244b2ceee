// The link-local claim on a real kernel (kernel_fixture.h), on w0, a wired
// port with carrier and no IPv4 address whose peer w1 stays silent: the
// address is the run's, marked as ours, its prefix route behind any other
// port's; a session's end keeps it, the run's end takes it away, and so does
// the next start after a killed helper. Ports that are not a wired port of
// their own, down, without carrier or addressed already get none.
//
// Then a link whose other end answers every candidate's last probe late,
// just before the claim would take it: each candidate becomes a conflict only
// at the end of its probing, which without a bound kept the helper busy for
// about 70 s. The claim ends within its bound, claims nothing, and the
// helper's answer comes well inside the window's wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "helper/kernel_tables.h"
#include "helper/run_name.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"
#include "tests/helper/helper_process.h"
#include "tests/helper/kernel_fixture.h"
#include "tests/iphlp/netns.h"

namespace {

namespace proto = os::helper_protocol;
using helper_test::HelperProcess;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class LinkLocalOnKernel : public helper_test::HelperOnKernel {
 protected:
  void SetUp() override {
    HelperOnKernel::SetUp();
    if (IsSkipped()) return;
    Exec({"ip", "link", "add", "w0", "type", "veth", "peer", "name", "w1"});
    Exec({"ip", "link", "set", "w0", "up"});
    Exec({"ip", "link", "set", "w1", "up"});
    port_ = netns::IndexOf("w0");
  }
  static proto::Request Claim(unsigned ifIndex) {
    proto::Request r;
    r.kind = proto::RequestKind::AddLinkLocal;
    r.ifIndex = ifIndex;
    return r;
  }
  static std::string PortAddresses() { return Exec({"ip", "-4", "addr", "show", "dev", "w0"}); }
  // The address the helper claimed, seen on the port with its marks: our
  // protocol, and its prefix route at the run's metric, behind any other's.
  std::string ClaimOn(HelperProcess& helper) {
    const auto reply = helper.Send(Claim(port_));
    if (!reply || reply->code != os::NO_ERROR) {
      ADD_FAILURE() << (reply ? reply->detail : std::string("no reply"));
      return {};
    }
    const std::uint32_t host = os::ntohl(os::inet_addr(reply->detail.c_str()));
    EXPECT_GE(host, 0xA9FE0100u) << reply->detail;
    EXPECT_LE(host, 0xA9FEFEFFu) << reply->detail;
    EXPECT_THAT(PortAddresses(), HasSubstr("inet " + reply->detail + "/16"));
    // This iproute2 does not print an address's protocol.
    std::vector<helper::AddressRecord> addresses;
    EXPECT_EQ(helper::ReadAddresses(addresses).error, 0);
    EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(), [&](const auto& a) {
      return a.ifIndex == port_ && a.address == os::inet_addr(reply->detail.c_str()) &&
             a.prefixLength == 16 && a.protocol == proto::kRouteProtocol;
    }));
    const std::uint16_t mark = helper::RunMark(helper.RunName(runtimeDir_));
    EXPECT_THAT(Exec({"ip", "-4", "route", "show", "169.254.0.0/16"}),
                HasSubstr("dev w0 proto kernel scope link src " + reply->detail + " metric " +
                          std::to_string(helper::AddressMetricOf(mark))));
    return reply->detail;
  }
  unsigned port_ = 0;
};

TEST_F(LinkLocalOnKernel, TheAddressOutlivesASessionAndGoesWithTheRun) {
  const std::string before = Tables();
  {
    HelperProcess helper(runtimeDir_);
    ASSERT_TRUE(helper.greeting());
    const std::string address = ClaimOn(helper);
    ASSERT_FALSE(address.empty());
    // Asked again, the same address; a port with an address of its own gets none.
    const auto again = helper.Send(Claim(port_));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, os::NO_ERROR);
    EXPECT_EQ(again->detail, address);
    EXPECT_EQ(helper.Code(Claim(index())), os::ERROR_ACCESS_DENIED);
    OpenSession(helper, "10.0.0.5");
    EXPECT_EQ(helper.Code(helper_test::SessionRequest(proto::RequestKind::EndSession)),
              os::NO_ERROR);
    EXPECT_EQ(RoutesTo("10.0.0.5"), "");
    EXPECT_THAT(PortAddresses(), HasSubstr("inet " + address + "/16"));
    EXPECT_EQ(helper.CloseAndWait(), 0);
  }
  EXPECT_EQ(Tables(), before);
}

TEST_F(LinkLocalOnKernel, AKilledHelpersAddressIsRemovedByTheNextStart) {
  const std::string before = Tables();
  std::string address;
  {
    HelperProcess killed(runtimeDir_);
    address = ClaimOn(killed);
    killed.SignalAndWait(SIGKILL);
  }
  ASSERT_THAT(PortAddresses(), HasSubstr("inet " + address + "/16"));
  HelperProcess next(runtimeDir_);
  ASSERT_TRUE(next.greeting());
  EXPECT_THAT(next.greeting()->restored, HasSubstr("removed the link-local address " + address));
  EXPECT_EQ(Tables(), before);
}

// A port that may not get one, as the case leaves it.
struct Port {
  const char* name;
  std::vector<std::vector<std::string>> commands;
  const char* port;  // the port asked for; nullptr: an index no port has
};

class LinkLocalRefused : public LinkLocalOnKernel, public ::testing::WithParamInterface<Port> {};

TEST_P(LinkLocalRefused, OnAPortThatIsNotAWiredPortOfItsOwnReadyForIt) {
  const Port& c = GetParam();
  for (const auto& command : c.commands) {
    if (!Run(command)) GTEST_SKIP() << "this kernel cannot: " << ::testing::PrintToString(command);
  }
  HelperProcess helper(runtimeDir_);
  ASSERT_TRUE(helper.greeting() && helper.greeting()->privileged);
  const auto reply = helper.Send(Claim(c.port != nullptr ? netns::IndexOf(c.port) : 99999));
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->code, os::NO_ERROR);
  EXPECT_THAT(Exec({"ip", "-4", "addr", "show"}), ::testing::Not(HasSubstr("169.254.")));
}

INSTANTIATE_TEST_SUITE_P(
    Helper, LinkLocalRefused,
    ::testing::Values(
        Port{"NoCarrier", {{"ip", "link", "set", "w1", "down"}}, "w0"},
        Port{"Down", {{"ip", "link", "set", "w0", "down"}}, "w0"}, Port{"NoSuchPort", {}, nullptr},
        Port{"AddressedAlready", {}, "v0"}, Port{"Loopback", {}, "lo"},
        Port{"ABridgesMember",
             {{"ip", "link", "add", "br0", "type", "bridge"},
              {"ip", "link", "set", "br0", "up"},
              {"ip", "link", "set", "w0", "master", "br0"}},
             "w0"},
        Port{"ABridge",
             {{"ip", "link", "add", "br0", "type", "bridge"},
              {"ip", "link", "set", "w0", "master", "br0"},
              {"ip", "link", "set", "br0", "up"}},
             "br0"},
        Port{"AVlan",
             {{"ip", "link", "add", "link", "w0", "name", "w0.7", "type", "vlan", "id", "7"},
              {"ip", "link", "set", "w0.7", "up"}},
             "w0.7"},
        Port{"AMacvlan",
             {{"ip", "link", "add", "link", "w0", "name", "mw0", "type", "macvlan"},
              {"ip", "link", "set", "mw0", "up"}},
             "mw0"}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr std::size_t kArpLength = 28;

// Answers the third probe for each candidate `delay` after it, as the
// candidate's owner (sender address = the candidate).
class LateAnswerer {
 public:
  LateAnswerer(unsigned ifIndex, std::chrono::milliseconds delay)
      : ifIndex_(ifIndex), delay_(delay) {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, os::htons(ETH_P_ARP));
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = os::htons(ETH_P_ARP);
    where.sll_ifindex = static_cast<int>(ifIndex);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~LateAnswerer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return thread_.joinable(); }
  int answered() const { return answered_; }

 private:
  void Run() {
    std::map<std::uint32_t, int> probes;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      std::uint8_t arp[64];
      sockaddr_ll from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, arp, sizeof arp, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < static_cast<ssize_t>(kArpLength) || from.sll_pkttype == PACKET_OUTGOING) continue;
      std::uint32_t sender;
      std::uint32_t target;
      std::memcpy(&sender, arp + 14, 4);
      std::memcpy(&target, arp + 24, 4);
      const bool probe = arp[7] == ARPOP_REQUEST && sender == 0 &&
                         (os::ntohl(target) >> 16) == 0xA9FE;  // 169.254/16
      if (!probe || ++probes[target] != 3) continue;
      std::this_thread::sleep_for(delay_);
      Answer(target, arp + 8);
    }
  }
  void Answer(std::uint32_t candidate, const std::uint8_t* prober) {
    std::uint8_t arp[kArpLength] = {
        0, ARPHRD_ETHER, ETH_P_IP >> 8, ETH_P_IP & 0xFF, 6, 4, 0, ARPOP_REPLY, 0x02, 0x77, 0, 0, 0,
        1};
    std::memcpy(arp + 14, &candidate, 4);
    std::memcpy(arp + 18, prober, 6);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = os::htons(ETH_P_ARP);
    to.sll_ifindex = static_cast<int>(ifIndex_);
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xFF, 6);
    if (::sendto(fd_, arp, sizeof arp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(sizeof arp)) {
      ++answered_;
    }
  }

  int fd_ = -1;
  unsigned ifIndex_;
  std::chrono::milliseconds delay_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

TEST(LinkLocalClaimOnKernel, ADeviceAnsweringEveryCandidateLateCannotStretchTheClaim) {
  std::string why;
  if (!netns::EnterFreshNamespace(why)) GTEST_SKIP() << why;
  netns::Exec({"ip", "link", "add", "w0", "type", "veth", "peer", "name", "w1"});
  netns::Exec({"ip", "link", "set", "w0", "up"});
  netns::Exec({"ip", "link", "set", "w1", "up"});
  char dir[] = "/tmp/tivesta-claim-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  LateAnswerer device(netns::IndexOf("w1"), 1800ms);  // inside ANNOUNCE_WAIT (2 s)
  ASSERT_TRUE(device.ok());
  {
    HelperProcess helper(dir);
    ASSERT_TRUE(helper.greeting());
    proto::Request claim;
    claim.kind = proto::RequestKind::AddLinkLocal;
    claim.ifIndex = netns::IndexOf("w0");
    const auto start = std::chrono::steady_clock::now();
    const auto reply = helper.Send(claim);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->code, os::NO_ERROR) << reply->detail;
    // Within the bound (15 s) and well inside the window's 30 s wait.
    EXPECT_LT(took, 16s);
    EXPECT_GE(device.answered(), 2) << "the device did not answer as planned";
    EXPECT_THAT(netns::Exec({"ip", "-4", "addr", "show", "dev", "w0"}),
                ::testing::Not(::testing::HasSubstr("inet ")));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

// The link-local claim on a real link whose other end answers every
// candidate's last probe late, just before the claim would take it: each
// candidate becomes a conflict only at the end of its probing, which without a
// bound kept the helper busy for about 70 s. The claim ends within its bound,
// claims nothing, and the helper's answer comes well inside the window's wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"
#include "tests/helper/helper_process.h"
#include "tests/iphlp/netns.h"

namespace {

namespace proto = os::helper_protocol;
using namespace std::chrono_literals;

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
    helper_test::HelperProcess helper(dir);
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

// Junk on the wire while the real window (the driver program, with its
// helper) finds the simulated device and opens a session with it: empty,
// short and long datagrams, wrong magic, replies to be ignored (version 0,
// type 203) and a forged denial from another MAC, all to the PC's port 7778,
// sent by a thread in the device's namespace on a packet socket. At 10 and
// 100 datagrams a second the session is accepted and outlives the 5 s
// response timer; at 10,000 a second the device is listed again after a
// Refresh and its session is accepted all the same.
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "discovery/datagram.h"
#include "gtest/gtest.h"
#include "tests/helper/frames.h"
#include "tests/support/device_link.h"
#include "tests/ui/window_netns_test.h"
#include "tests/ui/window_process.h"

namespace {

using namespace std::chrono_literals;
using uitest::WindowProcess;

constexpr const char* kDevice = "10.0.0.5";

std::vector<std::uint8_t> MacOf(const std::string& text) {
  unsigned m[6] = {};
  std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
  return {static_cast<std::uint8_t>(m[0]), static_cast<std::uint8_t>(m[1]),
          static_cast<std::uint8_t>(m[2]), static_cast<std::uint8_t>(m[3]),
          static_cast<std::uint8_t>(m[4]), static_cast<std::uint8_t>(m[5])};
}

// A 152-byte datagram with the magic, `version` and `type`, from `mac`.
std::vector<std::uint8_t> Datagram(std::uint32_t version, std::uint32_t type,
                                   const std::vector<std::uint8_t>& mac) {
  std::vector<std::uint8_t> d(DatagramSize, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put32(0, DatagramMagic);
  put32(4, version);
  put32(8, type);
  std::copy(mac.begin(), mac.end(), d.begin() + 120);
  return d;
}

// The junk, one frame of each kind, addressed to the PC.
std::vector<std::vector<std::uint8_t>> JunkFrames(const std::vector<std::uint8_t>& pcMac) {
  const std::vector<std::uint8_t> stranger = {0x02, 0x00, 0x00, 0x00, 0x00, 0x66};
  std::vector<std::vector<std::uint8_t>> payloads = {
      {},
      {0x89},
      std::vector<std::uint8_t>(1400, 0xAB),
      std::vector<std::uint8_t>(DatagramSize, 0x5A),
      Datagram(0, FindReply, stranger),
      Datagram(3, 203, stranger),
      Datagram(3, SessionDenied, stranger),
  };
  std::vector<std::vector<std::uint8_t>> result;
  for (auto& payload : payloads) {
    frames::Udp udp;
    udp.source = kDevice;
    udp.payload = std::move(payload);
    std::vector<std::uint8_t> frame(pcMac);
    frame.insert(frame.end(), stranger.begin(), stranger.end());
    frame.push_back(0x08);
    frame.push_back(0x00);
    const auto packet = frames::Packet(udp);
    frame.insert(frame.end(), packet.begin(), packet.end());
    result.push_back(std::move(frame));
  }
  return result;
}

// Sends the junk at `perSecond` from the device's namespace until destroyed.
class JunkSender {
 public:
  JunkSender(pid_t deviceNamespace, const std::string& interface,
             std::vector<std::vector<std::uint8_t>> frames, int perSecond)
      : thread_([=, this] { Run(deviceNamespace, interface, frames, perSecond); }) {}
  ~JunkSender() {
    stop_ = true;
    thread_.join();
  }
  long sent() const { return sent_; }
  std::string error() const { return error_; }

 private:
  void Run(pid_t deviceNamespace, const std::string& interface,
           const std::vector<std::vector<std::uint8_t>>& frames, int perSecond) {
    // Only this thread moves into the device's namespace.
    const int ns = ::open(("/proc/" + std::to_string(deviceNamespace) + "/ns/net").c_str(),
                          O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
      error_ = "cannot enter the device's namespace";
      if (ns >= 0) ::close(ns);
      return;
    }
    ::close(ns);
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(::if_nametoindex(interface.c_str()));
    to.sll_halen = 6;
    if (fd < 0 || to.sll_ifindex == 0) {
      error_ = "no packet socket on " + interface;
      if (fd >= 0) ::close(fd);
      return;
    }
    // Ticks of 10 ms, each with its share of the second's datagrams.
    const auto start = std::chrono::steady_clock::now();
    std::size_t next = 0;
    for (int tick = 1; !stop_; ++tick) {
      const long due = static_cast<long>(perSecond) * tick / 100;
      for (; sent_ < due && !stop_; ++sent_, ++next) {
        const auto& frame = frames[next % frames.size()];
        ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      std::this_thread::sleep_until(start + tick * 10ms);
    }
    ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> sent_{0};
  std::string error_;
  std::thread thread_;
};

struct FloodCase {
  const char* name;
  int perSecond;
  bool refresh;  // a Refresh during the flood, then the session
};

class JunkFloodTest : public uitest::WindowNetnsTest,
                      public ::testing::WithParamInterface<FloodCase> {};

TEST_P(JunkFloodTest, TheDeviceIsListedAndItsSessionAcceptedThroughTheJunk) {
  const FloodCase& c = GetParam();
  ASSERT_TRUE(StartLink());
  WindowProcess window(uitest::WindowOptions{dir_, dir_ + "/window.err", {}, false});
  ASSERT_EQ(window.Command("wait-product 20", 30s), std::string("ok ") + kDevice)
      << window.ErrorOutput() << window.EventsText();

  JunkSender junk(link().deviceNamespacePid(), link().options().deviceInterface,
                  JunkFrames(MacOf(link().pcMac())), c.perSecond);
  std::this_thread::sleep_for(1s);
  if (c.refresh) {
    ASSERT_EQ(window.Command("refresh"), "ok");
    EXPECT_EQ(window.Command("wait-product 20", 30s), std::string("ok ") + kDevice)
        << window.EventsText();
  }
  ASSERT_EQ(window.Command("open-web"), "ok");
  EXPECT_EQ(window.Command("wait-state 2 10", 20s), "ok 2") << window.EventsText();
  // Past the 5 s response timer: the session is still on, nothing was said.
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(window.Command("state"), "ok 2") << window.EventsText();
  EXPECT_TRUE(junk.error().empty()) << junk.error();
  EXPECT_GT(junk.sent(), c.perSecond * 6L) << "the junk was not sent";
  for (const auto& e : window.Events()) {
    EXPECT_NE(e.rfind("box ", 0), 0u) << e;
  }
  // The junk produced no product row of its own.
  EXPECT_EQ(window.Command("products"), std::string("ok 1"));

  ASSERT_EQ(window.Command("exit"), "ok");
  EXPECT_TRUE(window.WaitForExit(30s)) << window.ErrorOutput();
}

INSTANTIATE_TEST_SUITE_P(Rates, JunkFloodTest,
                         ::testing::Values(FloodCase{"ten_a_second", 10, false},
                                           FloodCase{"a_hundred_a_second", 100, false},
                                           FloodCase{"ten_thousand_a_second", 10000, true}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/inet.h"
#include "platform/net/socket.h"
#include "tests/net/link_fixture.h"

namespace {

const testlink::Mac kDeviceMac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const testlink::Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

os::SOCKET Bound(const char* ip) {
  const os::SOCKET s = os::socket(os::AF_INET, os::SOCK_DGRAM, 0);
  EXPECT_GT(s, 0);
  os::ULONG on = 1;
  os::ioctlsocket(s, os::FIONBIO, &on);
  os::SOCKADDR_IN local{};
  local.sin_family = os::AF_INET;
  local.sin_port = os::htons(7778);
  local.sin_addr.s_addr = os::inet_addr(ip);
  EXPECT_EQ(os::bind(s, &local, sizeof local), 0) << ip;
  return s;
}

// One datagram from the socket, or the error as a negative number.
int Receive(os::SOCKET s, std::vector<char>& into) {
  into.assign(1514, 0);
  os::SOCKADDR_IN from{};
  int fromLength = sizeof from;
  const int n = os::recvfrom(s, into.data(), static_cast<int>(into.size()), 0, &from, &fromLength);
  if (n < 0) return -os::WSAGetLastError();
  into.resize(static_cast<std::size_t>(n));
  return n;
}

class SocketOnLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    link_ = testlink::Link::Create(reason);
    if (!link_) {
      if (!reason.empty()) GTEST_SKIP() << reason;
      FAIL();
    }
  }

  void FromDevice(const std::string& dstIp, std::vector<std::uint8_t> payload,
                  testlink::Mac dstMac) {
    link_->Inject({dstMac, kDeviceMac, "10.0.0.5", dstIp, 7778, 7778, std::move(payload)});
  }

  std::unique_ptr<testlink::Link> link_;
};

// Two adapters in one subnet and a third in another, all on one interface:
// every datagram a device sends reaches exactly one adapter's socket, the one
// its address names; a broadcast goes to the first adapter it belongs to.
TEST_F(SocketOnLink, EachDatagramReachesOneAdapterOnce) {
  link_->AddPcAddress("192.168.1.20/24");
  link_->AddPcAddress("192.168.1.21/24");
  link_->AddPcAddress("10.1.0.20/16");
  const char* adapters[] = {"192.168.1.20", "192.168.1.21", "10.1.0.20"};
  std::vector<os::SOCKET> sockets;
  for (const char* ip : adapters) sockets.push_back(Bound(ip));

  struct Case {
    const char* to;
    bool broadcastMac;
    int adapter;
  };
  const Case cases[] = {
      {"192.168.1.20", false, 0},   {"192.168.1.21", false, 1}, {"192.168.1.255", true, 0},
      {"255.255.255.255", true, 0}, {"10.1.255.255", true, 2},  {"10.1.0.20", false, 2},
  };
  for (std::uint8_t tag = 0; tag < std::size(cases); ++tag) {
    const auto& c = cases[tag];
    FromDevice(c.to, {tag, 1, 2, 3}, c.broadcastMac ? kBroadcastMac : link_->PcMac());
  }
  usleep(100 * 1000);

  std::map<int, std::vector<int>> seenBy;  // tag -> adapters that received it
  for (int a = 0; a < 3; ++a) {
    std::vector<char> d;
    int n;
    while ((n = Receive(sockets[static_cast<std::size_t>(a)], d)) > 0) {
      ASSERT_EQ(n, 4);
      seenBy[d[0]].push_back(a);
    }
    EXPECT_EQ(n, -os::WSAEWOULDBLOCK);
  }
  for (std::uint8_t tag = 0; tag < std::size(cases); ++tag) {
    EXPECT_EQ(seenBy[tag], std::vector<int>{cases[tag].adapter}) << "to " << cases[tag].to;
  }
  for (auto s : sockets) EXPECT_EQ(os::closesocket(s), 0);
}

// A datagram longer than the receive buffer is an error and is gone; the next
// one is read normally. The same holds for the broadcast path.
TEST_F(SocketOnLink, DropsADatagramLongerThanTheBuffer) {
  link_->SetMtu(4000);
  link_->AddPcAddress("192.168.1.20/24");
  const os::SOCKET s = Bound("192.168.1.20");
  for (const char* to : {"192.168.1.20", "192.168.1.255"}) {
    const auto mac = std::string(to) == "192.168.1.20" ? link_->PcMac() : kBroadcastMac;
    FromDevice(to, std::vector<std::uint8_t>(2000, 7), mac);
    FromDevice(to, std::vector<std::uint8_t>(152, 9), mac);
    usleep(50 * 1000);
    std::vector<char> d;
    EXPECT_EQ(Receive(s, d), -os::WSAEMSGSIZE) << to;
    EXPECT_EQ(Receive(s, d), 152) << to;
    EXPECT_EQ(Receive(s, d), -os::WSAEWOULDBLOCK) << to;
  }
  os::closesocket(s);
}

// The wait for the adapters' datagrams wakes for one that comes to the
// socket itself or by the broadcast path, runs out when nothing comes, and
// ends when its stop is triggered (else this test would sit out a minute).
TEST_F(SocketOnLink, TheWaitForDatagramsWakesForEitherPathAndForTheStop) {
  link_->AddPcAddress("192.168.1.20/24");
  const os::SOCKET sockets[] = {0, Bound("192.168.1.20")};  // a 0 is skipped
  std::stop_source never;
  EXPECT_FALSE(os::WaitForDatagrams(sockets, 2, 50, never.get_token()));
  for (const char* to : {"192.168.1.20", "192.168.1.255"}) {
    const auto mac = std::string(to) == "192.168.1.20" ? link_->PcMac() : kBroadcastMac;
    FromDevice(to, std::vector<std::uint8_t>(152, 9), mac);
    EXPECT_TRUE(os::WaitForDatagrams(sockets, 2, 60000, never.get_token())) << to;
    std::vector<char> d;
    EXPECT_EQ(Receive(sockets[1], d), 152) << to;
    EXPECT_EQ(Receive(sockets[1], d), -os::WSAEWOULDBLOCK) << to;
  }
  std::stop_source stop;
  std::thread stopper([&] {
    usleep(50 * 1000);
    stop.request_stop();
  });
  EXPECT_FALSE(os::WaitForDatagrams(sockets, 2, 60000, stop.get_token()));
  stopper.join();
  EXPECT_FALSE(os::WaitForDatagrams(sockets, 2, 60000, stop.get_token()));  // already stopped
  os::closesocket(sockets[1]);
}

// A socket may send to its subnet's broadcast address, and what leaves carries
// the adapter's address and port.
TEST_F(SocketOnLink, SendsToTheDirectedBroadcast) {
  link_->AddPcAddress("192.168.1.20/24");
  const os::SOCKET s = Bound("192.168.1.20");
  const int on = 1;
  ASSERT_EQ(os::setsockopt(s, os::SOL_SOCKET, os::SO_BROADCAST, reinterpret_cast<const char*>(&on),
                           sizeof on),
            0);
  os::SOCKADDR_IN to{};
  to.sin_family = os::AF_INET;
  to.sin_port = os::htons(7778);
  to.sin_addr.s_addr = os::inet_addr("192.168.1.255");
  const char bytes[3] = {1, 2, 3};
  ASSERT_EQ(os::sendto(s, bytes, 3, 0, &to, sizeof to), 3);
  const auto frame = link_->Capture(7778, 2000);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->srcIp, "192.168.1.20");
  EXPECT_EQ(frame->dstIp, "192.168.1.255");
  EXPECT_EQ(frame->srcPort, 7778);
  EXPECT_EQ(frame->dstMac, kBroadcastMac);
  os::closesocket(s);
}

TEST(Socket, IsNeverZeroEvenWithoutStandardInput) {
  const int saved = dup(0);
  close(0);
  const os::SOCKET s = os::socket(os::AF_INET, os::SOCK_DGRAM, 0);
  EXPECT_GT(s, 0);
  os::closesocket(s);
  dup2(saved, 0);
  close(saved);
}

TEST(Socket, RefusesWhatItDoesNotModel) {
  EXPECT_EQ(os::socket(23, os::SOCK_DGRAM, 0), os::INVALID_SOCKET);
  EXPECT_EQ(os::WSAGetLastError(), os::WSAEAFNOSUPPORT);
}

}  // namespace

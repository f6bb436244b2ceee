// Discovery datagrams received below the IP stack by the helper and returned
// by the sockets' recvfrom, on a real kernel. Each case runs in a network
// namespace of its own with a veth pair: the PC end (192.168.1.20/24) and a
// wire end where a packet socket plays the devices, here 10.0.0.5, in another
// subnet with no route back to it. The window's side is the real one: the
// helper is started by the platform's client and the sockets are the
// platform's.
// The platform's socket names first: the system headers below make macros of some.
#include "platform/net/socket.h"

namespace {
constexpr int kAfInet = os::AF_INET;
constexpr int kSockDgram = os::SOCK_DGRAM;
constexpr int kSolSocket = os::SOL_SOCKET;
constexpr int kSoBroadcast = os::SO_BROADCAST;
constexpr long kFionbio = os::FIONBIO;
}  // namespace

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/iphlp/helper_client.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"
#include "platform/net/receive_drops.h"
#include "platform/net/relay_message.h"
#include "tests/helper/device_answer.h"
#include "tests/helper/frames.h"
#include "tests/helper/helper_process.h"
#include "tests/net/link_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/helper_children.h"

namespace {

namespace proto = os::helper_protocol;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

const testlink::Mac kDeviceMac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const testlink::Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Long enough for a loaded machine; a passing case never waits for it.
constexpr auto kPatience = std::chrono::seconds(5);

struct Got {
  std::uint8_t tag;
  std::size_t length;
  std::string from;
  std::uint16_t port;
};

void WriteSetting(const std::string& path, const std::string& value) {
  std::ofstream(path) << value;
}

std::string Output(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

bool HaveProgram(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    if (::access((dir + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Packet sockets in this namespace bound to interface `ifIndex` (/proc/net/packet).
int PacketSocketsOn(unsigned ifIndex) {
  std::ifstream in("/proc/net/packet");
  std::string line;
  std::getline(in, line);  // sk RefCnt Type Proto Iface R Rmem User Inode
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string sk, refs, type, protocol;
    unsigned iface = 0;
    if (words >> sk >> refs >> type >> protocol >> iface && iface == ifIndex) ++count;
  }
  return count;
}

// The bytes waiting in the packet sockets on the interface, not read yet.
long PacketBacklogOn(unsigned ifIndex) {
  std::ifstream in("/proc/net/packet");
  std::string line;
  std::getline(in, line);  // sk RefCnt Type Proto Iface R Rmem User Inode
  long backlog = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string sk, refs, type, protocol, running;
    unsigned iface = 0;
    long rmem = 0;
    if (words >> sk >> refs >> type >> protocol >> iface >> running >> rmem && iface == ifIndex) {
      backlog += rmem;
    }
  }
  return backlog;
}

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    link_ = testlink::Link::Create(reason);
    if (!link_) {
      if (!reason.empty()) GTEST_SKIP() << reason;
      FAIL();
    }
    link_->AddPcAddress("192.168.1.20/24");
    char dir[] = "/tmp/tivesta-receive-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    runtimeDir_ = dir;
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
    os::SetNetworkHelperPathForTesting(TIVESTA_HELPER_PATH);
  }

  void TearDown() override {
    for (os::SOCKET s : sockets_) os::closesocket(s);
    os::StopNetworkHelper();
    link_.reset();
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
  }

  void StartHelper() {
    const os::NetworkHelperState state = os::StartNetworkHelper();
    ASSERT_TRUE(state.running) << state.problem;
    ASSERT_TRUE(state.receiving) << "the helper cannot receive (CAP_NET_RAW?)";
  }

  void SetReversePathFilter(int value) {
    WriteSetting("/proc/sys/net/ipv4/conf/all/rp_filter", std::to_string(value));
    WriteSetting("/proc/sys/net/ipv4/conf/" + link_->PcName() + "/rp_filter",
                 std::to_string(value));
  }

  // A second interface with the default route, as a Wi-Fi would have it.
  void DefaultRouteElsewhere() {
    ASSERT_TRUE(testlink::Link::Run(
        {"ip", "link", "add", "tv-wifi", "type", "veth", "peer", "name", "tv-wifi-ap"}));
    ASSERT_TRUE(testlink::Link::Run({"ip", "link", "set", "tv-wifi", "up"}));
    ASSERT_TRUE(testlink::Link::Run({"ip", "link", "set", "tv-wifi-ap", "up"}));
    ASSERT_TRUE(testlink::Link::Run({"ip", "addr", "add", "172.16.0.2/24", "dev", "tv-wifi"}));
    ASSERT_TRUE(testlink::Link::Run(
        {"ip", "route", "add", "default", "via", "172.16.0.1", "dev", "tv-wifi"}));
  }

  os::SOCKET Bound(const char* ip) {
    const os::SOCKET s = os::socket(kAfInet, kSockDgram, 0);
    EXPECT_GT(s, 0);
    os::ULONG on = 1;
    os::ioctlsocket(s, kFionbio, &on);
    const int yes = 1;
    os::setsockopt(s, kSolSocket, kSoBroadcast, reinterpret_cast<const char*>(&yes), sizeof yes);
    os::SOCKADDR_IN local{};
    local.sin_family = kAfInet;
    local.sin_port = os::htons(7778);
    local.sin_addr.s_addr = os::inet_addr(ip);
    EXPECT_EQ(os::bind(s, &local, sizeof local), 0) << ip;
    sockets_.push_back(s);
    return s;
  }

  void Close(os::SOCKET s) {
    os::closesocket(s);
    sockets_.erase(std::find(sockets_.begin(), sockets_.end(), s));
  }

  void FromDevice(const std::string& to, std::uint8_t tag, const std::string& from = "10.0.0.5") {
    frames::Udp u;
    u.source = from;
    u.destination = to;
    u.payload = frames::Tagged(tag);
    const bool broadcast = to == "255.255.255.255" || to.ends_with(".255");
    link_->InjectPacket(broadcast ? kBroadcastMac : link_->PcMac(), kDeviceMac, frames::Packet(u));
  }

  void Inject(const std::vector<std::uint8_t>& packet) {
    link_->InjectPacket(link_->PcMac(), kDeviceMac, packet);
  }

  // One datagram now, if recvfrom has one.
  static std::optional<Got> ReceiveOne(os::SOCKET s) {
    std::vector<char> buffer(1514, 0);
    os::SOCKADDR_IN from{};
    int fromLength = sizeof from;
    const int n =
        os::recvfrom(s, buffer.data(), static_cast<int>(buffer.size()), 0, &from, &fromLength);
    if (n < 0) {
      EXPECT_EQ(os::WSAGetLastError(), os::WSAEWOULDBLOCK);
      return std::nullopt;
    }
    return Got{static_cast<std::uint8_t>(buffer[0]), static_cast<std::size_t>(n),
               os::inet_ntoa(from.sin_addr.s_addr), os::ntohs(from.sin_port)};
  }

  // What recvfrom returns until the datagram tagged `last` has come, and
  // whatever is still waiting after it: copies of a datagram by another path
  // would be waiting by then.
  static std::vector<Got> ReceiveThrough(os::SOCKET s, std::uint8_t last) {
    std::vector<Got> got;
    const auto end = Clock::now() + kPatience;
    bool seen = false;
    while (!seen && Clock::now() < end) {
      if (auto g = ReceiveOne(s)) {
        seen = g->tag == last;
        got.push_back(*g);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    EXPECT_TRUE(seen) << "datagram " << int{last} << " never came";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (auto g = ReceiveOne(s)) got.push_back(*g);
    return got;
  }

  static std::vector<int> Tags(const std::vector<Got>& got) {
    std::vector<int> tags;
    for (const Got& g : got) tags.push_back(g.tag);
    return tags;
  }

  // Waits until `counter` exceeds `above`; false when it never did.
  template <class Counter>
  static bool WaitAbove(Counter counter, std::uint64_t above) {
    const auto end = Clock::now() + kPatience;
    while (Clock::now() < end) {
      if (counter() > above) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::unique_ptr<testlink::Link> link_;
  std::string runtimeDir_;
  std::vector<os::SOCKET> sockets_;
};

// How a desktop's reverse-path filter meets a device in another subnet.
struct FilterCase {
  const char* name;
  int rpFilter;
  bool defaultRouteElsewhere;
  bool kernelDrops;  // without the helper the reply never reaches the socket
};

void PrintTo(const FilterCase& c, std::ostream* out) {
  *out << c.name;
}

class ReverseFilter : public ReceiveTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ReverseFilter, RepliesReachRecvfromOnceThroughTheHelper) {
  const FilterCase c = GetParam();
  SetReversePathFilter(c.rpFilter);
  if (c.defaultRouteElsewhere) DefaultRouteElsewhere();

  // Without the helper: the kernel drops the reply and says so; a datagram
  // from the PC's own subnet still comes.
  const os::SOCKET alone = Bound("192.168.1.20");
  const std::uint64_t dropsBefore = os::ReversePathDropCount();
  FromDevice("192.168.1.20", 1);
  FromDevice("192.168.1.20", 2, "192.168.1.5");
  const std::vector<Got> unaided = ReceiveThrough(alone, 2);
  const std::string why = os::ExplainDroppedReplies(dropsBefore);
  if (c.kernelDrops) {
    EXPECT_THAT(Tags(unaided), ElementsAre(2));
    EXPECT_GT(os::ReversePathDropCount(), dropsBefore);
    EXPECT_THAT(why, HasSubstr("reverse-path filter dropped 1 datagram"));
    EXPECT_THAT(why, HasSubstr("tv-pc (rp_filter=" + std::to_string(c.rpFilter) + ")"));
    EXPECT_THAT(why, HasSubstr("net.ipv4.conf.tv-pc.rp_filter=0"));
  } else {
    EXPECT_THAT(Tags(unaided), ElementsAre(1, 2));
    EXPECT_EQ(why, "");
  }
  Close(alone);

  StartHelper();
  const os::SOCKET s = Bound("192.168.1.20");
  const std::uint64_t dropsWithHelper = os::ReversePathDropCount();
  FromDevice("192.168.1.20", 3);
  FromDevice("192.168.1.255", 4);
  FromDevice("255.255.255.255", 5);
  FromDevice("192.168.1.20", 6);
  const std::vector<Got> got = ReceiveThrough(s, 6);
  EXPECT_THAT(Tags(got), ElementsAre(3, 4, 5, 6));
  for (const Got& g : got) {
    EXPECT_EQ(g.from, "10.0.0.5");
    EXPECT_EQ(g.port, 7778);
    EXPECT_EQ(g.length, 152u);
  }
  // The helper sees what the filter drops: nothing to explain.
  EXPECT_EQ(os::ExplainDroppedReplies(dropsWithHelper), "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, ReverseFilter,
                         ::testing::Values(FilterCase{"StrictDefaultRouteOnWifi", 1, true, true},
                                           FilterCase{"StrictNoDefaultRoute", 1, false, true},
                                           FilterCase{"LooseNoDefaultRoute", 2, false, true},
                                           FilterCase{"LooseDefaultRouteOnWifi", 2, true, false}),
                         [](const ::testing::TestParamInfo<FilterCase>& info) {
                           return info.param.name;
                         });

TEST_F(ReceiveTest, RepliesReachRecvfromThroughAnInputFirewallThatDropsNewUdp) {
  if (!HaveProgram("nft")) GTEST_SKIP() << "nft is not installed (Debian package nftables)";
  SetReversePathFilter(0);
  // A desktop firewall's input chain: established traffic only. Rules live
  // in this test's namespace and go with it.
  ASSERT_TRUE(testlink::Link::Run({"nft", "add", "table", "inet", "tvfw"}));
  ASSERT_TRUE(testlink::Link::Run({"nft", "add", "chain", "inet", "tvfw", "input",
                                   "{ type filter hook input priority 0 ; policy drop ; }"}));
  ASSERT_TRUE(testlink::Link::Run({"nft", "add", "rule", "inet", "tvfw", "input", "ct", "state",
                                   "established,related", "accept"}));
  ASSERT_TRUE(
      testlink::Link::Run({"nft", "add", "rule", "inet", "tvfw", "input", "counter", "drop"}));
  const auto dropped = [] {
    const std::string chain = Output({"nft", "list", "chain", "inet", "tvfw", "input"});
    const auto at = chain.find("packets ");
    return at == std::string::npos ? 0ull : std::stoull(chain.substr(at + 8));
  };

  // The FindRequest goes to the broadcast address; the reply comes from the
  // device's own address, which the firewall sees as new traffic.
  const auto findRequest = frames::Tagged(0xF0);
  os::SOCKADDR_IN to{};
  to.sin_family = kAfInet;
  to.sin_port = os::htons(7778);
  to.sin_addr.s_addr = os::inet_addr("192.168.1.255");
  const os::SOCKET alone = Bound("192.168.1.20");
  ASSERT_EQ(
      os::sendto(alone, reinterpret_cast<const char*>(findRequest.data()), 152, 0, &to, sizeof to),
      152);
  const std::uint64_t droppedBefore = dropped();
  FromDevice("192.168.1.20", 1);
  ASSERT_TRUE(WaitAbove(dropped, droppedBefore));
  EXPECT_FALSE(ReceiveOne(alone));
  Close(alone);

  StartHelper();
  const os::SOCKET s = Bound("192.168.1.20");
  ASSERT_EQ(
      os::sendto(s, reinterpret_cast<const char*>(findRequest.data()), 152, 0, &to, sizeof to),
      152);
  FromDevice("192.168.1.20", 2);
  FromDevice("192.168.1.255", 3);
  EXPECT_THAT(Tags(ReceiveThrough(s, 3)), ElementsAre(2, 3));
}

// Both paths receive here (no filter, no firewall): each datagram still
// reaches one adapter once, the one the sockets alone would hand it to.
TEST_F(ReceiveTest, EachDatagramReachesOneAdapterOnceWhicheverPathBringsIt) {
  SetReversePathFilter(0);
  link_->AddPcAddress("192.168.1.21/24");
  link_->AddPcAddress("10.1.0.20/16");
  StartHelper();
  const os::SOCKET sockets[] = {Bound("192.168.1.20"), Bound("192.168.1.21"), Bound("10.1.0.20")};
  ASSERT_EQ(PacketSocketsOn(link_->PcIndex()), 3);

  FromDevice("192.168.1.20", 1);
  FromDevice("192.168.1.21", 2);
  FromDevice("192.168.1.255", 3);
  FromDevice("255.255.255.255", 4);
  FromDevice("10.1.255.255", 5);
  FromDevice("10.1.0.20", 6);
  // A unicast end mark per adapter: it comes through the same listener as
  // everything that adapter gets, so after it nothing of the above is due.
  FromDevice("192.168.1.20", 100);
  FromDevice("192.168.1.21", 101);
  FromDevice("10.1.0.20", 102);
  EXPECT_THAT(Tags(ReceiveThrough(sockets[0], 100)), ElementsAre(1, 3, 4, 100));
  EXPECT_THAT(Tags(ReceiveThrough(sockets[1], 101)), ElementsAre(2, 101));
  EXPECT_THAT(Tags(ReceiveThrough(sockets[2], 102)), ElementsAre(5, 6, 102));

  // Closing a socket stops the helper's listening for it.
  Close(sockets[1]);
  EXPECT_EQ(PacketSocketsOn(link_->PcIndex()), 2);
}

// An IPv4 datagram of `payload` bytes as two fragments (the first 1480 bytes
// of the UDP datagram, then the rest), each a packet of its own.
std::vector<std::vector<std::uint8_t>> Fragments(std::size_t payload) {
  frames::Udp u;
  u.payload.assign(payload, 0x33);
  const auto whole = frames::Packet(u);
  const std::size_t split = 20 + 1480;
  std::vector<std::uint8_t> first(whole.begin(), whole.begin() + split);
  frames::Put16(first, 2, static_cast<std::uint16_t>(first.size()));
  frames::Put16(first, 6, 0x2000);  // more fragments
  frames::FixHeaderChecksum(first);
  // Byte by byte: GCC 12 at -O2 misreads an insert after the 20-byte header
  // as out of bounds.
  std::vector<std::uint8_t> second;
  for (std::size_t i = 0; i < 20; ++i) second.push_back(whole[i]);
  for (std::size_t i = split; i < whole.size(); ++i) second.push_back(whole[i]);
  frames::Put16(second, 2, static_cast<std::uint16_t>(second.size()));
  frames::Put16(second, 6, 1480 / 8);
  frames::FixHeaderChecksum(second);
  return {first, second};
}

TEST_F(ReceiveTest, JunkNeverReachesTheWindowNorHoldsUpABurstOfAHundredDevices) {
  // Filter off: junk the kernel itself accepts (empty, oversized, reassembled
  // fragments) reaches the socket too, and must be dropped there as well.
  SetReversePathFilter(0);
  link_->SetMtu(9000);
  StartHelper();
  const os::SOCKET s = Bound("192.168.1.20");

  frames::Udp empty;
  empty.payload.clear();
  frames::Udp oversized;
  oversized.payload.assign(2000, 0x44);
  const auto good = frames::Packet({});
  auto withByte = [&](std::size_t at, std::uint8_t v) {
    auto p = good;
    p[at] = v;
    frames::FixHeaderChecksum(p);
    return p;
  };
  auto with16 = [&](std::size_t at, std::uint16_t v) {
    auto p = good;
    frames::Put16(p, at, v);
    frames::FixHeaderChecksum(p);
    return p;
  };
  std::vector<std::vector<std::uint8_t>> junk = {
      frames::Packet(empty),
      frames::Packet(oversized),
      std::vector<std::uint8_t>(good.begin(), good.begin() + 24),  // cut in the UDP header
      withByte(0, 0x44),                                           // IHL 4
      withByte(0, 0x4F),                                           // options past the datagram
      with16(2, static_cast<std::uint16_t>(good.size() + 40)),     // total length past the frame
      with16(24, 4),                                               // UDP length below 8
      with16(24, static_cast<std::uint16_t>(good.size())),         // UDP length past the datagram
      withByte(30, 0x00),                                          // wrong UDP checksum
  };
  for (auto& f : Fragments(2000)) junk.push_back(f);
  junk.push_back(Fragments(3000)[0]);  // a first fragment whose rest never comes

  // A hundred devices answer at once, junk between them; nobody reads yet.
  for (int device = 1; device <= 100; ++device) {
    FromDevice("192.168.1.20", static_cast<std::uint8_t>(device));
    for (const auto& j : junk) Inject(j);
  }
  FromDevice("192.168.1.20", 200);
  const std::vector<Got> got = ReceiveThrough(s, 200);
  std::vector<int> expected;
  for (int device = 1; device <= 100; ++device) expected.push_back(device);
  expected.push_back(200);
  EXPECT_EQ(Tags(got), expected);
  for (const Got& g : got) EXPECT_EQ(g.length, 152u);
}

TEST_F(ReceiveTest, OurOwnFindRequestsLeaveByTheSocketAndDoNotComeBack) {
  SetReversePathFilter(0);
  StartHelper();
  const os::SOCKET s = Bound("192.168.1.20");
  for (const char* to : {"192.168.1.255", "255.255.255.255", "10.0.0.5"}) {
    const auto request = frames::Tagged(0xF0);
    os::SOCKADDR_IN address{};
    address.sin_family = kAfInet;
    address.sin_port = os::htons(7778);
    address.sin_addr.s_addr = os::inet_addr(to);
    if (std::string(to) == "10.0.0.5") {
      // The session's unicast needs the device's MAC: an on-link route and
      // a neighbour entry, as Open Web would make.
      ASSERT_TRUE(testlink::Link::Run({"ip", "route", "add", "10.0.0.5/32", "dev", "tv-pc"}));
      ASSERT_TRUE(testlink::Link::Run(
          {"ip", "neigh", "replace", "10.0.0.5", "lladdr", "0a:1b:2c:3d:4e:5f", "dev", "tv-pc"}));
    }
    ASSERT_EQ(os::sendto(s, reinterpret_cast<const char*>(request.data()), 152, 0, &address,
                         sizeof address),
              152)
        << to;
    const auto captured = link_->Capture(7778, 5000);
    ASSERT_TRUE(captured) << to;
    EXPECT_EQ(captured->dstIp, to);
    EXPECT_EQ(captured->srcIp, "192.168.1.20");
  }
  FromDevice("192.168.1.20", 1);
  EXPECT_THAT(Tags(ReceiveThrough(s, 1)), ElementsAre(1));
}

// The helper, as the client started it.
pid_t HelperChild() {
  const std::vector<pid_t> helpers = tivesta_test::HelperChildren();
  return helpers.empty() ? 0 : helpers.front();
}

TEST_F(ReceiveTest, WhenTheHelperEndsTheSocketsReceiveForThemselvesAgain) {
  SetReversePathFilter(0);
  StartHelper();
  const os::SOCKET s = Bound("192.168.1.20");
  FromDevice("192.168.1.20", 1);
  EXPECT_THAT(Tags(ReceiveThrough(s, 1)), ElementsAre(1));

  const pid_t helper = HelperChild();
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  ASSERT_EQ(::waitpid(helper, nullptr, 0), helper);
  FromDevice("192.168.1.20", 2);
  FromDevice("255.255.255.255", 3);
  EXPECT_THAT(Tags(ReceiveThrough(s, 3)), ElementsAre(2, 3));
  // A socket bound now asks nobody.
  const os::SOCKET later = Bound("192.168.1.20");
  Close(later);
}

// A helper that died is noticed and replaced while the sockets stay bound:
// the new one listens for them, so a reply the kernel's strict filter drops
// still reaches recvfrom.
TEST_F(ReceiveTest, AHelperStartedAgainReceivesForTheSocketsBoundBefore) {
  SetReversePathFilter(1);
  DefaultRouteElsewhere();
  StartHelper();
  const os::SOCKET s = Bound("192.168.1.20");
  FromDevice("192.168.1.20", 1);
  EXPECT_THAT(Tags(ReceiveThrough(s, 1)), ElementsAre(1));

  const pid_t helper = HelperChild();
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  std::vector<os::NetworkHelperEvent> events;
  const auto end = Clock::now() + kPatience;
  while (events.empty() && Clock::now() < end) {
    events = os::TakeNetworkHelperEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, os::NetworkHelperEvent::Kind::Ended);
  EXPECT_THAT(events[0].detail, HasSubstr("SIGKILL"));

  const os::NetworkHelperState again = os::RestartNetworkHelper();
  ASSERT_TRUE(again.running && again.receiving) << again.problem;
  EXPECT_NE(HelperChild(), helper);
  FromDevice("192.168.1.20", 2);
  FromDevice("255.255.255.255", 3);
  EXPECT_THAT(Tags(ReceiveThrough(s, 2)), ElementsAre(2, 3));
}

TEST_F(ReceiveTest, WithoutTheHelperTheSocketsReceiveAsBefore) {
  SetReversePathFilter(0);
  const os::SOCKET s = Bound("192.168.1.20");
  FromDevice("192.168.1.20", 1);
  FromDevice("192.168.1.255", 2);
  EXPECT_THAT(Tags(ReceiveThrough(s, 2)), ElementsAre(1, 2));
  EXPECT_EQ(PacketSocketsOn(link_->PcIndex()), 0);
}

// The helper spoken to directly, as a forger could.
class HelperListening : public ReceiveTest {
 protected:
  proto::Request Listen(proto::RequestKind kind, const char* address, const char* broadcast,
                        std::uint16_t port = 7778, unsigned ifIndex = 0) {
    proto::Request r;
    r.kind = kind;
    r.listen = {ifIndex != 0 ? ifIndex : link_->PcIndex(), os::inet_addr(address),
                os::inet_addr(broadcast), port};
    return r;
  }
  static os::DWORD Code(helper_test::HelperProcess& helper, const proto::Request& request) {
    const auto reply = helper.Send(request);
    return reply ? reply->code : 0xFFFFFFFFu;
  }
};

TEST_F(HelperListening, OnlyThePortAndAddressesTheHostHasAreHeardAndOnlyWhileAsked) {
  using K = proto::RequestKind;
  ASSERT_TRUE(testlink::Link::Run(
      {"ip", "link", "add", "tv-other", "type", "veth", "peer", "name", "tv-other-peer"}));
  ASSERT_TRUE(testlink::Link::Run({"ip", "addr", "add", "172.16.0.2/24", "dev", "tv-other"}));
  const unsigned other = ::if_nametoindex("tv-other");
  helper_test::HelperProcess helper(runtimeDir_);
  ASSERT_TRUE(helper.greeting());
  ASSERT_TRUE(helper.greeting()->receives);

  const std::vector<std::pair<proto::Request, const char*>> refused = {
      {Listen(K::Listen, "192.168.1.20", "192.168.1.255", 7779), "another port"},
      {Listen(K::Listen, "192.168.1.20", "192.168.1.255", 53), "a well-known port"},
      {Listen(K::Listen, "192.168.1.21", "192.168.1.255"), "an address the PC lacks"},
      {Listen(K::Listen, "172.16.0.2", "172.16.0.255"), "another interface's address"},
      {Listen(K::Listen, "192.168.1.20", "192.168.1.255", 7778, other), "the wrong interface"},
      {Listen(K::Listen, "192.168.1.20", "192.168.255.255"), "a broadcast not its own"},
  };
  for (const auto& [request, what] : refused) {
    const auto reply = helper.Send(request);
    ASSERT_TRUE(reply) << what;
    EXPECT_EQ(reply->code, os::ERROR_ACCESS_DENIED) << what;
    EXPECT_FALSE(reply->detail.empty()) << what;
  }
  EXPECT_EQ(PacketSocketsOn(link_->PcIndex()) + PacketSocketsOn(other), 0);

  const auto listen = Listen(K::Listen, "192.168.1.20", "192.168.1.255");
  EXPECT_EQ(Code(helper, listen), os::NO_ERROR);
  EXPECT_EQ(Code(helper, listen), os::NO_ERROR);  // heard already: nothing more
  EXPECT_EQ(PacketSocketsOn(link_->PcIndex()), 1);
  const auto stop = Listen(K::StopListening, "192.168.1.20", "192.168.1.255");
  EXPECT_EQ(Code(helper, stop), os::NO_ERROR);
  EXPECT_EQ(PacketSocketsOn(link_->PcIndex()), 0);
  EXPECT_EQ(Code(helper, stop), os::ERROR_NOT_FOUND);

  // Its endings close what it listens with.
  EXPECT_EQ(Code(helper, listen), os::NO_ERROR);
  EXPECT_EQ(helper.SignalAndWait(SIGTERM), 0);
  EXPECT_EQ(PacketSocketsOn(link_->PcIndex()), 0);
}

TEST_F(HelperListening, AWindowThatDoesNotReadNeverHoldsUpTheHelper) {
  SetReversePathFilter(0);
  helper_test::HelperProcess helper(runtimeDir_);
  ASSERT_EQ(Code(helper, Listen(proto::RequestKind::Listen, "192.168.1.20", "192.168.1.255")),
            os::NO_ERROR);
  // In batches the link's backlog takes whole.
  constexpr int kFlood = 20000;
  for (int i = 0; i < kFlood; ++i) {
    FromDevice("192.168.1.20", 1);
    if (i % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The helper still answers while the channel is full ...
  EXPECT_EQ(Code(helper, helper_test::SessionRequest(proto::RequestKind::EndSession)),
            os::NO_ERROR);
  // A busy machine may have given the helper too little time to read the
  // whole flood yet: what it relays next would still be the flood's. Once
  // its packet socket holds nothing more, the channel holds the last of it.
  ASSERT_TRUE(tivesta_test::Eventually([&] { return PacketBacklogOn(link_->PcIndex()) == 0; },
                                       std::chrono::seconds(30)))
      << PacketBacklogOn(link_->PcIndex()) << " bytes of the flood still unread";
  // ... and what waits for the window is bounded, yet holds a burst.
  std::vector<std::uint8_t> message(os::kMaxRelayMessage);
  int queued = 0;
  while (::recv(helper.datagrams(), message.data(), message.size(), MSG_DONTWAIT) > 0) ++queued;
  EXPECT_GE(queued, 100);
  EXPECT_LT(queued, kFlood);
  // Once read, the channel carries datagrams again (after what the helper
  // still had queued of the flood).
  FromDevice("192.168.1.20", 3);
  const auto d = helper_test::AwaitRelayed(helper.datagrams(), frames::Tagged(3), 5000);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->source, os::inet_addr("10.0.0.5"));
  EXPECT_EQ(d->ifIndex, link_->PcIndex());
}

// A link-local claim takes seconds of probing; a device on another port is
// relayed meanwhile, not once the claim has ended.
TEST_F(HelperListening, ADeviceIsRelayedWhileAnotherPortIsClaimed) {
  SetReversePathFilter(1);  // as strict as desktops make it: only the helper hears the device
  ASSERT_TRUE(testlink::Link::Run(
      {"ip", "link", "add", "tv-bare", "type", "veth", "peer", "name", "tv-bare-peer"}));
  ASSERT_TRUE(testlink::Link::Run({"ip", "link", "set", "tv-bare", "up"}));
  ASSERT_TRUE(testlink::Link::Run({"ip", "link", "set", "tv-bare-peer", "up"}));
  helper_test::HelperProcess helper(runtimeDir_);
  ASSERT_EQ(Code(helper, Listen(proto::RequestKind::Listen, "192.168.1.20", "192.168.1.255")),
            os::NO_ERROR);
  std::atomic<bool> claimed{false};
  std::optional<proto::Reply> claim;
  std::thread claiming([&] {
    proto::Request r;
    r.kind = proto::RequestKind::AddLinkLocal;
    r.ifIndex = ::if_nametoindex("tv-bare");
    claim = helper.Send(r);
    claimed = true;
  });
  // Well inside the claim: its probes alone take three seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FromDevice("192.168.1.20", 9);
  pollfd p{helper.datagrams(), POLLIN, 0};
  const int ready = ::poll(&p, 1, 1500);
  const bool duringClaim = !claimed;
  claiming.join();
  ASSERT_EQ(ready, 1) << "nothing relayed within 1.5 s";
  EXPECT_TRUE(duringClaim) << "relayed only once the claim had ended";
  std::vector<std::uint8_t> message(os::kMaxRelayMessage);
  const ssize_t n = ::recv(helper.datagrams(), message.data(), message.size(), 0);
  ASSERT_GT(n, 0);
  const auto d = os::DecodeRelayedDatagram({message.data(), static_cast<std::size_t>(n)});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->payload[0], 9);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->code, os::NO_ERROR) << claim->detail;
}

}  // namespace

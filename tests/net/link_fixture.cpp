/*
 * Gives tests a private link: Create moves the process into a new network namespace, builds a veth
 * pair with the ip tool through Run, turns off reverse-path filtering and IPv6, and binds a raw
 * IPv4 packet socket to the wire end. Inject and InjectPacket write hand-built Ethernet frames
 * through that socket, so they arrive at the PC end as if from a device. Capture reads what the PC
 * sends back and parses it into a UdpFrame. Create must succeed before any other call, since every
 * method uses the names, indexes and socket it fills in; the destructor closes the socket and
 * deletes the pair.
 */
#include "tests/net/link_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

extern char** environ;

namespace testlink {

namespace {

// Internet checksum over big-endian 16-bit words. An odd last byte is padded with a zero low byte,
// carries are folded back into the low 16 bits until none remain, and the result is the one's
// complement.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// Writes v big-endian into b[at] and b[at+1]; b must already be large enough to hold both bytes.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::string IpText(const std::uint8_t* p) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, p, text, sizeof text);
  return text;
}

// A sysctl file that cannot be opened or written is passed over silently, and Create goes on
// either way.
void WriteProc(const std::string& path, const char* value) {
  std::ofstream(path) << value;
}

}  // namespace

// Looks argv[0] up on PATH and runs it with the current environment, then waits for it. Returns
// false if it cannot start, is ended by a signal, or exits nonzero. The char pointers borrow
// argv's strings, which stay alive because the call blocks until the child ends.
bool Link::Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<Link> Link::Create(std::string& reason) {
  // Every later step, including the ip commands' children (which inherit the namespace), happens
  // in this new namespace, so the fixed device names meet only the loopback device there.
  if (unshare(CLONE_NEWNET) != 0) {
    if (errno == EPERM) {
      reason = "creating a network namespace needs CAP_SYS_ADMIN (EPERM)";
      return nullptr;
    }
    ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<Link> link(new Link);
  // The order matters: the pair must exist before its ends can be brought up, and && stops at the
  // first command that fails.
  const bool made =
      Run({"ip", "link", "set", "lo", "up"}) &&
      Run({"ip", "link", "add", link->pcName_, "type", "veth", "peer", "name", link->wireName_}) &&
      Run({"ip", "link", "set", link->pcName_, "up"}) &&
      Run({"ip", "link", "set", link->wireName_, "up"});
  if (!made) {
    ADD_FAILURE() << "could not create the veth pair";
    return nullptr;
  }
  // A device in another subnet answers from an address this PC has no route
  // back to; a reverse-path filter would drop it before any socket sees it.
  WriteProc("/proc/sys/net/ipv4/conf/all/rp_filter", "0");
  WriteProc("/proc/sys/net/ipv4/conf/" + link->pcName_ + "/rp_filter", "0");
  // The wire end has no address and must not answer or route anything itself.
  WriteProc("/proc/sys/net/ipv6/conf/" + link->wireName_ + "/disable_ipv6", "1");
  WriteProc("/proc/sys/net/ipv6/conf/" + link->pcName_ + "/disable_ipv6", "1");
  // An index is 0 if the name lookup fails; wireIndex_ is used by bind and by every sendto.
  link->pcIndex_ = if_nametoindex(link->pcName_.c_str());
  link->wireIndex_ = if_nametoindex(link->wireName_.c_str());

  // Reads the PC end's MAC so tests can address unicast frames to it; if the ioctl fails, pcMac_
  // keeps its zero initial value.
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, link->pcName_.c_str(), IFNAMSIZ - 1);
  if (ioctl(probe, SIOCGIFHWADDR, &request) == 0) {
    std::memcpy(link->pcMac_.data(), request.ifr_hwaddr.sa_data, 6);
  }
  close(probe);

  // ETH_P_IP limits the socket to IPv4 frames, and binding it to the wire index limits it to that
  // interface, so only traffic crossing the pair is seen.
  link->packetSocket_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(link->wireIndex_);
  if (link->packetSocket_ < 0 ||
      bind(link->packetSocket_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ADD_FAILURE() << "packet socket on the wire end: " << std::strerror(errno);
    return nullptr;
  }
  return link;
}

Link::~Link() {
  if (packetSocket_ >= 0) close(packetSocket_);
  // Deleting one veth end removes its peer as well.
  Run({"ip", "link", "del", pcName_});
}

void Link::AddPcAddress(const std::string& cidr) {
  ASSERT_TRUE(Run({"ip", "addr", "add", cidr, "brd", "+", "dev", pcName_})) << cidr;
}

void Link::SetMtu(int mtu) {
  // Both ends get the MTU, so a large frame fits the wire end that sends it and the PC end that
  // takes it.
  ASSERT_TRUE(Run({"ip", "link", "set", pcName_, "mtu", std::to_string(mtu)}));
  ASSERT_TRUE(Run({"ip", "link", "set", wireName_, "mtu", std::to_string(mtu)}));
}

// Lays out a 14-byte Ethernet header, a 20-byte IPv4 header with no options (0x45 is version 4,
// five 32-bit words) and an 8-byte UDP header before the payload. A 4-byte payload gives udpLength
// 12, an IP total length of 32 and a 46-byte frame. Zero fill leaves id, flags, fragment offset
// and the checksum field clear.
void Link::Inject(const UdpFrame& f) {
  const std::size_t udpLength = 8 + f.payload.size();
  std::vector<std::uint8_t> b(14 + 20 + udpLength, 0);
  std::copy(f.dstMac.begin(), f.dstMac.end(), b.begin());
  std::copy(f.srcMac.begin(), f.srcMac.end(), b.begin() + 6);
  Put16(b, 12, ETH_P_IP);
  b[14] = 0x45;
  Put16(b, 16, static_cast<std::uint16_t>(20 + udpLength));
  b[22] = 64;  // TTL
  b[23] = IPPROTO_UDP;
  // Text that does not parse leaves these address bytes zero.
  inet_pton(AF_INET, f.srcIp.c_str(), &b[26]);
  inet_pton(AF_INET, f.dstIp.c_str(), &b[30]);
  // Computed last, over the finished header while its checksum field is still zero.
  Put16(b, 24, Checksum(&b[14], 20));
  Put16(b, 34, f.srcPort);
  Put16(b, 36, f.dstPort);
  Put16(b, 38, static_cast<std::uint16_t>(udpLength));
  // UDP checksum 0: none, which IPv4 allows.
  if (!f.payload.empty()) std::memcpy(&b[42], f.payload.data(), f.payload.size());
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(wireIndex_);
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, f.dstMac.data(), 6);
  const ssize_t sent =
      sendto(packetSocket_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_EQ(sent, static_cast<ssize_t>(b.size())) << std::strerror(errno);
}

// Prepends only an Ethernet header; the ipv4 bytes go out as given, with no length or checksum
// filled in.
void Link::InjectPacket(const Mac& dstMac, const Mac& srcMac,
                        const std::vector<std::uint8_t>& ipv4) {
  std::vector<std::uint8_t> b(14, 0);
  std::copy(dstMac.begin(), dstMac.end(), b.begin());
  std::copy(srcMac.begin(), srcMac.end(), b.begin() + 6);
  Put16(b, 12, ETH_P_IP);
  b.insert(b.end(), ipv4.begin(), ipv4.end());
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(wireIndex_);
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, dstMac.data(), 6);
  const ssize_t sent =
      sendto(packetSocket_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_EQ(sent, static_cast<ssize_t>(b.size())) << std::strerror(errno);
}

// Each skipped frame starts a fresh poll with the full timeout, so the total wait can exceed
// timeoutMs while unrelated frames keep arriving.
std::optional<UdpFrame> Link::Capture(std::uint16_t dstPort, int timeoutMs) {
  std::vector<std::uint8_t> b(65536);
  for (;;) {
    pollfd p{packetSocket_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(packetSocket_, b.data(), b.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Only what arrives on the wire end from the PC, not our own injections.
    if (n < 42 || from.sll_pkttype == PACKET_OUTGOING) continue;
    // IHL counts 32-bit words, so 0x45 gives 20 bytes; options move where UDP begins.
    const std::size_t ihl = static_cast<std::size_t>(b[14] & 0x0F) * 4;
    if (b[23] != IPPROTO_UDP || static_cast<std::size_t>(n) < 14 + ihl + 8) continue;
    const std::uint8_t* udp = &b[14 + ihl];
    if (Get16(udp + 2) != dstPort) continue;
    UdpFrame f;
    std::memcpy(f.dstMac.data(), &b[0], 6);
    std::memcpy(f.srcMac.data(), &b[6], 6);
    f.srcIp = IpText(&b[26]);
    f.dstIp = IpText(&b[30]);
    f.srcPort = Get16(udp);
    f.dstPort = Get16(udp + 2);
    const std::size_t length = Get16(udp + 4);
    // The payload ends where the UDP length field says, unless fewer bytes were read, so bytes
    // past the datagram are dropped.
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(n), 14 + ihl + length);
    f.payload.assign(udp + 8, static_cast<const std::uint8_t*>(b.data() + end));
    return f;
  }
}

// Capture reads and drops each queued frame whatever its port, and this loop repeats until a
// zero-timeout poll finds nothing.
void Link::DiscardCaptured() {
  while (Capture(0, 0)) {
  }
}

}  // namespace testlink

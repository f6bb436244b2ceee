/*
 * Provides the link-local claim's ARP link over a Linux packet socket bound to one interface for
 * ARP frames. The constructor opens and binds the socket and records errno on failure, which ok()
 * and error() report. SendProbe and SendAnnouncement each broadcast one ARP request. HeardConflict
 * waits until a deadline for another host's ARP traffic about the candidate, and keeps the relay's
 * listeners served meanwhile. Once the requester hangs up, abandoned_ stays set and every later
 * call returns false without touching the socket.
 */
#include "helper/arp_link.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "helper/listeners.h"
#include "platform/net/inet.h"

namespace helper {

namespace {

// An Ethernet/IPv4 ARP packet as it follows the link header, byte by byte.
constexpr std::size_t kArpLength = 28;

void PutAddress(std::uint8_t* at, std::uint32_t address) {
  std::memcpy(at, &address, 4);  // network order in, network order on the wire
}

std::uint32_t AddressAt(const std::uint8_t* at) {
  std::uint32_t address;
  std::memcpy(&address, at, 4);
  return address;
}

}  // namespace

PacketArpLink::PacketArpLink(std::uint32_t ifIndex, const std::array<std::uint8_t, 6>& mac,
                             Listeners* relay, int requester)
    : relay_(relay), requester_(requester), ifIndex_(ifIndex), mac_(mac) {
  // A SOCK_DGRAM packet socket lets the kernel add and strip the Ethernet header, so buffers hold
  // only the 28-byte ARP body and the destination goes in sockaddr_ll.
  fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, os::htons(ETH_P_ARP));
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  sockaddr_ll where{};
  where.sll_family = AF_PACKET;
  where.sll_protocol = os::htons(ETH_P_ARP);
  where.sll_ifindex = static_cast<int>(ifIndex);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    error_ = errno;
    ::close(fd_);
    fd_ = -1;
  }
}

PacketArpLink::~PacketArpLink() {
  if (fd_ >= 0) ::close(fd_);
}

bool PacketArpLink::Send(std::uint32_t sender, std::uint32_t target) {
  // Layout: hardware type Ethernet at 0-1, protocol IPv4 at 2-3, lengths 6 and 4, opcode request
  // at 6-7, sender MAC at 8, sender IP at 14, target MAC at 18 left zero, target IP at 24.
  std::uint8_t arp[kArpLength] = {};
  arp[0] = 0;
  arp[1] = ARPHRD_ETHER;
  arp[2] = ETH_P_IP >> 8;
  arp[3] = ETH_P_IP & 0xFF;
  arp[4] = 6;
  arp[5] = 4;
  arp[6] = 0;
  arp[7] = ARPOP_REQUEST;
  std::memcpy(arp + 8, mac_.data(), 6);
  PutAddress(arp + 14, sender);
  PutAddress(arp + 24, target);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = os::htons(ETH_P_ARP);
  to.sll_ifindex = static_cast<int>(ifIndex_);
  to.sll_halen = 6;
  // An all-ones link address sends the request as a broadcast.
  std::memset(to.sll_addr, 0xFF, 6);
  return ::sendto(fd_, arp, sizeof arp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(sizeof arp);
}

bool PacketArpLink::SendProbe(std::uint32_t candidate) {
  return fd_ >= 0 && !abandoned_ && Send(0, candidate);
}

bool PacketArpLink::SendAnnouncement(std::uint32_t address) {
  // Sender and target are both the address, which announces it as taken.
  return fd_ >= 0 && !abandoned_ && Send(address, address);
}

bool PacketArpLink::HeardConflict(std::uint32_t candidate, int ms) {
  if (fd_ < 0 || abandoned_) return false;
  // The deadline is fixed once, and each pass recomputes what is left: with ms 1000 and a relay
  // packet after 300 ms, the next poll waits about 700 ms.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    // Only its hang-up is watched: a request that comes meanwhile waits.
    std::vector<pollfd> fds = {{fd_, POLLIN, 0}, {requester_, POLLRDHUP, 0}};
    if (relay_ != nullptr) {
      for (int fd : relay_->Descriptors()) fds.push_back({fd, POLLIN, 0});
    }
    // A timeout, an interrupted poll or an error goes round again, and the deadline check then
    // ends the loop.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) continue;
    // fds[1] is the requester; when requester_ is -1, poll ignores the entry and its revents stays
    // 0.
    if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
      abandoned_ = true;
      return false;
    }
    // Relay descriptors start at index 2 and exist only when relay_ is non-null.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents != 0) relay_->Receive(fds[i].fd);
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    std::uint8_t packet[128];
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Short frames and the socket's own outgoing copies are skipped.
    if (n < static_cast<ssize_t>(kArpLength) || from.sll_pkttype == PACKET_OUTGOING) continue;
    if (packet[0] != 0 || packet[1] != ARPHRD_ETHER || packet[2] != (ETH_P_IP >> 8) ||
        packet[3] != (ETH_P_IP & 0xFF) || packet[4] != 6 || packet[5] != 4) {
      continue;
    }
    if (std::memcmp(packet + 8, mac_.data(), 6) == 0) continue;  // our own
    const std::uint32_t sender = AddressAt(packet + 14);
    const std::uint32_t target = AddressAt(packet + 24);
    const bool request = packet[6] == 0 && packet[7] == ARPOP_REQUEST;
    // Someone holds it, or someone else is probing for it right now.
    if (sender == candidate || (request && sender == 0 && target == candidate)) return true;
  }
}

}  // namespace helper

/*
 * Wraps one AF_PACKET raw socket bound to a single interface. Open resolves the interface index,
 * creates the socket with protocol 0, attaches a classic BPF filter and only then binds, so frames
 * are delivered only once the filter is in place. Receive and Send work on whole Ethernet frames.
 * The socket is non-blocking, so the caller drains Receive after poll reports it readable. The
 * descriptor is closed in the destructor, including after a failed Open.
 */
#include "tools/devicesim/packet_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace devicesim {

PacketPort::~PacketPort() {
  if (fd_ >= 0) close(fd_);
}

bool PacketPort::Open(const std::string& interfaceName, std::uint16_t udpPort, std::string& error) {
  // if_nametoindex gives 0 for an unknown name.
  ifIndex_ = static_cast<int>(if_nametoindex(interfaceName.c_str()));
  if (ifIndex_ == 0) {
    error = "no interface '" + interfaceName + "'";
    return false;
  }
  // Protocol 0 receives nothing until bind, so no unfiltered frame slips in
  // between socket() and the filter.
  fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error = std::string("packet socket: ") + std::generic_category().message(errno);
    return false;
  }
  // ip and udp and not a fragment and udp dst port == udpPort
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 8),
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 23),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 20),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 4, 0),
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 14),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 16),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, udpPort, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  // The program length is the number of instructions in code.
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    error = std::string("attach filter: ") + std::generic_category().message(errno);
    return false;
  }
  int one = 1;
  // Our own replies would otherwise come back as outgoing frames.
  setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  // Binding with ETH_P_ALL is what starts delivery; the attached filter then narrows it.
  address.sll_protocol = htons(ETH_P_ALL);
  address.sll_ifindex = ifIndex_;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = std::string("bind packet socket: ") + std::generic_category().message(errno);
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> PacketPort::Receive() {
  // Reads into a 65536-byte buffer and then shrinks it to the received length n.
  std::vector<std::uint8_t> frame(65536);
  sockaddr_ll from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n =
      recvfrom(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  // Any recvfrom error, including EAGAIN from the empty non-blocking socket, reads as nothing
  // queued.
  if (n < 0) return std::nullopt;
  // Returns an empty vector rather than nullopt, so the caller's drain loop keeps reading.
  if (from.sll_pkttype == PACKET_OUTGOING) return std::vector<std::uint8_t>{};
  frame.resize(static_cast<std::size_t>(n));
  return frame;
}

bool PacketPort::Send(std::span<const std::uint8_t> frame) {
  // Rejects anything shorter than an Ethernet header (6 + 6 + 2 bytes). The frame's first 6 bytes,
  // the destination MAC, go into sll_addr below.
  if (frame.size() < 14) return false;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_IP);
  to.sll_ifindex = ifIndex_;
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, frame.data(), 6);
  // True only when the kernel took the whole frame.
  return sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(frame.size());
}

}  // namespace devicesim

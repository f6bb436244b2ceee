#include "helper/packet_filter.h"

#include <linux/if_packet.h>

#include "platform/net/inet.h"
#include "platform/net/relay_message.h"

namespace helper {

namespace {

// A tiny assembler: jumps name labels, resolved once the program is whole.
class Program {
 public:
  enum Label { kPacketTypeOk, kDestinationOk, kAccept, kReject, kLabels };

  void Op(std::uint16_t code, std::uint32_t k) { code_.push_back({code, -1, -1, k}); }
  // Falls through on -1.
  void Jump(std::uint16_t code, std::uint32_t k, int whenTrue, int whenFalse) {
    code_.push_back({code, whenTrue, whenFalse, k});
  }
  void Mark(Label label) { labels_[label] = static_cast<int>(code_.size()); }

  std::vector<sock_filter> Resolve() const {
    std::vector<sock_filter> out;
    for (std::size_t i = 0; i < code_.size(); ++i) {
      const Insn& insn = code_[i];
      const auto offset = [&](int label) -> std::uint8_t {
        return label < 0 ? 0 : static_cast<std::uint8_t>(labels_[label] - static_cast<int>(i) - 1);
      };
      out.push_back({insn.code, offset(insn.whenTrue), offset(insn.whenFalse), insn.k});
    }
    return out;
  }

 private:
  struct Insn {
    std::uint16_t code;
    int whenTrue;
    int whenFalse;
    std::uint32_t k;
  };
  std::vector<Insn> code_;
  int labels_[kLabels] = {};
};

std::uint32_t Be16(std::span<const std::uint8_t> p, std::size_t at) {
  return (std::uint32_t{p[at]} << 8) | p[at + 1];
}

std::uint32_t AddressAt(std::span<const std::uint8_t> p, std::size_t at) {
  return os::htonl((std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
                   (std::uint32_t{p[at + 2]} << 8) | p[at + 3]);
}

// The ones' complement sum of 16-bit words, folded, not yet inverted.
std::uint32_t Sum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += Be16(bytes, i);
  if (bytes.size() % 2 != 0) sum += std::uint32_t{bytes.back()} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

bool Martian(std::uint32_t address) {
  const std::uint32_t host = os::ntohl(address);
  return (host >> 24) == 127 || (host >> 28) >= 0xE;  // loopback, multicast, reserved, broadcast
}

}  // namespace

std::vector<sock_filter> DeviceDatagramFilter(std::uint32_t address, std::uint32_t broadcast,
                                              std::uint16_t port) {
  Program p;
  using L = Program;
  // Arrived for this host: not our own frame on its way out, nor its loopback.
  p.Op(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE));
  p.Jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_HOST, L::kPacketTypeOk, -1);
  p.Jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_BROADCAST, L::kPacketTypeOk, L::kReject);
  p.Mark(L::kPacketTypeOk);
  // IPv4.
  p.Op(BPF_LD | BPF_B | BPF_ABS, 0);
  p.Op(BPF_ALU | BPF_AND | BPF_K, 0xF0);
  p.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x40, -1, L::kReject);
  // UDP.
  p.Op(BPF_LD | BPF_B | BPF_ABS, 9);
  p.Jump(BPF_JMP | BPF_JEQ | BPF_K, 17, -1, L::kReject);
  // Not a fragment: no "more fragments" flag, offset 0.
  p.Op(BPF_LD | BPF_H | BPF_ABS, 6);
  p.Jump(BPF_JMP | BPF_JSET | BPF_K, 0x3FFF, L::kReject, -1);
  // To the adapter's address, its subnet broadcast or everyone on the link.
  p.Op(BPF_LD | BPF_W | BPF_ABS, 16);
  p.Jump(BPF_JMP | BPF_JEQ | BPF_K, os::ntohl(address), L::kDestinationOk, -1);
  p.Jump(BPF_JMP | BPF_JEQ | BPF_K, os::ntohl(broadcast), L::kDestinationOk, -1);
  p.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0xFFFFFFFFu, L::kDestinationOk, L::kReject);
  p.Mark(L::kDestinationOk);
  // The UDP header follows the IPv4 header, whose length is at least 20.
  p.Op(BPF_LDX | BPF_B | BPF_MSH, 0);
  p.Op(BPF_MISC | BPF_TXA, 0);
  p.Jump(BPF_JMP | BPF_JGE | BPF_K, 20, -1, L::kReject);
  p.Op(BPF_LD | BPF_H | BPF_IND, 2);
  p.Jump(BPF_JMP | BPF_JEQ | BPF_K, port, L::kAccept, L::kReject);
  p.Mark(L::kAccept);
  p.Op(BPF_RET | BPF_K, 0xFFFF);  // the whole datagram
  p.Mark(L::kReject);
  p.Op(BPF_RET | BPF_K, 0);
  return p.Resolve();
}

std::optional<UdpDatagram> ParseUdpDatagram(std::span<const std::uint8_t> packet,
                                            bool checksumPending) {
  if (packet.size() < 20 || (packet[0] >> 4) != 4) return std::nullopt;
  const std::size_t headerLength = std::size_t{packet[0] & 0x0Fu} * 4;
  if (headerLength < 20 || headerLength > packet.size()) return std::nullopt;
  // A frame may carry padding after the datagram; never less than it says.
  const std::size_t total = Be16(packet, 2);
  if (total < headerLength + 8 || total > packet.size()) return std::nullopt;
  if ((Be16(packet, 6) & 0x3FFF) != 0 || packet[9] != 17) return std::nullopt;
  if (Sum(packet.first(headerLength)) != 0xFFFF) return std::nullopt;

  UdpDatagram d;
  d.source = AddressAt(packet, 12);
  d.destination = AddressAt(packet, 16);
  if (Martian(d.source)) return std::nullopt;
  const std::span<const std::uint8_t> udp = packet.subspan(headerLength, total - headerLength);
  const std::size_t udpLength = Be16(udp, 4);
  if (udpLength < 8 || udpLength > udp.size()) return std::nullopt;
  const std::size_t payloadLength = udpLength - 8;
  if (payloadLength == 0 || payloadLength > os::kMaxRelayedPayload) return std::nullopt;
  if (Be16(udp, 6) != 0 && !checksumPending) {
    // Pseudo-header: source, destination, zero and protocol, UDP length.
    std::uint32_t sum = Sum(packet.subspan(12, 8));
    sum = Sum({}, sum + 17 + static_cast<std::uint32_t>(udpLength));
    if (Sum(udp.first(udpLength), sum) != 0xFFFF) return std::nullopt;
  }
  d.sourcePort = static_cast<std::uint16_t>(Be16(udp, 0));
  d.destinationPort = static_cast<std::uint16_t>(Be16(udp, 2));
  d.payload = udp.subspan(8, payloadLength);
  return d;
}

}  // namespace helper

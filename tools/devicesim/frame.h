// Ethernet / IPv4 / UDP frames as the device sends and receives them on its
// packet socket. The device has no kernel UDP socket of its own for the
// protocol: like a small device it reads and writes whole frames.
//
//   0  6 Ethernet destination   14 IPv4 header (20 bytes, no options when sent)
//   6  6 Ethernet source        34 UDP header: source port, destination port,
//  12  2 EtherType 0x0800                      length, checksum
//                               42 payload
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/devicesim/device_config.h"

namespace devicesim {

struct UdpFrame {
  Mac ethDst{};
  Mac ethSrc{};
  std::uint32_t ipSrc = 0;  // network order
  std::uint32_t ipDst = 0;  // network order
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  std::vector<std::uint8_t> payload;
};

// The frames that carry one UDP datagram: IPv4 header checksum and UDP checksum
// filled in, TTL 64; more than one (IPv4 fragments) when the datagram does not
// fit the link's MTU, since a packet socket sends frames as they are.
std::vector<std::vector<std::uint8_t>> BuildUdpFrames(const UdpFrame& frame, std::uint16_t ipId,
                                                      std::size_t mtu = 1500);

// An unfragmented IPv4/UDP frame, else nullopt. The payload is cut to what the
// UDP length says (a frame may carry Ethernet padding).
std::optional<UdpFrame> ParseUdpFrame(std::span<const std::uint8_t> bytes);

// The Internet checksum (RFC 1071) over `bytes`, starting from `sum`.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);

}  // namespace devicesim

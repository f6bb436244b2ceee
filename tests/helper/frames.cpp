/*
 * Builds IPv4/UDP packets byte by byte in network order. Packet lays out a 20-byte header, then
 * the UDP header and payload. It fills the header checksum through FixHeaderChecksum and, if
 * asked, the UDP checksum, both with one ones'-complement summer.
 */
#include "tests/helper/frames.h"

#include <arpa/inet.h>

#include <algorithm>

namespace frames {

namespace {

// Adds big-endian 16-bit words to sum, taking a lone last byte as the high half, then folds
// carries back in: 0xFFFF + 0x0002 gives 0x10001, which folds to 0x0002.
std::uint32_t Sum(const std::uint8_t* data, std::size_t size, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < size; i += 2)
    sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

}  // namespace

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void FixHeaderChecksum(std::vector<std::uint8_t>& packet) {
  const std::size_t length =
      std::min(static_cast<std::size_t>(packet[0] & 0x0F) * 4, packet.size());
  // Zeroed first so the old checksum stays out of the sum.
  Put16(packet, 10, 0);
  Put16(packet, 10, static_cast<std::uint16_t>(~Sum(packet.data(), length)));
}

std::vector<std::uint8_t> Packet(const Udp& udp) {
  const std::size_t udpLength = 8 + udp.payload.size();
  std::vector<std::uint8_t> p(20 + udpLength, 0);
  p[0] = 0x45;
  Put16(p, 2, static_cast<std::uint16_t>(p.size()));
  Put16(p, 6, udp.fragment);
  p[8] = 64;
  p[9] = udp.protocol;
  inet_pton(AF_INET, udp.source.c_str(), &p[12]);
  inet_pton(AF_INET, udp.destination.c_str(), &p[16]);
  FixHeaderChecksum(p);
  Put16(p, 20, udp.sourcePort);
  Put16(p, 22, udp.destinationPort);
  Put16(p, 24, static_cast<std::uint16_t>(udpLength));
  std::copy(udp.payload.begin(), udp.payload.end(), p.begin() + 28);
  if (udp.udpChecksum) {
    std::uint32_t sum = Sum(&p[12], 8);
    sum = Sum(nullptr, 0, sum + 17 + static_cast<std::uint32_t>(udpLength));
    std::uint16_t check = static_cast<std::uint16_t>(~Sum(&p[20], udpLength, sum));
    // A computed 0 is sent as 0xFFFF, since 0 in this field means no checksum.
    if (check == 0) check = 0xFFFF;
    Put16(p, 26, check);
  }
  return p;
}

std::vector<std::uint8_t> Tagged(std::uint8_t tag) {
  std::vector<std::uint8_t> payload(152, 0);
  payload[0] = tag;
  return payload;
}

}  // namespace frames

// IPv4/UDP packets as a device (or a prankster) puts them on the wire, for the
// filter and parse tests and for injection on a test link: valid by default,
// with checksums, and a few ways to spoil them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frames {

struct Udp {
  std::string source = "10.0.0.5";
  std::string destination = "192.168.1.20";
  std::uint16_t sourcePort = 7778;
  std::uint16_t destinationPort = 7778;
  std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(152, 0x5A);
  std::uint8_t protocol = 17;
  std::uint16_t fragment = 0;  // flags and offset field (0x4000: don't fragment)
  bool udpChecksum = true;     // false: 0, "none"
};

// The IPv4 packet, header and UDP checksums filled in.
std::vector<std::uint8_t> Packet(const Udp& udp);

// Recomputes the IPv4 header checksum after a change to the header.
void FixHeaderChecksum(std::vector<std::uint8_t>& packet);

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value);

// A payload that names itself: `tag` then zeros, 152 bytes.
std::vector<std::uint8_t> Tagged(std::uint8_t tag);

}  // namespace frames

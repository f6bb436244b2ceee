// What the helper lets through from a packet socket: the kernel filter that
// runs before a frame is queued, and the checked parse of what it passed.
//
// The socket is SOCK_DGRAM on ETH_P_IP, so both see the IPv4 header at offset
// 0, whatever the link layer:
//
//    0  version/IHL   1 TOS   2 total length     4 id   6 flags/fragment offset
//    8  TTL           9 proto 10 header checksum 12 source address
//   16  destination address   20 options (IHL*4 - 20 bytes)
//   IHL*4: UDP  0 source port  2 destination port  4 length  6 checksum  8 payload
//
// The filter is a first cut that keeps junk out of the socket buffer; the parse
// decides, and it alone is trusted: it reads nothing it has not checked.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace helper {

// Passes frames that arrived for this host (packet type host or broadcast,
// never our own outgoing or looped-back ones): IPv4, UDP, not a fragment, to
// `address`, `broadcast` or 255.255.255.255 (network order) and destination
// port `port` (host order), with a header length of at least 20.
std::vector<sock_filter> DeviceDatagramFilter(std::uint32_t address, std::uint32_t broadcast,
                                              std::uint16_t port);

struct UdpDatagram {
  std::uint32_t source = 0;  // network order
  std::uint32_t destination = 0;
  std::uint16_t sourcePort = 0;  // host order
  std::uint16_t destinationPort = 0;
  std::span<const std::uint8_t> payload;  // inside the packet
};

// An IPv4/UDP datagram worth relaying, or nullopt: a bad version, header
// length, total length, header checksum or UDP length; a fragment; another
// protocol; a martian source (loopback, multicast, broadcast); an empty
// payload or one longer than the relay carries; a wrong UDP checksum (unless
// `checksumPending`: the sender left it to hardware that a local link skips).
std::optional<UdpDatagram> ParseUdpDatagram(std::span<const std::uint8_t> packet,
                                            bool checksumPending);

}  // namespace helper

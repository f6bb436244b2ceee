/*
 * Builds and parses raw Ethernet/IPv4/UDP frames. BuildUdpFrames writes the UDP datagram with its
 * checksum over the IPv4 pseudo-header, then cuts it into one or more IPv4 packets, each with its
 * own Ethernet header and IPv4 header checksum. ParseUdpFrame checks the headers of an
 * unfragmented frame and copies out the addresses, ports and payload. Put16 and Get16 handle
 * 16-bit fields big-endian, while addresses are copied as raw network-order bytes.
 */
#include "tools/devicesim/frame.h"

#include <algorithm>
#include <cstring>

namespace devicesim {
namespace {

constexpr std::size_t kEthHeader = 14;
constexpr std::size_t kIpHeader = 20;
constexpr std::size_t kUdpHeader = 8;

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// Network-order addresses are kept as the bytes read on the wire.
void PutAddress(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t networkOrder) {
  // memcpy keeps the bytes as stored, so a network-order value lands on the wire unchanged on any
  // host.
  std::memcpy(&b[at], &networkOrder, 4);
}

std::uint32_t GetAddress(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t a;
  std::memcpy(&a, &b[at], 4);
  return a;
}

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
  std::size_t i = 0;
  // Bytes are summed as big-endian 16-bit words; an odd trailing byte counts as the high byte of a
  // word whose low byte is zero.
  for (; i + 1 < bytes.size(); i += 2)
    sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::vector<std::uint8_t>> BuildUdpFrames(const UdpFrame& f, std::uint16_t ipId,
                                                      std::size_t mtu) {
  // The UDP datagram first, checksummed over the pseudo-header.
  const std::size_t udpLength = kUdpHeader + f.payload.size();
  std::vector<std::uint8_t> udp(udpLength, 0);
  Put16(udp, 0, f.srcPort);
  Put16(udp, 2, f.dstPort);
  Put16(udp, 4, static_cast<std::uint16_t>(udpLength));
  if (!f.payload.empty()) std::memcpy(&udp[kUdpHeader], f.payload.data(), f.payload.size());
  std::vector<std::uint8_t> addresses(8);
  PutAddress(addresses, 0, f.ipSrc);
  PutAddress(addresses, 4, f.ipDst);
  // The pseudo-header sum is the two addresses read as four big-endian words, plus protocol 17,
  // plus the UDP length. It seeds the checksum of the datagram, whose checksum field is still
  // zero.
  const std::uint32_t pseudo = static_cast<std::uint32_t>(Get16(addresses, 0)) +
                               Get16(addresses, 2) + Get16(addresses, 4) + Get16(addresses, 6) +
                               17 + static_cast<std::uint32_t>(udpLength);
  const std::uint16_t sum = InternetChecksum(udp, pseudo);
  Put16(udp, 6, sum == 0 ? 0xFFFF : sum);  // 0 would mean "no checksum"

  // Then as many IPv4 packets as the MTU asks for: every fragment but the last
  // carries a multiple of 8 bytes.
  const std::size_t room = mtu - kIpHeader;
  // A datagram that fits goes out whole. Otherwise each fragment takes the room rounded down to 8:
  // with mtu 1500 a 3000-byte datagram gives 1480, 1480 and 40 bytes at offset fields 0, 185 and
  // 370. mtu must be at least 28 so that step is nonzero.
  const std::size_t step = udpLength + kIpHeader <= mtu ? udpLength : room / 8 * 8;
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t offset = 0; offset < udpLength; offset += step) {
    const std::size_t part = std::min(step, udpLength - offset);
    const bool more = offset + part < udpLength;
    std::vector<std::uint8_t> b(kEthHeader + kIpHeader + part, 0);
    std::memcpy(&b[0], f.ethDst.data(), 6);
    std::memcpy(&b[6], f.ethSrc.data(), 6);
    Put16(b, 12, 0x0800);
    const std::size_t ip = kEthHeader;
    b[ip] = 0x45;  // version 4, 5 words of header
    Put16(b, ip + 2, static_cast<std::uint16_t>(kIpHeader + part));
    Put16(b, ip + 4, ipId);
    // 0x2000 is the more-fragments flag; the offset is in 8-byte units; don't-fragment is never
    // set.
    Put16(b, ip + 6, static_cast<std::uint16_t>((more ? 0x2000 : 0) | offset / 8));
    b[ip + 8] = 64;  // TTL
    b[ip + 9] = 17;  // UDP
    PutAddress(b, ip + 12, f.ipSrc);
    PutAddress(b, ip + 16, f.ipDst);
    // The header checksum is computed last, over a header whose checksum field is still zero from
    // the vector's initialisation.
    Put16(b, ip + 10, InternetChecksum(std::span(b).subspan(ip, kIpHeader)));
    // Only the first fragment carries the UDP header, since the datagram is cut by offset.
    std::memcpy(&b[ip + kIpHeader], &udp[offset], part);
    frames.push_back(std::move(b));
  }
  return frames;
}

std::optional<UdpFrame> ParseUdpFrame(std::span<const std::uint8_t> b) {
  if (b.size() < kEthHeader + kIpHeader || Get16(b, 12) != 0x0800) return std::nullopt;
  const std::size_t ip = kEthHeader;
  if ((b[ip] >> 4) != 4 || b[ip + 9] != 17) return std::nullopt;
  // The header length comes from the low nibble in 4-byte words, so received options are skipped.
  const std::size_t ihl = static_cast<std::size_t>(b[ip] & 0x0F) * 4;
  if (ihl < kIpHeader) return std::nullopt;
  // 0x3FFF covers the more-fragments flag and the fragment offset but not don't-fragment, so only
  // pieces of a split datagram are refused.
  if ((Get16(b, ip + 6) & 0x3FFF) != 0) return std::nullopt;  // a fragment
  const std::size_t totalLength = Get16(b, ip + 2);
  // Bytes beyond totalLength, such as Ethernet padding, are ignored; the UDP checksum is not
  // verified.
  if (totalLength < ihl + kUdpHeader || b.size() - ip < totalLength) return std::nullopt;
  const std::size_t udp = ip + ihl;
  const std::size_t udpLength = Get16(b, udp + 4);
  if (udpLength < kUdpHeader || udpLength > totalLength - ihl) return std::nullopt;

  UdpFrame f;
  std::memcpy(f.ethDst.data(), &b[0], 6);
  std::memcpy(f.ethSrc.data(), &b[6], 6);
  f.ipSrc = GetAddress(b, ip + 12);
  f.ipDst = GetAddress(b, ip + 16);
  f.srcPort = Get16(b, udp);
  f.dstPort = Get16(b, udp + 2);
  f.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(udp + kUdpHeader),
                   b.begin() + static_cast<std::ptrdiff_t>(udp + udpLength));
  return f;
}

}  // namespace devicesim

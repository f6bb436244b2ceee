#include "tools/devicesim/frame.h"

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
  for (; i + 1 < bytes.size(); i += 2)
    sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> BuildUdpFrame(const UdpFrame& f, std::uint16_t ipId) {
  const std::size_t udpLength = kUdpHeader + f.payload.size();
  std::vector<std::uint8_t> b(kEthHeader + kIpHeader + udpLength, 0);
  std::memcpy(&b[0], f.ethDst.data(), 6);
  std::memcpy(&b[6], f.ethSrc.data(), 6);
  Put16(b, 12, 0x0800);

  const std::size_t ip = kEthHeader;
  b[ip] = 0x45;  // version 4, 5 words of header
  Put16(b, ip + 2, static_cast<std::uint16_t>(kIpHeader + udpLength));
  Put16(b, ip + 4, ipId);
  b[ip + 8] = 64;  // TTL
  b[ip + 9] = 17;  // UDP
  PutAddress(b, ip + 12, f.ipSrc);
  PutAddress(b, ip + 16, f.ipDst);
  Put16(b, ip + 10, InternetChecksum(std::span(b).subspan(ip, kIpHeader)));

  const std::size_t udp = ip + kIpHeader;
  Put16(b, udp, f.srcPort);
  Put16(b, udp + 2, f.dstPort);
  Put16(b, udp + 4, static_cast<std::uint16_t>(udpLength));
  if (!f.payload.empty()) std::memcpy(&b[udp + kUdpHeader], f.payload.data(), f.payload.size());
  // Pseudo-header: source, destination, protocol, UDP length.
  std::uint32_t pseudo = static_cast<std::uint32_t>(Get16(b, ip + 12)) + Get16(b, ip + 14) +
                         Get16(b, ip + 16) + Get16(b, ip + 18) + 17 +
                         static_cast<std::uint32_t>(udpLength);
  std::uint16_t sum = InternetChecksum(std::span(b).subspan(udp, udpLength), pseudo);
  Put16(b, udp + 6, sum == 0 ? 0xFFFF : sum);  // 0 would mean "no checksum"
  return b;
}

std::optional<UdpFrame> ParseUdpFrame(std::span<const std::uint8_t> b) {
  if (b.size() < kEthHeader + kIpHeader || Get16(b, 12) != 0x0800) return std::nullopt;
  const std::size_t ip = kEthHeader;
  if ((b[ip] >> 4) != 4 || b[ip + 9] != 17) return std::nullopt;
  const std::size_t ihl = static_cast<std::size_t>(b[ip] & 0x0F) * 4;
  if (ihl < kIpHeader) return std::nullopt;
  if ((Get16(b, ip + 6) & 0x3FFF) != 0) return std::nullopt;  // a fragment
  const std::size_t totalLength = Get16(b, ip + 2);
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

/*
 * Packs outgoing datagrams into a fixed 152-byte value and reads fields from received ones by
 * offset. Byte returns zero past the received length, and every other read goes through it, so
 * short datagrams read as if padded.
 */
#include "discovery/datagram.h"

#include <cstring>

#include "platform/net/inet.h"

namespace {

void PutBigEndian32(Datagram& d, std::size_t offset, std::uint32_t value) {
  // Most significant byte first: DatagramMagic 0x89168ace goes out as 89 16 8A CE.
  d[offset] = static_cast<std::uint8_t>(value >> 24);
  d[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  d[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  d[offset + 3] = static_cast<std::uint8_t>(value);
}

void PutAddress(Datagram& d, std::size_t offset, std::uint32_t networkOrder) {
  PutBigEndian32(d, offset, os::ntohl(networkOrder));
}

void PutMac(Datagram& d, std::size_t offset, const std::uint8_t* mac) {
  // A null MAC leaves the six bytes zero.
  if (mac != nullptr) std::memcpy(&d[offset], mac, 6);
}

std::uint32_t ParseAddress(const char* text) {
  return os::inet_addr(text ? text : "");
}

}  // namespace

Datagram BuildDatagram(std::uint32_t command, const char* dstIp, const std::uint8_t* dstMac,
                       const char* srcIp, const std::uint8_t* srcMac, const char* nextHop) {
  namespace at = datagram_offset;
  Datagram d{};
  PutBigEndian32(d, at::Magic, DatagramMagic);
  PutBigEndian32(d, at::Version, DatagramVersion);
  PutBigEndian32(d, at::Command, command);
  PutAddress(d, at::SrcIp, ParseAddress(srcIp));
  PutAddress(d, at::DstIp, ParseAddress(dstIp));
  PutMac(d, at::SrcMac, srcMac);
  PutMac(d, at::DstMac, dstMac);
  const bool noNextHop = nextHop == nullptr || nextHop[0] == '\0';
  PutAddress(d, at::NextHopIp, noNextHop ? os::INADDR_ANY : ParseAddress(nextHop));
  return d;
}

std::uint8_t DatagramReader::Byte(std::size_t offset) const {
  return offset < bytes_.size() ? bytes_[offset] : 0;
}

std::uint32_t DatagramReader::BigEndian32(std::size_t offset) const {
  return static_cast<std::uint32_t>(Byte(offset)) << 24 |
         static_cast<std::uint32_t>(Byte(offset + 1)) << 16 |
         static_cast<std::uint32_t>(Byte(offset + 2)) << 8 | Byte(offset + 3);
}

std::uint32_t DatagramReader::LittleEndian32(std::size_t offset) const {
  // The byte at offset is the lowest: 01 00 00 00 reads as 1.
  return static_cast<std::uint32_t>(Byte(offset + 3)) << 24 |
         static_cast<std::uint32_t>(Byte(offset + 2)) << 16 |
         static_cast<std::uint32_t>(Byte(offset + 1)) << 8 | Byte(offset);
}

MacAddress DatagramReader::Mac(std::size_t offset) const {
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) mac[i] = Byte(offset + i);
  return mac;
}

std::uint32_t DatagramReader::Address(std::size_t offset) const {
  // htonl undoes the host-order read, which makes this the inverse of PutAddress.
  return os::htonl(BigEndian32(offset));
}

void DatagramReader::Text(std::size_t offset, std::size_t width, char* out) const {
  if (width == 0) return;
  std::size_t i = 0;
  // Copying stops at a NUL or after width - 1 bytes, and the rest is zeroed: width 32 with 40 text
  // bytes keeps 31 characters and a NUL.
  for (; i + 1 < width; ++i) {
    const auto c = Byte(offset + i);
    if (c == 0) break;
    out[i] = static_cast<char>(c);
  }
  std::memset(out + i, 0, width - i);
}

std::optional<FindReplyFields> ReadFindReply(std::span<const std::uint8_t> bytes) {
  namespace at = datagram_offset;
  const DatagramReader r(bytes);
  if (!r.IsDeviceDatagram() || r.Command() != FindReply) return std::nullopt;
  FindReplyFields f{};
  f.Version = r.Version();
  r.Text(at::ProductModel, sizeof f.ProductModel, f.ProductModel);
  r.Text(at::SystemName, sizeof f.SystemName, f.SystemName);
  f.DeviceIp = r.Address(at::DeviceIp);
  f.SrcMac = r.Mac(at::SrcMac);
  // Mac stays zero below version 2 and MemoFlag below version 3, while SrcMac is taken for every
  // version.
  if (f.Version >= 2) f.Mac = r.Mac(at::SrcMac);
  if (f.Version >= 3) f.MemoFlag = r.LittleEndian32(at::MemoFlag);
  f.Https = r.Byte(at::WebScheme) == WebSchemeHttps;
  return f;
}

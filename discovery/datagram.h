// The Device datagram: the one 152-byte UDP message on port 7778 that the
// utility and the devices exchange.
//
//   offset size field         sent by the utility          read from a device
//        0    4 Magic         89 16 8A CE                  must match
//        4    4 Version       3                            0 = ignore; FindReply: 1, 2, 3+
//        8    4 Command       command number               type number
//       12    4 reserved
//       16   32 ProductModel  0                            FindReply: text
//       48   64 SystemName    0                            FindReply: text
//      112    4 DeviceIp      0                            FindReply / AddressChanged
//      116    4 reserved
//      120    6 SrcMac        adapter MAC                  device MAC (FindReply v2+, commands)
//      126    2 reserved
//      128    4 SrcIp         adapter address
//      132    6 DstMac        FF..FF (FindRequest) / MAC   commands: our adapter's MAC
//      138    1 reserved
//      139    1 WebScheme     0                            FindReply: 23 = https
//      140    4 DstIp         broadcast / product address
//      144    4 NextHopIp     NextHop
//      148    4 MemoFlag      0                            FindReply v3+: little-endian
//
// Numbers are big-endian except MemoFlag; addresses are 4 bytes in the order the
// dotted text reads; texts are NUL-terminated within their field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

constexpr std::size_t DatagramSize = 152;
constexpr std::uint32_t DatagramMagic = 0x89168ace;
constexpr std::uint32_t DatagramVersion = 3;
constexpr std::uint16_t DevicePort = 7778;

enum DatagramCommand : std::uint32_t {
  FindRequest = 1,
  FindReply = 2,
  SessionRequest = 3,
  AddressChanged = 4,
  SessionClose = 5,
  RefreshArp = 6,
  SessionPoll = 7,
  SessionAccepted = 60,
  AddressChangeAck = 61,
  SessionNotice62 = 62,
  SessionNotice63 = 63,
  SessionDenied = 90,
};

// WebScheme byte that asks for "https://".
constexpr std::uint8_t WebSchemeHttps = 23;

namespace datagram_offset {
constexpr std::size_t Magic = 0;
constexpr std::size_t Version = 4;
constexpr std::size_t Command = 8;
constexpr std::size_t ProductModel = 16;
constexpr std::size_t ProductModelSize = 32;
constexpr std::size_t SystemName = 48;
constexpr std::size_t SystemNameSize = 64;
constexpr std::size_t DeviceIp = 112;
constexpr std::size_t SrcMac = 120;
constexpr std::size_t SrcIp = 128;
constexpr std::size_t DstMac = 132;
constexpr std::size_t WebScheme = 139;
constexpr std::size_t DstIp = 140;
constexpr std::size_t NextHopIp = 144;
constexpr std::size_t MemoFlag = 148;
}  // namespace datagram_offset

using Datagram = std::array<std::uint8_t, DatagramSize>;
using MacAddress = std::array<std::uint8_t, 6>;

// Builds the 152 bytes of an outgoing datagram. Address texts are parsed with
// the platform's inet_addr (an unparsable text gives 255.255.255.255), except
// that an empty next-hop text, the state before any session chose one, is sent
// as 0.0.0.0. The result is a value: no buffer is shared between senders.
Datagram BuildDatagram(std::uint32_t command, const char* dstIp, const std::uint8_t* dstMac,
                       const char* srcIp, const std::uint8_t* srcMac, const char* nextHop);

// Reads fields of a received datagram. Bytes beyond the received length read as
// zero, so a short datagram reads as if padded; nothing is read past `bytes`.
class DatagramReader {
 public:
  explicit DatagramReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t Byte(std::size_t offset) const;
  std::uint32_t BigEndian32(std::size_t offset) const;
  std::uint32_t LittleEndian32(std::size_t offset) const;
  MacAddress Mac(std::size_t offset) const;
  // An IPv4 address field, in network order (as inet_addr returns it).
  std::uint32_t Address(std::size_t offset) const;
  // Copies a text field into out[0..width-1], always NUL-terminated: a text
  // without a NUL within its width is cut to width - 1 characters.
  void Text(std::size_t offset, std::size_t width, char* out) const;

  std::uint32_t Magic() const { return BigEndian32(datagram_offset::Magic); }
  std::uint32_t Version() const { return BigEndian32(datagram_offset::Version); }
  std::uint32_t Command() const { return BigEndian32(datagram_offset::Command); }
  // Right magic and a non-zero version: the only datagrams any handler looks at.
  bool IsDeviceDatagram() const { return Magic() == DatagramMagic && Version() != 0; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// What a FindReply says about a device, taken by its version: version 1 gives no
// MAC (all zero) and no memo, version 2 adds the MAC, 3 and later the memo.
struct FindReplyFields {
  std::uint32_t Version;
  char ProductModel[datagram_offset::ProductModelSize];
  char SystemName[datagram_offset::SystemNameSize];
  std::uint32_t DeviceIp;  // network order
  MacAddress Mac;          // the device's MAC as taken for its version
  MacAddress SrcMac;       // the bytes at SrcMac whatever the version: duplicates are found by them
  std::uint32_t MemoFlag;
  bool Https;
};

// nullopt unless the bytes are a device datagram of type FindReply.
std::optional<FindReplyFields> ReadFindReply(std::span<const std::uint8_t> bytes);

// (address AND mask) OR (NOT mask), in host order.
constexpr std::uint32_t DirectedBroadcast(std::uint32_t addressHostOrder,
                                          std::uint32_t maskHostOrder) {
  return (addressHostOrder & maskHostOrder) | ~maskHostOrder;
}

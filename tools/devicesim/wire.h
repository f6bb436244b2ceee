// The device datagram as a device writes and reads it. This is the device's
// own code, kept apart from the utility's: the tests that run the two against
// each other only mean something while neither side borrows the other's.
//
//   offset size field         device to PC                PC to device
//        0    4 Magic         89 16 8A CE                 89 16 8A CE
//        4    4 Version       3 (FindReply: its own)      3
//        8    4 Type          type number                 command number
//       12    4 reserved
//       16   32 ProductModel  FindReply: text, NUL-ended
//       48   64 SystemName    FindReply: text, NUL-ended
//      112    4 DeviceIp      FindReply, AddressChanged
//      116    4 reserved
//      120    6 SrcMac        the device's MAC            the adapter's MAC
//      126    2 reserved
//      128    4 SrcIp         the device's address        the adapter's address
//      132    6 DstMac        the adapter's MAC           FF..FF or the device's MAC
//      138    1 reserved
//      139    1 WebScheme     FindReply: 23 = https
//      140    4 DstIp         the adapter's address       broadcast or device address
//      144    4 NextHopIp                                 the PC's next hop
//      148    4 MemoFlag      FindReply: little-endian
//
// Numbers are big-endian except MemoFlag. An address goes on the wire in the
// order its dotted text reads, which is also how in_addr holds it in memory:
// the simulator keeps addresses that way (network order) throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tools/devicesim/device_config.h"

namespace devicesim::wire {

constexpr std::size_t kSize = 152;
constexpr std::uint32_t kMagic = 0x89168ace;
constexpr std::uint32_t kVersion = 3;
constexpr std::uint16_t kPort = 7778;

enum Type : std::uint32_t {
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

// Where each field starts and how wide it is.
struct Field {
  std::size_t offset;
  std::size_t size;
};
namespace at {
constexpr Field Magic{0, 4};
constexpr Field Version{4, 4};
constexpr Field Type{8, 4};
constexpr Field Reserved12{12, 4};
constexpr Field ProductModel{16, 32};
constexpr Field SystemName{48, 64};
constexpr Field DeviceIp{112, 4};
constexpr Field Reserved116{116, 4};
constexpr Field SrcMac{120, 6};
constexpr Field Reserved126{126, 2};
constexpr Field SrcIp{128, 4};
constexpr Field DstMac{132, 6};
constexpr Field Reserved138{138, 1};
constexpr Field WebScheme{139, 1};
constexpr Field DstIp{140, 4};
constexpr Field NextHopIp{144, 4};
constexpr Field MemoFlag{148, 4};
}  // namespace at

// Every field of one datagram. Addresses are in network order.
struct Message {
  std::uint32_t magic = kMagic;
  std::uint32_t version = kVersion;
  std::uint32_t type = 0;
  std::string model;       // at most 31 characters go out
  std::string systemName;  // at most 63 characters go out
  std::uint32_t deviceIp = 0;
  Mac srcMac{};
  std::uint32_t srcIp = 0;
  Mac dstMac{};
  std::uint8_t webScheme = 0;
  std::uint32_t dstIp = 0;
  std::uint32_t nextHopIp = 0;
  std::uint32_t memo = 0;
};

using Bytes = std::array<std::uint8_t, kSize>;

// The 152 bytes of `message`; reserved bytes are zero, and a text is cut so
// that its NUL still fits in its field.
Bytes Encode(const Message& message);

// Every field of a received payload, read as if it were padded with zeros to
// 152 bytes; bytes past 152 are not looked at. A text ends at its first NUL or
// at the end of its field.
Message Decode(std::span<const std::uint8_t> payload);

// Right magic and a non-zero version: a device acts on nothing else.
inline bool IsDeviceDatagram(const Message& message) {
  return message.magic == kMagic && message.version != 0;
}

}  // namespace devicesim::wire

// One discovery datagram as the privileged helper hands it to the window, over
// a channel of its own (a SOCK_SEQPACKET socketpair, one datagram per
// message), so that these never mix with the replies to the window's requests:
//
//   offset  0  magic "TVR3"                     u32
//           4  interface index it arrived on    u32
//           8  destination address              4 bytes, as on the wire
//          12  source address                   4 bytes, as on the wire
//          16  source port                      u16
//          18  destination port                 u16
//          20  answer id                        u32
//          24  address the answer names         4 bytes, as on the wire
//          28  payload length                   u16
//          30  payload                          exactly that many bytes (n)
//        30+n  refusal length                   u16
//        32+n  refusal                          exactly that many bytes
//
// The answer id is the helper's name for a device's find reply or address
// change that it heard on a real port (0 for anything else): a session is
// asked for by it (platform/iphlp/helper_protocol.h), never by a route. The
// address is the one the answer names (the device's, or the one it moves to).
// The refusal is the helper's sentence for a find reply it would open no
// session for whatever the tables say (its frame did not come from the device
// it names), empty otherwise: the window says it before it changes anything.
//
// Numbers are big-endian and read byte by byte. A message that is short, long,
// of another magic, whose payload is empty or larger than kMaxRelayedPayload,
// or whose refusal is longer than kMaxRelayedRefusal does not decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace os {

constexpr std::uint32_t kRelayMagic = 0x54565233;  // "TVR3"
// The most one Ethernet frame of 1500 bytes carries in a UDP datagram without
// fragments; a device's datagram is 152 bytes. Anything longer is junk here.
constexpr std::size_t kMaxRelayedPayload = 1472;
// A refusal is one of the helper's own sentences; a longer one is cut here.
constexpr std::size_t kMaxRelayedRefusal = 512;
constexpr std::size_t kRelayHeaderSize = 30;
constexpr std::size_t kMaxRelayMessage =
    kRelayHeaderSize + kMaxRelayedPayload + 2 + kMaxRelayedRefusal;

struct RelayedDatagram {
  std::uint32_t ifIndex = 0;
  std::uint32_t destination = 0;  // network order
  std::uint32_t source = 0;       // network order
  std::uint16_t sourcePort = 0;   // host order
  std::uint16_t destinationPort = 0;
  std::span<const std::uint8_t> payload;  // points into the decoded message
  std::uint32_t answer = 0;               // the helper's id of a device's answer, or 0
  std::uint32_t answeredAddress = 0;      // network order: what the answer names
  std::string refusal{};                  // why the answer opens no session, or empty
};

// Empty when the payload is empty or too long to relay; a refusal longer
// than kMaxRelayedRefusal is cut to that length.
std::vector<std::uint8_t> EncodeRelayedDatagram(const RelayedDatagram& datagram);
std::optional<RelayedDatagram> DecodeRelayedDatagram(std::span<const std::uint8_t> message);

}  // namespace os

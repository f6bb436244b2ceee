/*
 * Packs a RelayedDatagram into the fixed layout the header describes, and checks and unpacks such
 * a message back. Numbers go through Put16/Put32 and Get16/Get32 byte by byte in big-endian order.
 * Addresses are copied as their four memory bytes, so they stay in network order both ways.
 * Decoding checks each length against the message size before reading, and the decoded payload
 * views the caller's message, which must outlive it.
 */
#include "platform/net/relay_message.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace os {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Put16 keeps only the low 16 bits of what it gets, so 0x12345678 becomes the bytes 12 34 56 78.
  Put16(out, value >> 16);
  Put16(out, value & 0xFFFFu);
}

// An address in network order: its four bytes as they sit in memory.
void PutAddress(std::vector<std::uint8_t>& out, std::uint32_t address) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &address, 4);
  out.insert(out.end(), bytes, bytes + 4);
}

std::uint32_t Get16(std::span<const std::uint8_t> in, std::size_t at) {
  return (std::uint32_t{in[at]} << 8) | in[at + 1];
}

std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at) {
  return (Get16(in, at) << 16) | Get16(in, at + 2);
}

std::uint32_t GetAddress(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint32_t address = 0;
  std::memcpy(&address, in.data() + at, 4);
  return address;
}

}  // namespace

std::vector<std::uint8_t> EncodeRelayedDatagram(const RelayedDatagram& d) {
  if (d.payload.empty() || d.payload.size() > kMaxRelayedPayload) return {};
  std::vector<std::uint8_t> out;
  // A long refusal is cut rather than refused: a 600-byte refusal is sent as its first 512 bytes.
  const std::size_t refusal = std::min(d.refusal.size(), kMaxRelayedRefusal);
  out.reserve(kRelayHeaderSize + d.payload.size() + 2 + refusal);
  Put32(out, kRelayMagic);
  Put32(out, d.ifIndex);
  PutAddress(out, d.destination);
  PutAddress(out, d.source);
  Put16(out, d.sourcePort);
  Put16(out, d.destinationPort);
  Put32(out, d.answer);
  PutAddress(out, d.answeredAddress);
  // The payload size fits in 16 bits because kMaxRelayedPayload was checked on entry.
  Put16(out, static_cast<std::uint32_t>(d.payload.size()));
  out.insert(out.end(), d.payload.begin(), d.payload.end());
  Put16(out, static_cast<std::uint32_t>(refusal));
  out.insert(out.end(), d.refusal.begin(),
             d.refusal.begin() + static_cast<std::ptrdiff_t>(refusal));
  return out;
}

std::optional<RelayedDatagram> DecodeRelayedDatagram(std::span<const std::uint8_t> message) {
  // The extra 2 is the refusal length field, so even a message with no refusal text is at least 32
  // bytes.
  if (message.size() < kRelayHeaderSize + 2 || message.size() > kMaxRelayMessage) {
    return std::nullopt;
  }
  if (Get32(message, 0) != kRelayMagic) return std::nullopt;
  const std::size_t length = Get16(message, 28);
  // The last test keeps the refusal length field inside the message: in a 40-byte message, a
  // payload over 8 bytes is refused. The subtraction cannot wrap, since the size is at least 32
  // here.
  if (length == 0 || length > kMaxRelayedPayload ||
      length > message.size() - kRelayHeaderSize - 2) {
    return std::nullopt;
  }
  const std::size_t refusalAt = kRelayHeaderSize + length;
  const std::size_t refusal = Get16(message, refusalAt);
  // The refusal must fill the rest of the message exactly: a 40-byte message with a 6-byte payload
  // needs a refusal length of 2.
  if (refusal > kMaxRelayedRefusal || refusal != message.size() - refusalAt - 2) {
    return std::nullopt;
  }
  RelayedDatagram d;
  d.ifIndex = Get32(message, 4);
  d.destination = GetAddress(message, 8);
  d.source = GetAddress(message, 12);
  d.sourcePort = static_cast<std::uint16_t>(Get16(message, 16));
  d.destinationPort = static_cast<std::uint16_t>(Get16(message, 18));
  d.answer = Get32(message, 20);
  d.answeredAddress = GetAddress(message, 24);
  // The payload is a view of the caller's message and is valid only while that buffer lives.
  d.payload = message.subspan(kRelayHeaderSize, length);
  const auto text = message.subspan(refusalAt + 2);
  d.refusal.assign(text.begin(), text.end());
  return d;
}

}  // namespace os

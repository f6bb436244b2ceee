/*
 * Tracks which device addresses were named in find replies and address changes, per interface, in
 * one bounded list kept oldest first. Note filters a relayed datagram and passes a non-zero
 * address to Remember. Remember skips a pair it already holds and evicts the oldest entry once the
 * list is full. The two Answered overloads then search that list either by the interface and
 * address pair or by the address alone.
 */
#include "helper/answered_devices.h"

#include <algorithm>
#include <cstring>

namespace helper {

namespace {

constexpr std::size_t kDatagramSize = 152;
constexpr std::uint32_t kMagic = 0x89168ace;
constexpr std::uint32_t kFindReply = 2;
constexpr std::uint32_t kAddressChanged = 4;
constexpr std::size_t kDeviceAddressAt = 112;

std::uint32_t BigEndianAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

}  // namespace

void AnsweredDevices::Note(std::uint32_t ifIndex, std::span<const std::uint8_t> payload) {
  // Anything shorter than 152 bytes, with another magic or with version 0 is dropped before an
  // offset is read, so the reads at 8 and 112 stay in bounds.
  if (payload.size() < kDatagramSize || BigEndianAt(payload, 0) != kMagic ||
      BigEndianAt(payload, 4) == 0) {
    return;
  }
  const std::uint32_t command = BigEndianAt(payload, 8);
  if (command != kFindReply && command != kAddressChanged) return;
  std::uint32_t address = 0;  // as on the wire: network order
  std::memcpy(&address, payload.data() + kDeviceAddressAt, sizeof address);
  if (address != 0) Remember(ifIndex, address);
}

void AnsweredDevices::Remember(std::uint32_t ifIndex, std::uint32_t address) {
  if (Answered(ifIndex, address)) return;
  // Duplicates never reach this point, so at 4096 entries exactly one, the front, is erased before
  // the push.
  if (known_.size() >= kMaxRemembered) known_.erase(known_.begin());
  known_.emplace_back(ifIndex, address);
}

bool AnsweredDevices::Answered(std::uint32_t ifIndex, std::uint32_t address) const {
  return std::find(known_.begin(), known_.end(), std::make_pair(ifIndex, address)) != known_.end();
}

// A linear scan of the pairs; the interface is ignored.
bool AnsweredDevices::Answered(std::uint32_t address) const {
  return std::any_of(known_.begin(), known_.end(),
                     [address](const auto& entry) { return entry.second == address; });
}

}  // namespace helper

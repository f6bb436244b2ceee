/*
 * Keeps the device answers the helper relayed, each under an id the window can hand back. KindOf
 * decides whether a payload is an answer at all. Note stores an answer with its frame's origin; it
 * reuses the id of an identical earlier answer and moves that answer to the newest end. Find looks
 * an id up. Ids start at 1 and skip 0, which stands for no answer.
 */
#include "helper/heard_answers.h"

#include <algorithm>
#include <cstring>

namespace helper {

namespace {

constexpr std::size_t kDatagramSize = 152;
constexpr std::uint32_t kMagic = 0x89168ace;
constexpr std::uint32_t kFindReply = 2;
constexpr std::uint32_t kAddressChanged = 4;
constexpr std::size_t kNamedAddressAt = 112;
constexpr std::size_t kNamedMacAt = 120;

std::uint32_t BigEndianAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Gives the same 152-byte, magic and non-zero-version test as the relay's reader, and also reports
// which of the two commands it is.
std::optional<HeardAnswer::Kind> KindOf(std::span<const std::uint8_t> payload) {
  if (payload.size() < kDatagramSize || BigEndianAt(payload, 0) != kMagic ||
      BigEndianAt(payload, 4) == 0) {
    return std::nullopt;
  }
  const std::uint32_t command = BigEndianAt(payload, 8);
  if (command == kFindReply) return HeardAnswer::Kind::FindReply;
  if (command == kAddressChanged) return HeardAnswer::Kind::AddressChanged;
  return std::nullopt;
}

// Every field but the id has to match, so the same device heard on another port or from another
// frame source gets its own entry and id.
bool SameOrigin(const HeardAnswer& a, const HeardAnswer& b) {
  return a.kind == b.kind && a.frame.ifIndex == b.frame.ifIndex &&
         a.frame.source == b.frame.source && a.frame.address == b.frame.address &&
         a.namedAddress == b.namedAddress && a.namedMac == b.namedMac;
}

}  // namespace

std::optional<std::uint32_t> HeardAnswers::NamedAddress(std::span<const std::uint8_t> payload) {
  if (!KindOf(payload)) return std::nullopt;
  std::uint32_t address = 0;  // as on the wire: network order
  std::memcpy(&address, payload.data() + kNamedAddressAt, sizeof address);
  // An answer naming address 0 counts as none.
  if (address == 0) return std::nullopt;
  return address;
}

std::uint32_t HeardAnswers::Note(const FrameOrigin& frame, std::span<const std::uint8_t> payload) {
  const auto kind = KindOf(payload);
  if (!kind) return 0;
  HeardAnswer answer;
  answer.kind = *kind;
  answer.frame = frame;
  std::memcpy(&answer.namedAddress, payload.data() + kNamedAddressAt, 4);
  std::copy_n(payload.begin() + kNamedMacAt, 6, answer.namedMac.begin());
  // The copies run before this check, but with a zero address nothing is stored and Note returns
  // 0; KindOf's size check keeps bytes 112 to 125 in bounds.
  if (answer.namedAddress == 0) return 0;
  // A device that answers every request keeps one entry and one id, so an id
  // the window took from an earlier copy still names it; it counts as heard
  // anew.
  const auto same = std::find_if(known_.begin(), known_.end(), [&](const HeardAnswer& known) {
    return SameOrigin(known, answer);
  });
  // Erasing and pushing again moves the match to the newest end, so a device that keeps answering
  // is not the one evicted.
  if (same != known_.end()) {
    answer.id = same->id;
    known_.erase(same);
  } else {
    // With 1024 distinct answers held, the 1025th drops the front one.
    if (known_.size() >= kMaxRemembered) known_.erase(known_.begin());
    answer.id = nextId_++;
    // After the largest 32-bit id the counter wraps, and 0 is skipped, so 1 comes next.
    if (nextId_ == 0) nextId_ = 1;
  }
  known_.push_back(answer);
  return answer.id;
}

std::optional<HeardAnswer> HeardAnswers::Find(std::uint32_t id) const {
  // 0 is what Note returns for no answer, so it never matches.
  if (id == 0) return std::nullopt;
  const auto it =
      std::find_if(known_.begin(), known_.end(), [id](const HeardAnswer& a) { return a.id == id; });
  if (it == known_.end()) return std::nullopt;
  return *it;
}

}  // namespace helper

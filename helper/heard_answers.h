// The device answers the helper relayed to the window, each with the id it
// gave it: a session is asked for by that id, so it can only ever be with a
// device the helper heard itself, on the port it heard it on, as it heard it.
//
// An answer is a device's find reply or address change, read at the offsets
// the devices' 152-byte datagram keeps them (magic 89 16 8A CE at 0, a
// non-zero version at 4, the command at 8, the address it names at 112, the
// device's MAC at 120), together with what the frame itself said: the port it
// came in on, its Ethernet source and its IP source. Whether an answer may
// open a session is the policy's (policy.h); here it is only kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace helper {

using Mac = std::array<std::uint8_t, 6>;

// What the frame that carried a datagram said of itself.
struct FrameOrigin {
  std::uint32_t ifIndex = 0;  // the port it came in on (not a sub-interface of it)
  Mac source{};               // its Ethernet source
  std::uint32_t address = 0;  // its IP source, network order
};

struct HeardAnswer {
  enum class Kind { FindReply, AddressChanged };
  std::uint32_t id = 0;
  Kind kind = Kind::FindReply;
  FrameOrigin frame;
  std::uint32_t namedAddress = 0;  // network order: the device's own, or the one it moves to
  Mac namedMac{};                  // the device's MAC as the datagram names it
};

class HeardAnswers {
 public:
  // A link flooded with forged answers cannot grow the helper without bound:
  // past this many distinct ones, the oldest is forgotten first.
  static constexpr std::size_t kMaxRemembered = 1024;

  // The id of the answer `payload` carries, or 0 when it carries none.
  std::uint32_t Note(const FrameOrigin& frame, std::span<const std::uint8_t> payload);
  std::optional<HeardAnswer> Find(std::uint32_t id) const;
  // The address the datagram names, when it is an answer (for the relay).
  static std::optional<std::uint32_t> NamedAddress(std::span<const std::uint8_t> payload);

 private:
  std::vector<HeardAnswer> known_;  // oldest first
  std::uint32_t nextId_ = 1;
};

}  // namespace helper

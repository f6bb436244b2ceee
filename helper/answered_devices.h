// The devices that answered on each interface during this run, as the helper
// saw them in the datagrams it relayed to the window. A session routes only to
// one of these: the helper cannot be asked for a route to an address nobody on
// that link spoke for.
//
// A find reply names the device's address; an address change names the
// address the device moves to. Both are read at the offsets the devices'
// 152-byte datagram keeps them (magic 89 16 8A CE at 0, a non-zero version at
// 4, the command at 8, the device's address at 112), from whatever link
// partner sent them: the helper's packet sockets see only frames that arrive
// on the interface, never what a local process sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace helper {

class AnsweredDevices {
 public:
  // A link flooded with forged replies cannot grow the helper without bound:
  // past this many, the oldest address is forgotten first.
  static constexpr std::size_t kMaxRemembered = 4096;

  // One datagram that arrived on `ifIndex` for the devices' port.
  void Note(std::uint32_t ifIndex, std::span<const std::uint8_t> payload);
  // `address` in network order.
  bool Answered(std::uint32_t ifIndex, std::uint32_t address) const;
  // On any interface.
  bool Answered(std::uint32_t address) const;

 private:
  void Remember(std::uint32_t ifIndex, std::uint32_t address);

  std::vector<std::pair<std::uint32_t, std::uint32_t>> known_;  // oldest first
};

}  // namespace helper

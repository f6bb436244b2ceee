// The device answers the helper relayed, by the port they came in on and the
// address they name, with the id the helper gave each: the helper grants a
// session only for a device it heard itself, and is asked for it by that id.
// The latest answer for a port and address wins; ids are a helper's own, so
// they are forgotten when its relay goes.
#pragma once

#include <cstdint>
#include <optional>

namespace os {

// `address` in network order; `id` non-zero.
void NoteRelayedAnswer(unsigned ifIndex, std::uint32_t address, std::uint32_t id);
std::optional<std::uint32_t> RelayedAnswerFor(unsigned ifIndex, std::uint32_t address);
void ForgetRelayedAnswers();

}  // namespace os

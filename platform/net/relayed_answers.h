// The device answers the helper relayed, by the port they came in on and the
// address they name, with the id the helper gave each: the helper grants a
// session only for a device it heard itself, and is asked for it by that id.
// The latest answer for a port and address wins, with the helper's refusal
// if it gave one; ids are a helper's own, so they are forgotten when its
// relay goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace os {

struct RelayedAnswer {
  std::uint32_t id = 0;
  // The helper's sentence when it opens no session for this answer, or empty.
  std::string refusal;
};

// `address` in network order; `id` non-zero.
void NoteRelayedAnswer(unsigned ifIndex, std::uint32_t address, std::uint32_t id,
                       std::string refusal);
std::optional<RelayedAnswer> RelayedAnswerFor(unsigned ifIndex, std::uint32_t address);
void ForgetRelayedAnswers();

}  // namespace os

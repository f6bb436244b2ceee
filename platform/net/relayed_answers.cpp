/*
 * Keeps one process-wide, mutex-guarded list of the latest helper answer for each interface and
 * address, oldest first and capped at kMaxAnswers. NoteRelayedAnswer records an entry,
 * RelayedAnswerFor looks one up, and ForgetRelayedAnswers empties the list.
 */
#include "platform/net/relayed_answers.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace os {

namespace {

// More distinct devices than a link holds; junk that names ever new
// addresses pushes out the oldest first.
constexpr std::size_t kMaxAnswers = 1024;

struct Answer {
  unsigned ifIndex;
  std::uint32_t address;
  RelayedAnswer answer;
};

std::mutex mutex;
std::vector<Answer> answers;  // oldest first

}  // namespace

void NoteRelayedAnswer(unsigned ifIndex, std::uint32_t address, std::uint32_t id,
                       std::string refusal) {
  // An id of 0 names no answer, so it is never stored.
  if (id == 0) return;
  std::lock_guard lock(mutex);
  // Removing the earlier entry first keeps one entry per pair. It also moves a repeated pair to
  // the newest end, so that pair is the last to be pushed out.
  std::erase_if(answers,
                [&](const Answer& a) { return a.ifIndex == ifIndex && a.address == address; });
  // At 1024 entries the oldest one goes, so the list never grows past kMaxAnswers.
  if (answers.size() >= kMaxAnswers) answers.erase(answers.begin());
  answers.push_back({ifIndex, address, RelayedAnswer{id, std::move(refusal)}});
}

std::optional<RelayedAnswer> RelayedAnswerFor(unsigned ifIndex, std::uint32_t address) {
  std::lock_guard lock(mutex);
  const auto it = std::find_if(answers.begin(), answers.end(), [&](const Answer& a) {
    return a.ifIndex == ifIndex && a.address == address;
  });
  if (it == answers.end()) return std::nullopt;
  return it->answer;
}

void ForgetRelayedAnswers() {
  std::lock_guard lock(mutex);
  answers.clear();
}

}  // namespace os

#include "helper/link_local_claim.h"

#include <algorithm>
#include <chrono>

#include "platform/net/inet.h"

namespace helper {

namespace {

constexpr std::uint32_t kFirst = 0xA9FE0100;           // 169.254.1.0
constexpr std::uint32_t kCount = 0xFEFF - 0x0100 + 1;  // through 169.254.254.255

int Between(Random& random, int low, int high) {
  if (high <= low) return low;
  return low + static_cast<int>(random.Next() % static_cast<std::uint32_t>(high - low + 1));
}

class Steady : public Clock {
 public:
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Clock& SteadyClock() {
  static Steady clock;
  return clock;
}

SeededRandom::SeededRandom(std::span<const std::uint8_t> mac) : state_(0x9E3779B97F4A7C15ull) {
  for (std::uint8_t b : mac) state_ = (state_ ^ b) * 0x100000001B3ull;
  if (state_ == 0) state_ = 1;
}

std::uint32_t SeededRandom::Next() {
  // xorshift64*: plenty for spreading candidates and jitter over a link.
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return static_cast<std::uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
}

std::optional<std::uint32_t> ClaimLinkLocalAddress(ArpLink& link, Random& random,
                                                   const LinkLocalTimes& times, Clock& clock) {
  const std::int64_t end = clock.NowMs() + times.limitMs;
  // Each wait ends at the bound at the latest; false once it has passed.
  const auto left = [&](int wanted, int& ms) {
    const std::int64_t remaining = end - clock.NowMs();
    ms = static_cast<int>(std::clamp<std::int64_t>(remaining, 0, wanted));
    return remaining > 0;
  };
  for (int conflicts = 0; conflicts < times.maxConflicts; ++conflicts) {
    const std::uint32_t candidate = os::htonl(kFirst + random.Next() % kCount);
    int ms = 0;
    if (!left(Between(random, 0, times.probeWaitMs), ms)) return std::nullopt;
    bool conflict = link.HeardConflict(candidate, ms);
    for (int probe = 0; probe < times.probeNum && !conflict; ++probe) {
      if (!left(0, ms) || !link.SendProbe(candidate)) return std::nullopt;
      const int wait = probe + 1 < times.probeNum
                           ? Between(random, times.probeMinMs, times.probeMaxMs)
                           : times.announceWaitMs;
      if (!left(wait, ms)) return std::nullopt;
      conflict = link.HeardConflict(candidate, ms);
      // The last wait cut short by the bound is not a clean probe.
      if (!conflict && ms < wait) return std::nullopt;
    }
    if (conflict) continue;
    // Nobody objected: the address is ours; the announcements only tell the
    // link, and are cut short by the bound rather than stretch it.
    for (int announce = 0; announce < times.announceNum; ++announce) {
      if (!link.SendAnnouncement(candidate)) return std::nullopt;
      if (announce + 1 < times.announceNum && left(times.announceIntervalMs, ms)) {
        link.HeardConflict(candidate, ms);
      }
    }
    return candidate;
  }
  return std::nullopt;
}

}  // namespace helper

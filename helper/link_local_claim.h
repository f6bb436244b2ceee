// Choosing and probing a link-local address as RFC 3927 says: a candidate in
// 169.254.1.0 to 169.254.254.255, picked pseudo-randomly from a seed of the
// interface's MAC (so a host tends to get the same address again), probed
// with ARP (PROBE_WAIT, then PROBE_NUM probes PROBE_MIN to PROBE_MAX apart,
// then ANNOUNCE_WAIT), and given up for another candidate on a conflict, up to
// MAX_CONFLICTS times. The link and the waiting are behind ArpLink, and the
// time behind Clock, so the algorithm runs on a fake link and a fake clock in
// tests.
//
// The whole claim has a bound of its own (limitMs): a device that answers
// each probe late makes every candidate a conflict, and ten candidates would
// take about 70 s, longer than the window waits for the helper's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace helper {

// Times, in milliseconds, and counts from RFC 3927 section 9.
struct LinkLocalTimes {
  int probeWaitMs = 1000;
  int probeNum = 3;
  int probeMinMs = 1000;
  int probeMaxMs = 2000;
  int announceWaitMs = 2000;
  int announceNum = 2;
  int announceIntervalMs = 2000;
  int maxConflicts = 10;
  // Ours: the claim gives up once this much time has passed, well inside the
  // window's 30 s wait for its answer.
  int limitMs = 15000;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a clock that never goes back.
  virtual std::int64_t NowMs() = 0;
};

// The steady clock.
Clock& SteadyClock();

class ArpLink {
 public:
  virtual ~ArpLink() = default;
  // An ARP probe for `candidate`: sender address 0.0.0.0, target the candidate.
  virtual bool SendProbe(std::uint32_t candidate) = 0;
  // An ARP announcement: sender and target both `address`.
  virtual bool SendAnnouncement(std::uint32_t address) = 0;
  // Listens for `ms`; true as soon as another host shows that it uses the
  // candidate (its address as sender) or probes for it too.
  virtual bool HeardConflict(std::uint32_t candidate, int ms) = 0;
};

// A source of pseudo-random numbers, seeded by the caller.
class Random {
 public:
  virtual ~Random() = default;
  virtual std::uint32_t Next() = 0;
};

// A small generator seeded from the MAC, for the real link.
class SeededRandom : public Random {
 public:
  explicit SeededRandom(std::span<const std::uint8_t> mac);
  std::uint32_t Next() override;

 private:
  std::uint64_t state_;
};

// The first candidate nobody objected to, announced; nullopt after
// maxConflicts conflicts, when the link fails or once limitMs has passed (no
// wait reaches past it). Addresses in network order.
std::optional<std::uint32_t> ClaimLinkLocalAddress(ArpLink& link, Random& random,
                                                   const LinkLocalTimes& times = {},
                                                   Clock& clock = SteadyClock());

}  // namespace helper

// The link-local claim on a fake link: the RFC 3927 range, the probe count and
// spacing, a conflict that moves on to another candidate, giving up, the same
// MAC choosing the same first candidate, and the bound on the whole claim on
// a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "helper/link_local_claim.h"
#include "platform/net/inet.h"

namespace {

struct Step {
  enum Kind { Probe, Announce, Listen } kind;
  std::uint32_t address;
  int ms;
};

class FakeLink : public helper::ArpLink {
 public:
  bool SendProbe(std::uint32_t candidate) override {
    steps.push_back({Step::Probe, candidate, 0});
    return true;
  }
  bool SendAnnouncement(std::uint32_t address) override {
    steps.push_back({Step::Announce, address, 0});
    return true;
  }
  bool HeardConflict(std::uint32_t candidate, int ms) override {
    steps.push_back({Step::Listen, candidate, ms});
    return taken.count(candidate) != 0 &&
           std::count_if(steps.begin(), steps.end(), [&](const Step& s) {
             return s.kind == Step::Probe && s.address == candidate;
           }) >= conflictAfterProbes;
  }
  std::vector<Step> steps;
  std::set<std::uint32_t> taken;
  long conflictAfterProbes = 2;  // another host answers the second probe
};

// A link whose listening takes the time it is given; a device on it answers
// a probe for a taken address only just before the listening would end.
class TimedLink : public FakeLink, public helper::Clock {
 public:
  bool HeardConflict(std::uint32_t candidate, int ms) override {
    const bool conflict = FakeLink::HeardConflict(candidate, ms);
    now += conflict ? std::max(ms - 1, 0) : ms;
    latest = std::max(latest, now);
    return conflict;
  }
  std::int64_t NowMs() override { return now; }
  std::int64_t now = 0;
  std::int64_t latest = 0;
};

class Sequence : public helper::Random {
 public:
  explicit Sequence(std::vector<std::uint32_t> values) : values_(std::move(values)) {}
  std::uint32_t Next() override { return values_[i_++ % values_.size()]; }

 private:
  std::vector<std::uint32_t> values_;
  std::size_t i_ = 0;
};

std::uint32_t Host(std::uint32_t address) {
  return os::ntohl(address);
}

TEST(LinkLocalClaim, ProbesThreeTimesWaitsThenAnnouncesTwice) {
  FakeLink link;
  const std::uint8_t mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  helper::SeededRandom random(mac);
  const auto address = helper::ClaimLinkLocalAddress(link, random);
  ASSERT_TRUE(address);
  EXPECT_GE(Host(*address), 0xA9FE0100u);  // 169.254.1.0
  EXPECT_LE(Host(*address), 0xA9FEFEFFu);  // 169.254.254.255
  std::vector<Step::Kind> kinds;
  for (const Step& s : link.steps) {
    kinds.push_back(s.kind);
    EXPECT_EQ(s.address, *address);
  }
  using K = Step::Kind;
  EXPECT_EQ(kinds, (std::vector<K>{K::Listen, K::Probe, K::Listen, K::Probe, K::Listen, K::Probe,
                                   K::Listen, K::Announce, K::Listen, K::Announce}));
  EXPECT_LE(link.steps[0].ms, 1000);  // PROBE_WAIT
  for (std::size_t i : {2u, 4u}) {    // PROBE_MIN to PROBE_MAX apart
    EXPECT_GE(link.steps[i].ms, 1000);
    EXPECT_LE(link.steps[i].ms, 2000);
  }
  EXPECT_EQ(link.steps[6].ms, 2000);  // ANNOUNCE_WAIT
  EXPECT_EQ(link.steps[8].ms, 2000);  // ANNOUNCE_INTERVAL

  // The same MAC starts from the same candidate next time.
  FakeLink again;
  helper::SeededRandom same(mac);
  EXPECT_EQ(helper::ClaimLinkLocalAddress(again, same), address);
}

TEST(LinkLocalClaim, AConflictMovesOnToAnotherCandidateAndTooManyGiveUp) {
  // The candidates: 169.254.1.0 + value; jitter values are taken from the same stream.
  const std::uint32_t first = os::htonl(0xA9FE0100u + 5);
  const std::uint32_t second = os::htonl(0xA9FE0100u + 9);
  FakeLink link;
  link.taken = {first};
  Sequence random({5, 0, 0, 0, 9, 0, 0, 0});
  const auto address = helper::ClaimLinkLocalAddress(link, random);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, second);
  for (const Step& s : link.steps) {
    EXPECT_FALSE(s.kind == Step::Announce && s.address == first);
  }

  FakeLink crowded;
  crowded.conflictAfterProbes = 0;  // every candidate is in use already
  for (std::uint32_t v = 0; v < 65024; ++v) crowded.taken.insert(os::htonl(0xA9FE0100u + v));
  Sequence any({1, 2, 3});
  EXPECT_FALSE(helper::ClaimLinkLocalAddress(crowded, any));
  EXPECT_EQ(std::count_if(crowded.steps.begin(), crowded.steps.end(),
                          [](const Step& s) { return s.kind == Step::Announce; }),
            0);
}

// A device that answers every probe late makes each candidate a conflict
// only at the end of its probing; the claim still ends at its bound, and a
// clean claim cut short by the bound announces nothing.
TEST(LinkLocalClaim, GivesUpWithinItsBoundWhateverTheLinkAnswers) {
  struct Case {
    const char* what;
    bool everyAddressTaken;
    int limitMs;
    bool claimed;
    std::int64_t atLeastMs;  // the time the claim took, from below
  };
  const Case cases[] = {
      {"late answers, the default bound", true, helper::LinkLocalTimes{}.limitMs, false, 10000},
      {"late answers, no bound", true, 1000000, false, 30000},
      {"no answer, a bound shorter than one probing", false, 4000, false, 0},
      {"no answer, the default bound", false, helper::LinkLocalTimes{}.limitMs, true, 5000},
  };
  for (const Case& c : cases) {
    TimedLink link;
    link.conflictAfterProbes = 3;  // answers the last probe, just before ANNOUNCE_WAIT ends
    if (c.everyAddressTaken) {
      for (std::uint32_t v = 0; v < 65024; ++v) link.taken.insert(os::htonl(0xA9FE0100u + v));
    }
    const std::uint8_t mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    helper::SeededRandom random(mac);
    helper::LinkLocalTimes times;
    times.limitMs = c.limitMs;
    EXPECT_EQ(helper::ClaimLinkLocalAddress(link, random, times, link).has_value(), c.claimed)
        << c.what;
    EXPECT_LE(link.latest, c.limitMs) << c.what;
    EXPECT_GE(link.latest, c.atLeastMs) << c.what;
    if (!c.claimed) {
      EXPECT_EQ(std::count_if(link.steps.begin(), link.steps.end(),
                              [](const Step& s) { return s.kind == Step::Announce; }),
                0)
          << c.what;
    }
  }
  // What the bound is for: the window waits 30 s for the helper's answer.
  EXPECT_LE(helper::LinkLocalTimes{}.limitMs, 20000);
}

}  // namespace

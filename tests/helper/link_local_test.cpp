// The link-local claim on a fake link: the RFC 3927 range, the probe count and
// spacing, a conflict that moves on to another candidate, giving up, and the
// same MAC choosing the same first candidate.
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

}  // namespace

// The journal's text: what a helper writes reads back whole, and anything
// else, forged or torn, is skipped line by line.
#include <gtest/gtest.h>

#include <linux/neighbour.h>

#include "helper/ledger.h"
#include "platform/net/inet.h"

namespace {

helper::Change RouteChange(helper::Change::Kind kind, const char* dest, std::uint32_t metric) {
  helper::Change change;
  change.kind = kind;
  change.route = helper::NewHostRoute(os::inet_addr(dest), 0, 4, metric);
  return change;
}

helper::Change NeighbourChange(bool withPrior) {
  helper::Change change;
  change.kind = helper::Change::Kind::NeighbourSet;
  change.neighbour.ifIndex = 4;
  change.neighbour.address = os::inet_addr("192.168.1.1");
  change.neighbour.state = NUD_PERMANENT;
  change.neighbour.linkAddress = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  if (withPrior) {
    helper::NeighbourRecord prior = change.neighbour;
    prior.linkAddress = {0x02, 0, 0, 0, 0, 0x01};
    change.prior = prior;
  }
  return change;
}

TEST(HelperJournal, ALedgerReadsBackWholeInOrder) {
  const std::vector<helper::Change> changes = {
      RouteChange(helper::Change::Kind::RouteRemoved, "10.0.0.5", 77),
      RouteChange(helper::Change::Kind::RouteAdded, "10.0.0.5", 1),
      NeighbourChange(true),
      NeighbourChange(false),
  };
  const std::string text = helper::JournalText(changes);
  const std::vector<helper::Change> read = helper::ChangesOfJournal(text);
  ASSERT_EQ(read.size(), changes.size());
  EXPECT_EQ(read[0].kind, helper::Change::Kind::RouteRemoved);
  EXPECT_EQ(read[0].route.message, changes[0].route.message);
  EXPECT_EQ(read[0].route.priority, 77u);
  EXPECT_EQ(read[1].route.destination, os::inet_addr("10.0.0.5"));
  ASSERT_TRUE(read[2].prior);
  EXPECT_EQ(read[2].prior->linkAddress, changes[2].prior->linkAddress);
  EXPECT_EQ(read[2].neighbour.state, NUD_PERMANENT);
  EXPECT_FALSE(read[3].prior);
  EXPECT_EQ(helper::JournalText(read), text);
}

TEST(HelperJournal, LinesThatDoNotReadBackWholeAreSkipped) {
  const std::string good = helper::JournalText({NeighbourChange(true)});
  const std::string route =
      helper::JournalText({RouteChange(helper::Change::Kind::RouteAdded, "10.0.0.5", 1)});
  const std::string hex = route.substr(std::string("route-added ").size(), route.size() - 13);
  const std::vector<std::string> forged = {
      "",
      "rm -rf /",
      "route-added",
      "route-added zz",
      "route-added " + hex.substr(0, hex.size() - 2),  // torn
      "route-removed 0102",
      "neighbour-set 0 192.168.1.1 128 0 0a1b2c3d4e5f",
      "neighbour-set 4 192.168.1.300 128 0 0a1b2c3d4e5f",
      "neighbour-set 4 192.168.1.1 99999 0 0a1b2c3d4e5f",
      "neighbour-set 4 192.168.1.1 128 0 0a1b2c3d4e5",
      "neighbour-set 4 192.168.1.1 128 0 0a1b2c3d4e5f later 128 0 -",
      "neighbour-set 04 192.168.1.1 128 0 0a1b2c3d4e5f",
  };
  for (const std::string& line : forged) {
    const auto read = helper::ChangesOfJournal(line + "\n" + good);
    ASSERT_GE(read.size(), 1u) << line;
    // The good line survives whatever stands before it.
    EXPECT_EQ(read.back().kind, helper::Change::Kind::NeighbourSet) << line;
    EXPECT_EQ(read.size(), 1u) << line;
  }
}

}  // namespace

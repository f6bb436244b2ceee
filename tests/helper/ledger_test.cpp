// The journal's text and the run's marks: what a helper writes reads back
// whole; anything else, forged, torn or of a kind this helper no longer
// writes, is skipped line by line; a mark reads back from what carries it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "helper/ledger.h"
#include "helper/run_name.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"

namespace {

using helper::Change;

Change RouteAdded(const char* destination, std::uint32_t ifIndex, std::uint32_t realm) {
  Change change;
  change.kind = Change::Kind::RouteAdded;
  change.route = helper::NewHostRoute(os::inet_addr(destination), ifIndex, 0, realm);
  return change;
}

Change AddressAdded(std::uint32_t ifIndex, const char* address) {
  Change change;
  change.kind = Change::Kind::AddressAdded;
  change.address.ifIndex = ifIndex;
  change.address.address = os::inet_addr(address);
  change.address.prefixLength = 16;
  return change;
}

TEST(HelperJournal, ALedgerReadsBackWholeInOrder) {
  const std::vector<Change> changes = {
      AddressAdded(5, "169.254.7.9"),
      RouteAdded("10.0.0.5", 2, helper::RouteRealmOf(0xBEEF)),
      AddressAdded(2147483647, "169.254.254.255"),
  };
  const std::string text = helper::JournalText(changes);
  EXPECT_EQ(text.substr(0, text.find('\n')), "address-added 5 169.254.7.9/16");
  const std::vector<Change> read = helper::ChangesOfJournal(text);
  ASSERT_EQ(read.size(), changes.size());
  EXPECT_EQ(read[0].kind, Change::Kind::AddressAdded);
  EXPECT_EQ(read[0].address.ifIndex, 5u);
  EXPECT_EQ(read[0].address.address, os::inet_addr("169.254.7.9"));
  EXPECT_EQ(read[0].address.prefixLength, 16);
  EXPECT_TRUE(read[0].ForTheRun());
  EXPECT_EQ(read[1].kind, Change::Kind::RouteAdded);
  EXPECT_FALSE(read[1].ForTheRun());
  EXPECT_EQ(read[1].route.message, changes[1].route.message);
  EXPECT_EQ(read[1].route.destination, os::inet_addr("10.0.0.5"));
  EXPECT_EQ(read[1].route.outputInterface, 2u);
  EXPECT_EQ(read[1].route.prefixLength, 32);
  EXPECT_EQ(read[1].route.priority, 0u);
  EXPECT_EQ(read[1].route.protocol, os::helper_protocol::kRouteProtocol);
  EXPECT_EQ(read[1].route.realm, 0xBEEFu);
  EXPECT_EQ(read[2].address.ifIndex, 2147483647u);
  EXPECT_EQ(helper::JournalText(read), text);
}

TEST(HelperJournal, LinesThatDoNotReadBackWholeOrOfOtherKindsAreSkipped) {
  const std::string good = helper::JournalText({AddressAdded(5, "169.254.7.9")});
  const Change route = RouteAdded("10.0.0.5", 2, 7);
  const std::string hex = helper::HexOf(route.route.message);
  // A route message of another type (the same bytes as a deletion).
  std::vector<std::uint8_t> deletion = route.route.message;
  deletion[4] = 25;  // RTM_DELROUTE
  const std::vector<std::string> skipped = {
      "",
      "rm -rf /",
      // Kinds an earlier helper wrote: nothing is ever put back now.
      "route-removed " + hex,
      "neighbour-set 4 192.168.1.1 128 0 0a1b2c3d4e5f",
      "neighbour-set 4 192.168.1.1 128 0 0a1b2c3d4e5f later 128 0 0a1b2c3d4e60",
      "route-added",
      "route-added zz",
      "route-added " + hex.substr(0, hex.size() - 2),  // torn
      "route-added " + hex + " " + hex,
      "route-added " + helper::HexOf(deletion),
      "address-added",
      "address-added 5",
      "address-added 5 169.254.7.9",
      "address-added 0 169.254.7.9/16",
      "address-added 05 169.254.7.9/16",
      "address-added -5 169.254.7.9/16",
      "address-added 2147483648 169.254.7.9/16",
      "address-added 5 169.254.7.300/16",
      "address-added 5 169.254.7.9/33",
      "address-added 5 169.254.7.9/016",
      "address-added 5 169.254.7.9/",
      "address-added 5 169.254.7.9/16 extra",
  };
  for (const std::string& line : skipped) {
    const auto read = helper::ChangesOfJournal(line + "\n" + good);
    // The good line survives whatever stands before it, and nothing else reads.
    ASSERT_EQ(read.size(), 1u) << line;
    EXPECT_EQ(read[0].kind, Change::Kind::AddressAdded) << line;
    EXPECT_EQ(read[0].address.ifIndex, 5u) << line;
  }
}

TEST(HelperRunMark, AMarkIsNeverZeroAndStaysWithItsName) {
  EXPECT_EQ(helper::RunMark(helper::RunName()), helper::RunMark(helper::RunName()));
  EXPECT_EQ(&helper::RunName(), &helper::RunName());
  const std::string& name = helper::RunName();
  const auto dash = name.find('-');
  ASSERT_NE(dash, std::string::npos) << name;
  EXPECT_EQ(name.size() - dash - 1, 16u) << name;
  EXPECT_EQ(name.substr(0, dash), std::to_string(::getpid())) << name;

  // Enough names that some fold to 0 before the mark avoids it; marks spread
  // over the whole range.
  std::set<std::uint16_t> marks;
  for (std::uint32_t i = 0; i < 300000; ++i) {
    const std::uint16_t mark =
        helper::RunMark(std::to_string(1000 + i % 5000) + "-" + std::to_string(i * 2654435761u));
    ASSERT_NE(mark, 0) << i;
    marks.insert(mark);
  }
  EXPECT_GT(marks.size(), 60000u);
}

TEST(HelperRunMark, TheMarkReadsBackFromARealmOrAnAddressMetricAndNothingElse) {
  for (std::uint16_t mark : {1, 2, 0x1234, 0xBEEF, 0xFFFF}) {
    EXPECT_EQ(helper::MarkOfRealm(helper::RouteRealmOf(mark)), mark);
    const std::uint32_t metric = helper::AddressMetricOf(mark);
    EXPECT_EQ(helper::MarkOfAddressMetric(metric), mark);
    // Above what a network manager gives a prefix route (they stay below 2^16).
    EXPECT_GT(metric, 0xFFFF0000u);
  }
  // Realms and metrics nobody marked: none, a network manager's, beyond 16 bits.
  for (std::uint32_t realm : {0u, 0x10000u, 0x10001u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(helper::MarkOfRealm(realm)) << realm;
  }
  for (std::uint32_t metric :
       {0u, 100u, 600u, 20100u, 0xFFFFu, 0xFFFF0000u, 0xFFFE1234u, 0x7FFF1234u, 0x0001FFFFu}) {
    EXPECT_FALSE(helper::MarkOfAddressMetric(metric)) << metric;
  }
}

}  // namespace

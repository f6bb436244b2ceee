// Every change the helper made, with the exact state it replaced, in order.
// Undone newest first. Written out as the journal's text after each change,
// so that a later helper can undo what a killed one left behind.
//
// Journal lines (one change each, fields separated by single spaces):
//   route-added <hex of the RTM_NEWROUTE request that made it>
//   route-removed <hex of the request that makes it again>
//   neighbour-set <ifindex> <address> <state> <flags> <lladdr hex>
//                 [prior <state> <flags> <lladdr hex or ->]
//   address-added <ifindex> <address>/<prefix length>
// A line that does not read back whole is skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/kernel_tables.h"

namespace helper {

struct Change {
  enum class Kind { RouteAdded, RouteRemoved, NeighbourSet, AddressAdded };
  Kind kind = Kind::RouteAdded;
  RouteRecord route;                     // RouteAdded, RouteRemoved
  NeighbourRecord neighbour;             // NeighbourSet: the entry made
  std::optional<NeighbourRecord> prior;  // NeighbourSet: the entry it replaced
  AddressRecord address;                 // AddressAdded: a link-local address for the run

  // Lives for the whole run, not one session: a session's restore leaves it.
  bool ForTheRun() const { return kind == Kind::AddressAdded; }
};

std::string JournalText(const std::vector<Change>& changes);
std::vector<Change> ChangesOfJournal(const std::string& text);

}  // namespace helper

// Every change the helper made, with the exact state it replaced, in order.
// Undone newest first. Written out as the journal's text after each change,
// so that a later helper can undo what a killed one left behind.
//
// The helper only ever adds objects of its own (a session's route, the run's
// link-local addresses), so undoing is removing them; it never removes or
// replaces anything it did not make, and nothing is ever put back.
//
// Journal lines (one change each, fields separated by single spaces):
//   route-added <hex of the RTM_NEWROUTE request that made it>
//   address-added <ifindex> <address>/<prefix length>
// A line that does not read back whole, or of any other kind, is skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/kernel_tables.h"

namespace helper {

struct Change {
  enum class Kind { RouteAdded, AddressAdded };
  Kind kind = Kind::RouteAdded;
  RouteRecord route;      // RouteAdded: the session's route
  AddressRecord address;  // AddressAdded: a link-local address for the run

  // Lives for the whole run, not one session: a session's restore leaves it.
  bool ForTheRun() const { return kind == Kind::AddressAdded; }
};

std::string JournalText(const std::vector<Change>& changes);
std::vector<Change> ChangesOfJournal(const std::string& text);

}  // namespace helper

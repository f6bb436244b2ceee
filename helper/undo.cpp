/*
 * Undoes one ledger change on the kernel tables, counting an object already gone as undone.
 */
#include "helper/undo.h"

#include <cerrno>

namespace helper {

bool Gone(int error) {
  return error == ENOENT || error == ESRCH;
}

Outcome Undo(const Change& change) {
  Outcome o;
  switch (change.kind) {
    case Change::Kind::AddressAdded:
      o = DeleteAddress(change.address);
      // The address or its interface no longer being there also counts as undone.
      if (Gone(o.error) || o.error == EADDRNOTAVAIL || o.error == ENODEV) o = {};
      break;
    case Change::Kind::RouteAdded:
      o = DeleteRoute(change.route);
      if (Gone(o.error)) o = {};
      break;
  }
  return o;
}

}  // namespace helper

#include "helper/undo.h"

#include <linux/neighbour.h>

#include <cerrno>

namespace helper {

bool Gone(int error) {
  return error == ENOENT || error == ESRCH;
}

bool Settable(std::uint16_t state) {
  return (state & (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_STALE)) != 0;
}

Outcome PutBackNeighbour(const NeighbourRecord& prior) {
  if (Outcome o = DeleteNeighbour(prior.ifIndex, prior.address); o.error != 0 && !Gone(o.error)) {
    return o;
  }
  return SetNeighbour(prior);
}

Outcome Undo(const Change& change) {
  Outcome o;
  switch (change.kind) {
    case Change::Kind::AddressAdded:
      o = DeleteAddress(change.address);
      if (Gone(o.error) || o.error == EADDRNOTAVAIL || o.error == ENODEV) o = {};
      break;
    case Change::Kind::RouteAdded:
      o = DeleteRoute(change.route);
      if (Gone(o.error)) o = {};
      break;
    case Change::Kind::RouteRemoved:
      o = AddRoute(change.route);
      if (o.error == EEXIST) o = {};
      break;
    case Change::Kind::NeighbourSet:
      if (change.prior && Settable(change.prior->state)) {
        o = PutBackNeighbour(*change.prior);
      } else {
        o = DeleteNeighbour(change.neighbour.ifIndex, change.neighbour.address);
        if (Gone(o.error)) o = {};
      }
      break;
  }
  return o;
}

}  // namespace helper

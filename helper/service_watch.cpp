// The session's entries kept in the tables while the session lives: what a
// link going down or a network manager removed is made again from the ledger.
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "helper/service.h"

namespace helper {

namespace {

using os::helper_protocol::Notice;
using os::helper_protocol::NoticeKind;

// What names one entry across notifications: a route by the request that
// makes it, a neighbour entry by its interface and address.
std::vector<std::uint8_t> KeyOf(const Change& change) {
  if (change.kind == Change::Kind::RouteAdded) return change.route.message;
  std::vector<std::uint8_t> key(9, 0);
  key[0] = 'n';
  std::memcpy(key.data() + 1, &change.neighbour.ifIndex, 4);
  std::memcpy(key.data() + 5, &change.neighbour.address, 4);
  return key;
}

bool Present(const Change& change, const Tables& tables) {
  if (change.kind == Change::Kind::RouteAdded) {
    const RouteRecord& made = change.route;
    return std::any_of(tables.routes.begin(), tables.routes.end(), [&](const RouteRecord& r) {
      return r.table == made.table && r.destination == made.destination &&
             r.prefixLength == made.prefixLength && r.priority == made.priority &&
             r.protocol == made.protocol;
    });
  }
  const NeighbourRecord& made = change.neighbour;
  return std::any_of(tables.neighbours.begin(), tables.neighbours.end(),
                     [&](const NeighbourRecord& n) {
                       return n.ifIndex == made.ifIndex && n.address == made.address;
                     });
}

// The kernel refuses (or would soon drop again) an entry on an interface that
// is down or has no address yet: it waits for the interface instead.
bool InterfaceNotReady(int error) {
  return error == ENETDOWN || error == ENETUNREACH;
}

}  // namespace

std::vector<Notice> Service::PutBackLost() {
  std::vector<Notice> notices;
  const bool watched = std::any_of(changes_.begin(), changes_.end(), [](const Change& c) {
    return c.kind == Change::Kind::RouteAdded || c.kind == Change::Kind::NeighbourSet;
  });
  if (!privileged_ || !watched) {
    toldLost_.clear();
    return notices;
  }
  Tables tables;
  if (ReadTables(tables).error != 0) return notices;
  std::vector<std::vector<std::uint8_t>> stillTold;
  for (const Change& change : changes_) {
    if (change.kind != Change::Kind::RouteAdded && change.kind != Change::Kind::NeighbourSet) {
      continue;
    }
    if (Present(change, tables)) continue;
    const bool route = change.kind == Change::Kind::RouteAdded;
    const std::uint32_t ifIndex = route ? change.route.outputInterface : change.neighbour.ifIndex;
    const std::uint32_t address = route ? change.route.destination : change.neighbour.address;
    LinkRecord link;
    Outcome o = ReadLink(ifIndex, link);
    if (o.error == 0) {
      const bool addressed =
          std::any_of(tables.addresses.begin(), tables.addresses.end(),
                      [&](const os::MIB_IPADDRROW& a) { return a.dwIndex == ifIndex; });
      if ((link.flags & IFF_UP) == 0 || !addressed) continue;
      // Exactly as the ledger holds it: the undo at the end removes this one.
      o = route ? AddRoute(change.route) : helper::SetNeighbour(change.neighbour);
    }
    if (o.error == 0) {
      notices.push_back(Notice{NoticeKind::PutBack, address, {}});
      continue;
    }
    if (InterfaceNotReady(o.error)) continue;
    const std::vector<std::uint8_t> key = KeyOf(change);
    if (std::find(toldLost_.begin(), toldLost_.end(), key) == toldLost_.end()) {
      notices.push_back(Notice{NoticeKind::NotPutBack, address,
                               o.text.empty() ? std::strerror(o.error) : o.text});
    }
    stillTold.push_back(key);
  }
  toldLost_ = std::move(stillTold);
  return notices;
}

}  // namespace helper

// The session's route kept in the tables while the session lives: what a
// link going down or a network manager removed is made again from the
// ledger, where the session's own conditions still hold.
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "helper/service.h"

namespace helper {

namespace {

using os::helper_protocol::Notice;
using os::helper_protocol::NoticeKind;

// Ours exactly as made, the protocol and the run's mark included: another
// route under the same key is someone else's and does not count.
bool Present(const RouteRecord& made, const Tables& tables) {
  return std::any_of(tables.routes.begin(), tables.routes.end(), [&](const RouteRecord& r) {
    return SameRoute(r, made) && r.realm == made.realm;
  });
}

bool Addressed(std::uint32_t ifIndex, const Tables& tables) {
  return std::any_of(tables.addresses.begin(), tables.addresses.end(),
                     [&](const os::MIB_IPADDRROW& a) { return a.dwIndex == ifIndex; });
}

// The kernel refuses (or would soon drop again) a route on an interface that
// is down or has no address yet: it waits for the interface instead.
bool InterfaceNotReady(int error) {
  return error == ENETDOWN || error == ENETUNREACH;
}

}  // namespace

std::vector<Notice> Service::PutBackLost() {
  std::vector<Notice> notices;
  const Change* route = SessionRoute();
  if (!privileged_ || route == nullptr || !session_) {
    toldLost_ = false;
    return notices;
  }
  Tables tables;
  if (ReadTables(tables).error != 0) return notices;
  if (Present(route->route, tables)) {
    toldLost_ = false;
    return notices;
  }
  const std::uint32_t address = route->route.destination;
  const auto lost = [&](std::string why) {
    if (!toldLost_) notices.push_back(Notice{NoticeKind::NotPutBack, address, std::move(why)});
    toldLost_ = true;
  };
  LinkRecord link;
  if (ReadLink(session_->ifIndex, link).error != 0) {
    lost("The port " + session_->port + " is gone.");
    return notices;
  }
  // The same port, down for now: it waits for the port to come back.
  if (link.name == session_->port &&
      ((link.flags & IFF_UP) == 0 || !Addressed(session_->ifIndex, tables))) {
    return notices;
  }
  if (Verdict v = JudgeSessionRoute(*session_, link, tables, kSessionMetric); !v.allowed) {
    lost(v.why);
    return notices;
  }
  // Exactly as the ledger holds it: the undo at the end removes this one.
  const Outcome o = AddRoute(route->route);
  if (o.error == 0) {
    toldLost_ = false;
    notices.push_back(Notice{NoticeKind::PutBack, address, {}});
  } else if (!InterfaceNotReady(o.error)) {
    lost(o.text.empty() ? std::strerror(o.error) : o.text);
  }
  return notices;
}

}  // namespace helper

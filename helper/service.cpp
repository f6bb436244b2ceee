#include "helper/service.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "helper/arp_link.h"
#include "helper/link_local_claim.h"
#include "helper/policy.h"
#include "helper/undo.h"
#include "platform/iphlp/linux/linux_backend.h"
#include "platform/net/inet.h"

namespace helper {

namespace {

using os::helper_protocol::Reply;
using os::helper_protocol::Request;
using os::helper_protocol::RequestKind;

Reply Ok() {
  return Reply{os::NO_ERROR, {}};
}

Reply Refused(const Verdict& verdict) {
  return Reply{os::ERROR_ACCESS_DENIED, verdict.why};
}

Reply KernelFailure(const Outcome& outcome) {
  return Reply{os::CodeForErrno(outcome.error), outcome.text};
}

Reply JournalFailure() {
  return Reply{os::ERROR_ACCESS_DENIED,
               "The helper cannot write its journal, so it changes nothing: what it changed "
               "could not be put back after a crash."};
}

// The key under which IPv4 keeps one route: table, destination, prefix, priority.
bool SameKey(const RouteRecord& a, const RouteRecord& b) {
  return a.table == b.table && a.destination == b.destination && a.prefixLength == b.prefixLength &&
         a.priority == b.priority;
}

const NeighbourRecord* FindNeighbour(const Tables& tables, std::uint32_t ifIndex,
                                     std::uint32_t address) {
  for (const auto& n : tables.neighbours) {
    if (n.ifIndex == ifIndex && n.address == address) return &n;
  }
  return nullptr;
}

// The interface's own address equal to the gateway makes the route on-link.
std::uint32_t EffectiveGateway(const os::MIB_IPFORWARDROW& row, const Tables& tables) {
  for (const auto& a : tables.addresses) {
    if (a.dwIndex == row.dwForwardIfIndex && a.dwAddr == row.dwForwardNextHop) return 0;
  }
  return row.dwForwardNextHop;
}

}  // namespace

Service::Service(Journal& journal, bool privileged, std::string problem, Listeners* listeners,
                 const AnsweredDevices& answered)
    : journal_(journal),
      privileged_(privileged),
      problem_(std::move(problem)),
      listeners_(listeners),
      answered_(answered) {}

bool Service::SaveJournal() {
  return journal_.Write(JournalText(changes_));
}

std::vector<RouteRecord> Service::OurRoutes() const {
  std::vector<RouteRecord> routes;
  for (const Change& c : changes_) {
    if (c.kind == Change::Kind::RouteAdded) routes.push_back(c.route);
  }
  return routes;
}

Reply Service::Handle(const Request& request) {
  // Receiving needs CAP_NET_RAW, not the privilege that changes tables.
  if (request.kind == RequestKind::Listen || request.kind == RequestKind::StopListening) {
    if (listeners_ == nullptr) return Reply{os::ERROR_NOT_SUPPORTED, {}};
    return request.kind == RequestKind::Listen ? listeners_->Listen(request.listen)
                                               : listeners_->Stop(request.listen);
  }
  if (request.kind != RequestKind::Restore && !privileged_) {
    return Reply{os::ERROR_ACCESS_DENIED, problem_};
  }
  switch (request.kind) {
    case RequestKind::SetRoute:
      return SetRoute(request.route);
    case RequestKind::DeleteRoute:
      return DeleteRoute(request.route);
    case RequestKind::SetNeighbour:
      return SetNeighbour(request.neighbour);
    case RequestKind::DeleteNeighbour:
      return DeleteNeighbour(request.neighbour);
    case RequestKind::Restore:
      return RestoreAll(false);
    case RequestKind::AddLinkLocal:
      return AddLinkLocal(request.ifIndex);
    case RequestKind::Listen:
    case RequestKind::StopListening:
      break;
  }
  return Reply{os::ERROR_INVALID_PARAMETER, {}};
}

Reply Service::SetRoute(const os::MIB_IPFORWARDROW& row) {
  Tables tables;
  if (Outcome o = ReadTables(tables); o.error != 0) return KernelFailure(o);
  if (Verdict v = JudgeNewRoute(row, tables, answered_); !v.allowed) return Refused(v);
  const RouteRecord route = NewHostRoute(row.dwForwardDest, EffectiveGateway(row, tables),
                                         row.dwForwardIfIndex, row.dwForwardMetric1);

  // A route under the same key would be replaced: one of ours goes, anyone
  // else's is entered as removed, so it comes back as it was.
  std::vector<Change> removedHere;
  for (const RouteRecord& existing : tables.routes) {
    if (!SameKey(existing, route)) continue;
    const auto ours = std::find_if(changes_.begin(), changes_.end(), [&](const Change& c) {
      return c.kind == Change::Kind::RouteAdded && SameKey(c.route, existing) &&
             existing.protocol == route.protocol;
    });
    if (ours == changes_.end()) {
      if (existing.protocol == route.protocol) {
        // Another helper's session: its route is its own until it ends.
        return Refused(Verdict::Refuse("Another Tivesta session routes to " +
                                       std::string(os::inet_ntoa(existing.destination)) +
                                       " already; it stays until that session ends."));
      }
      Change removed{Change::Kind::RouteRemoved, existing, {}, {}, {}};
      changes_.push_back(removed);
      if (!SaveJournal()) {
        changes_.pop_back();
        return JournalFailure();
      }
      if (Outcome o = helper::DeleteRoute(existing); o.error != 0 && !Gone(o.error)) {
        changes_.pop_back();
        SaveJournal();
        return KernelFailure(o);
      }
      removedHere.push_back(removed);
    } else {
      if (Outcome o = helper::DeleteRoute(existing); o.error != 0 && !Gone(o.error)) {
        return KernelFailure(o);
      }
      changes_.erase(ours);
      SaveJournal();
    }
  }
  changes_.push_back(Change{Change::Kind::RouteAdded, route, {}, {}, {}});
  const bool journalled = SaveJournal();
  Outcome o = journalled ? AddRoute(route) : Outcome{};
  if (!journalled || o.error != 0) {
    changes_.pop_back();
    // What this request removed comes straight back.
    for (auto it = removedHere.rbegin(); it != removedHere.rend(); ++it) {
      AddRoute(it->route);
      const auto entry = std::find_if(changes_.begin(), changes_.end(), [&](const Change& c) {
        return c.kind == Change::Kind::RouteRemoved && c.route.message == it->route.message;
      });
      if (entry != changes_.end()) changes_.erase(entry);
    }
    SaveJournal();
    return journalled ? KernelFailure(o) : JournalFailure();
  }
  return Ok();
}

Reply Service::DeleteRoute(const os::MIB_IPFORWARDROW& row) {
  Tables tables;
  if (Outcome o = ReadTables(tables); o.error != 0) return KernelFailure(o);
  if (row.dwForwardMask != 0xFFFFFFFFu) {
    return Refused(Verdict::Refuse("Tivesta removes only host routes (mask 255.255.255.255)."));
  }
  // The row as the window's listing gave it: main table, first hop.
  const auto match =
      std::find_if(tables.routes.begin(), tables.routes.end(), [&](const RouteRecord& r) {
        return r.table == RT_TABLE_MAIN && r.prefixLength == 32 &&
               r.destination == row.dwForwardDest && r.gateway == row.dwForwardNextHop &&
               r.priority == row.dwForwardMetric1 &&
               (row.dwForwardIfIndex == 0 || r.outputInterface == row.dwForwardIfIndex);
      });
  if (match == tables.routes.end()) return Reply{os::ERROR_NOT_FOUND, {}};
  const RouteRecord existing = *match;

  const auto ours = std::find_if(changes_.begin(), changes_.end(), [&](const Change& c) {
    return c.kind == Change::Kind::RouteAdded && SameKey(c.route, existing) &&
           c.route.protocol == existing.protocol;
  });
  if (ours != changes_.end()) {
    if (Outcome o = helper::DeleteRoute(existing); o.error != 0 && !Gone(o.error)) {
      return KernelFailure(o);
    }
    changes_.erase(ours);
    SaveJournal();
    return Ok();
  }
  if (Verdict v = JudgeRouteRemoval(existing, tables, answered_); !v.allowed) return Refused(v);
  changes_.push_back(Change{Change::Kind::RouteRemoved, existing, {}, {}, {}});
  if (!SaveJournal()) {
    changes_.pop_back();
    return JournalFailure();
  }
  if (Outcome o = helper::DeleteRoute(existing); o.error != 0) {
    changes_.pop_back();
    SaveJournal();
    return KernelFailure(o);
  }
  return Ok();
}

Reply Service::SetNeighbour(const os::MIB_IPNETROW& row) {
  Tables tables;
  if (Outcome o = ReadTables(tables); o.error != 0) return KernelFailure(o);
  const std::vector<std::uint8_t> mac(row.bPhysAddr,
                                      row.bPhysAddr + std::min<os::DWORD>(row.dwPhysAddrLen, 8));
  const std::vector<RouteRecord> ourRoutes = OurRoutes();
  if (Verdict v = JudgeNeighbour(row.dwIndex, row.dwAddr, mac, tables, {answered_, ourRoutes});
      !v.allowed) {
    return Refused(v);
  }
  NeighbourRecord made;
  made.ifIndex = row.dwIndex;
  made.address = row.dwAddr;
  made.state = NUD_PERMANENT;
  made.protocol = os::helper_protocol::kRouteProtocol;  // so that a later start finds it
  made.linkAddress = mac;

  const auto ours = std::find_if(changes_.begin(), changes_.end(), [&](const Change& c) {
    return c.kind == Change::Kind::NeighbourSet && c.neighbour.ifIndex == made.ifIndex &&
           c.neighbour.address == made.address;
  });
  std::optional<Change> before;
  if (ours != changes_.end()) {
    before = *ours;
    ours->neighbour = made;  // the first prior stays: that is what comes back
  } else {
    Change change{Change::Kind::NeighbourSet, {}, made, {}, {}};
    if (const NeighbourRecord* prior = FindNeighbour(tables, made.ifIndex, made.address)) {
      change.prior = *prior;
    }
    changes_.push_back(change);
  }
  const bool journalled = SaveJournal();
  Outcome o = journalled ? helper::SetNeighbour(made) : Outcome{};
  if (!journalled || o.error != 0) {
    if (before) {
      *std::find_if(changes_.begin(), changes_.end(), [&](const Change& c) {
        return c.kind == Change::Kind::NeighbourSet && c.neighbour.ifIndex == made.ifIndex &&
               c.neighbour.address == made.address;
      }) = *before;
    } else {
      changes_.pop_back();
    }
    SaveJournal();
    return journalled ? KernelFailure(o) : JournalFailure();
  }
  return Ok();
}

Reply Service::DeleteNeighbour(const os::MIB_IPNETROW& row) {
  const auto ours = std::find_if(changes_.begin(), changes_.end(), [&](const Change& c) {
    return c.kind == Change::Kind::NeighbourSet && c.neighbour.ifIndex == row.dwIndex &&
           c.neighbour.address == row.dwAddr;
  });
  if (ours != changes_.end()) {
    // "Delete" of our own entry puts back the one it replaced.
    const Outcome o = Undo(*ours);
    changes_.erase(ours);
    SaveJournal();
    return o.error == 0 ? Ok() : KernelFailure(o);
  }
  Tables tables;
  if (Outcome o = ReadTables(tables); o.error != 0) return KernelFailure(o);
  const NeighbourRecord* entry = FindNeighbour(tables, row.dwIndex, row.dwAddr);
  if (entry == nullptr) return Reply{os::ERROR_NOT_FOUND, {}};
  if (entry->Static() && row.dwType == os::MIB_IPNET_TYPE_DYNAMIC) {
    return Reply{os::ERROR_NOT_FOUND, {}};
  }
  if (Verdict v = JudgeNeighbourRemoval(*entry, tables, answered_); !v.allowed) return Refused(v);
  if (Outcome o = helper::DeleteNeighbour(row.dwIndex, row.dwAddr); o.error != 0) {
    return KernelFailure(o);
  }
  return Ok();
}

Reply Service::AddLinkLocal(os::DWORD ifIndex) {
  Tables tables;
  if (Outcome o = ReadTables(tables); o.error != 0) return KernelFailure(o);
  LinkRecord link;
  if (Outcome o = ReadLink(ifIndex, link); o.error != 0) return KernelFailure(o);
  if (Verdict v = JudgeLinkLocalPort(link, tables); !v.allowed) return Refused(v);
  std::array<std::uint8_t, 6> mac{};
  std::copy_n(link.address.begin(), 6, mac.begin());
  PacketArpLink arp(ifIndex, mac, listeners_);
  if (!arp.ok()) return KernelFailure(Outcome{arp.error(), "ARP probing needs CAP_NET_RAW"});
  SeededRandom random(link.address);
  const std::optional<std::uint32_t> claimed = ClaimLinkLocalAddress(arp, random);
  if (!claimed) {
    return Reply{os::ERROR_CAN_NOT_COMPLETE,
                 "No free link-local address was found on that link in time: another host "
                 "answered for each address tried."};
  }
  AddressRecord address;
  address.ifIndex = ifIndex;
  address.address = *claimed;
  address.prefixLength = 16;
  Change change;
  change.kind = Change::Kind::AddressAdded;
  change.address = address;
  changes_.push_back(change);
  if (!SaveJournal()) {
    changes_.pop_back();
    return JournalFailure();
  }
  if (Outcome o = AddAddress(address); o.error != 0) {
    changes_.pop_back();
    SaveJournal();
    return KernelFailure(o);
  }
  return Reply{os::NO_ERROR, os::inet_ntoa(*claimed)};
}

Reply Service::RestoreAll(bool wholeRun) {
  Reply first = Ok();
  std::vector<Change> kept;
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    if (it->ForTheRun() && !wholeRun) {
      kept.insert(kept.begin(), *it);
      continue;
    }
    const Outcome o = Undo(*it);
    if (o.error != 0 && first.code == os::NO_ERROR) first = KernelFailure(o);
  }
  // A change that cannot be undone now (its interface went away) is not
  // retried for ever; the tables it concerned are gone with it.
  changes_ = std::move(kept);
  SaveJournal();
  return first;
}

}  // namespace helper

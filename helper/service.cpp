#include "helper/service.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "helper/arp_link.h"
#include "helper/link_local_claim.h"
#include "helper/policy.h"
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

bool Gone(int error) {
  return error == ENOENT || error == ESRCH;
}

bool SameRoute(const RouteRecord& a, const RouteRecord& b) {
  return a.message == b.message;
}

// The key under which IPv4 keeps one route: table, destination, prefix, priority.
bool SameKey(const RouteRecord& a, const RouteRecord& b) {
  return a.table == b.table && a.destination == b.destination && a.prefixLength == b.prefixLength &&
         a.priority == b.priority;
}

// A state the kernel lets us set again as it was; anything in the middle of
// resolution is better resolved afresh.
bool Settable(std::uint16_t state) {
  return (state & (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_STALE)) != 0;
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

Service::Service(Journal& journal, bool privileged, std::string problem, Listeners* listeners)
    : journal_(journal),
      privileged_(privileged),
      problem_(std::move(problem)),
      listeners_(listeners) {}

void Service::SaveJournal() {
  if (journal_.IsOpen()) journal_.Write(JournalText(changes_));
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
  if (Verdict v = JudgeNewRoute(row, tables); !v.allowed) return Refused(v);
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
      Change removed{Change::Kind::RouteRemoved, existing, {}, {}, {}};
      changes_.push_back(removed);
      SaveJournal();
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
  SaveJournal();
  if (Outcome o = AddRoute(route); o.error != 0) {
    changes_.pop_back();
    // What this request removed comes straight back.
    for (auto it = removedHere.rbegin(); it != removedHere.rend(); ++it) {
      AddRoute(it->route);
      const auto entry = std::find_if(changes_.begin(), changes_.end(), [&](const Change& c) {
        return c.kind == Change::Kind::RouteRemoved && SameRoute(c.route, it->route);
      });
      if (entry != changes_.end()) changes_.erase(entry);
    }
    SaveJournal();
    return KernelFailure(o);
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
  if (Verdict v = JudgeRouteRemoval(existing, tables); !v.allowed) return Refused(v);
  changes_.push_back(Change{Change::Kind::RouteRemoved, existing, {}, {}, {}});
  SaveJournal();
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
  if (Verdict v = JudgeNeighbour(row.dwIndex, row.dwAddr, mac, tables); !v.allowed) {
    return Refused(v);
  }
  NeighbourRecord made;
  made.ifIndex = row.dwIndex;
  made.address = row.dwAddr;
  made.state = NUD_PERMANENT;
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
  SaveJournal();
  if (Outcome o = helper::SetNeighbour(made); o.error != 0) {
    if (before) {
      *std::find_if(changes_.begin(), changes_.end(), [&](const Change& c) {
        return c.kind == Change::Kind::NeighbourSet && c.neighbour.ifIndex == made.ifIndex &&
               c.neighbour.address == made.address;
      }) = *before;
    } else {
      changes_.pop_back();
    }
    SaveJournal();
    return KernelFailure(o);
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
  if (Verdict v = JudgeNeighbourRemoval(*entry, tables); !v.allowed) return Refused(v);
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
  PacketArpLink arp(ifIndex, mac);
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
  SaveJournal();
  if (Outcome o = AddAddress(address); o.error != 0) {
    changes_.pop_back();
    SaveJournal();
    return KernelFailure(o);
  }
  return Reply{os::NO_ERROR, os::inet_ntoa(*claimed)};
}

Outcome Service::Undo(const Change& change) {
  Outcome o;
  switch (change.kind) {
    case Change::Kind::AddressAdded:
      o = DeleteAddress(change.address);
      if (Gone(o.error) || o.error == EADDRNOTAVAIL || o.error == ENODEV) o = {};
      break;
    case Change::Kind::RouteAdded:
      o = helper::DeleteRoute(change.route);
      if (Gone(o.error)) o = {};
      break;
    case Change::Kind::RouteRemoved:
      o = AddRoute(change.route);
      if (o.error == EEXIST) o = {};
      break;
    case Change::Kind::NeighbourSet:
      if (change.prior && Settable(change.prior->state)) {
        o = helper::SetNeighbour(*change.prior);
      } else {
        o = helper::DeleteNeighbour(change.neighbour.ifIndex, change.neighbour.address);
        if (Gone(o.error)) o = {};
      }
      break;
  }
  return o;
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

std::string Service::RecoverFromJournal() {
  // Without a journal (none could be opened safely) the sweep below still
  // finds the routes of ours: one window per namespace, so none is in use.
  const std::vector<Change> left =
      journal_.IsOpen() ? ChangesOfJournal(journal_.Read()) : std::vector<Change>{};
  std::vector<std::string> lines;
  if (privileged_) {
    for (auto it = left.rbegin(); it != left.rend(); ++it) {
      Tables tables;
      if (ReadTables(tables).error != 0) break;
      const Change& change = *it;
      switch (change.kind) {
        case Change::Kind::RouteAdded: {
          // Only a route of ours that still stands exactly as made.
          const bool stands =
              std::any_of(tables.routes.begin(), tables.routes.end(), [&](const RouteRecord& r) {
                return SameKey(r, change.route) &&
                       r.protocol == os::helper_protocol::kRouteProtocol;
              });
          if (!stands || change.route.protocol != os::helper_protocol::kRouteProtocol ||
              change.route.prefixLength != 32 || change.route.table != RT_TABLE_MAIN) {
            break;
          }
          if (Undo(change).error == 0)
            lines.push_back("removed the route " + change.route.Describe());
          break;
        }
        case Change::Kind::RouteRemoved: {
          if (!JudgeRouteRestore(change.route, tables).allowed) break;
          const bool present =
              std::any_of(tables.routes.begin(), tables.routes.end(),
                          [&](const RouteRecord& r) { return SameKey(r, change.route); });
          if (present) break;
          if (AddRoute(change.route).error == 0) {
            lines.push_back("put back the route " + change.route.Describe());
          }
          break;
        }
        case Change::Kind::AddressAdded: {
          // Only an address that still stands as the helper added it.
          std::vector<AddressRecord> addresses;
          if (ReadAddresses(addresses).error != 0 ||
              !JudgeLinkLocalAddress(change.address).allowed) {
            break;
          }
          const bool stands =
              std::any_of(addresses.begin(), addresses.end(), [&](const AddressRecord& a) {
                return a.ifIndex == change.address.ifIndex && a.address == change.address.address &&
                       a.prefixLength == change.address.prefixLength &&
                       a.protocol == os::helper_protocol::kRouteProtocol;
              });
          if (stands && Undo(change).error == 0) {
            lines.push_back(std::string("removed the link-local address ") +
                            os::inet_ntoa(change.address.address));
          }
          break;
        }
        case Change::Kind::NeighbourSet: {
          // Only an entry that is still exactly the one the helper made.
          const NeighbourRecord* now =
              FindNeighbour(tables, change.neighbour.ifIndex, change.neighbour.address);
          if (now == nullptr || (now->state & NUD_PERMANENT) == 0 ||
              now->linkAddress != change.neighbour.linkAddress ||
              !JudgeNeighbour(change.neighbour.ifIndex, change.neighbour.address,
                              change.neighbour.linkAddress, tables)
                   .allowed) {
            break;
          }
          if (Undo(change).error == 0) {
            lines.push_back(change.prior && Settable(change.prior->state)
                                ? "put back the neighbour entry " + change.prior->Describe()
                                : "removed the neighbour entry " + change.neighbour.Describe());
          }
          break;
        }
      }
    }
    // Routes of our own protocol that no journal accounts for (the journal
    // could not be written, or was removed) are left-overs as well.
    Tables tables;
    if (ReadTables(tables).error == 0) {
      for (const RouteRecord& r : tables.routes) {
        if (r.protocol != os::helper_protocol::kRouteProtocol || r.table != RT_TABLE_MAIN ||
            r.prefixLength != 32) {
          continue;
        }
        if (helper::DeleteRoute(r).error == 0) lines.push_back("removed the route " + r.Describe());
      }
    }
    std::vector<AddressRecord> addresses;
    if (ReadAddresses(addresses).error == 0) {
      for (const AddressRecord& a : addresses) {
        if (a.protocol != os::helper_protocol::kRouteProtocol ||
            !JudgeLinkLocalAddress(a).allowed) {
          continue;
        }
        if (DeleteAddress(a).error == 0) {
          lines.push_back(std::string("removed the link-local address ") +
                          os::inet_ntoa(a.address));
        }
      }
    }
  }
  if (journal_.IsOpen() && (privileged_ || left.empty())) journal_.Write("");
  if (lines.empty()) return {};
  std::string report =
      "Tivesta was stopped during an earlier session and could not undo its changes then. "
      "They are undone now:";
  for (const auto& line : lines) report += "\n- " + line;
  return report;
}

}  // namespace helper

#include "helper/recovery.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <vector>

#include "helper/ledger.h"
#include "helper/policy.h"
#include "helper/undo.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"

namespace helper {

namespace {

constexpr std::uint8_t kOurs = os::helper_protocol::kRouteProtocol;

bool HostRouteOfMain(const RouteRecord& r) {
  return r.prefixLength == 32 && r.table == RT_TABLE_MAIN;
}

const NeighbourRecord* FindNeighbour(const std::vector<NeighbourRecord>& neighbours,
                                     std::uint32_t ifIndex, std::uint32_t address) {
  for (const auto& n : neighbours) {
    if (n.ifIndex == ifIndex && n.address == address) return &n;
  }
  return nullptr;
}

bool OurNeighbourEntry(const NeighbourRecord& n) {
  return n.protocol == kOurs && (n.state & NUD_PERMANENT) != 0;
}

class Recovery {
 public:
  explicit Recovery(std::vector<RouteRecord> ownRoutes) : ownRoutes_(std::move(ownRoutes)) {}

  void Replay(const std::vector<Change>& changes) {
    Tables tables;
    if (ReadTables(tables).error != 0) return;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      switch (it->kind) {
        case Change::Kind::RouteAdded:
          RemoveOurRoute(it->route);
          break;
        case Change::Kind::RouteRemoved:
          PutBackRoute(it->route, tables);
          break;
        case Change::Kind::NeighbourSet:
          TakeBackNeighbour(*it);
          break;
        case Change::Kind::AddressAdded:
          RemoveAddress(it->address);
          break;
      }
    }
  }

  void Sweep() {
    std::vector<RouteRecord> routes;
    if (ReadOwnRoutes(routes).error == 0) {
      for (const RouteRecord& r : routes) {
        if (HostRouteOfMain(r) && DeleteRoute(r).error == 0) {
          lines_.push_back("removed the route " + r.Describe());
        }
      }
    }
    std::vector<NeighbourRecord> neighbours;
    if (ReadNeighbours(neighbours).error == 0) {
      for (const NeighbourRecord& n : neighbours) {
        if (OurNeighbourEntry(n) && DeleteNeighbour(n.ifIndex, n.address).error == 0) {
          lines_.push_back("removed the neighbour entry " + n.Describe());
        }
      }
    }
    std::vector<AddressRecord> addresses;
    if (ReadAddresses(addresses).error == 0) {
      for (const AddressRecord& a : addresses) {
        if (a.protocol == kOurs && JudgeLinkLocalAddress(a).allowed &&
            DeleteAddress(a).error == 0) {
          lines_.push_back(std::string("removed the link-local address ") +
                           os::inet_ntoa(a.address));
        }
      }
    }
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  // The standing route of ours that is exactly the recorded one.
  const RouteRecord* Standing(const RouteRecord& recorded) const {
    for (const RouteRecord& r : ownRoutes_) {
      if (SameRoute(r, recorded)) return &r;
    }
    return nullptr;
  }

  void RemoveOurRoute(const RouteRecord& recorded) {
    const RouteRecord* standing = Standing(recorded);
    if (standing == nullptr || !HostRouteOfMain(*standing)) return;
    if (DeleteRoute(*standing).error == 0) {
      lines_.push_back("removed the route " + standing->Describe());
    }
  }

  void PutBackRoute(const RouteRecord& recorded, const Tables& tables) {
    if (!JudgeRouteRestore(recorded, tables).allowed) return;
    const bool sessionRoute =
        std::any_of(ownRoutes_.begin(), ownRoutes_.end(), [&](const RouteRecord& r) {
          return HostRouteOfMain(r) && r.destination == recorded.destination;
        });
    if (!sessionRoute) return;
    const RouteRecord route = RebuiltRoute(recorded);
    if (AddRoute(route).error == 0) lines_.push_back("put back the route " + route.Describe());
  }

  void TakeBackNeighbour(const Change& change) {
    std::vector<NeighbourRecord> neighbours;
    if (ReadNeighbours(neighbours).error != 0) return;
    const NeighbourRecord* now =
        FindNeighbour(neighbours, change.neighbour.ifIndex, change.neighbour.address);
    if (now == nullptr || !OurNeighbourEntry(*now) ||
        now->linkAddress != change.neighbour.linkAddress) {
      return;
    }
    if (change.prior && JudgeNeighbourPrior(*change.prior).allowed) {
      NeighbourRecord prior = *change.prior;
      prior.protocol = 0;
      if (PutBackNeighbour(prior).error == 0) {
        lines_.push_back("put back the neighbour entry " + prior.Describe());
      }
      return;
    }
    if (DeleteNeighbour(now->ifIndex, now->address).error == 0) {
      lines_.push_back("removed the neighbour entry " + now->Describe());
    }
  }

  void RemoveAddress(const AddressRecord& recorded) {
    std::vector<AddressRecord> addresses;
    if (!JudgeLinkLocalAddress(recorded).allowed || ReadAddresses(addresses).error != 0) return;
    const bool stands =
        std::any_of(addresses.begin(), addresses.end(), [&](const AddressRecord& a) {
          return a.ifIndex == recorded.ifIndex && a.address == recorded.address &&
                 a.prefixLength == recorded.prefixLength && a.protocol == kOurs;
        });
    if (stands && DeleteAddress(recorded).error == 0) {
      lines_.push_back(std::string("removed the link-local address ") +
                       os::inet_ntoa(recorded.address));
    }
  }

  std::vector<RouteRecord> ownRoutes_;  // as they stood when the start began
  std::vector<std::string> lines_;
};

}  // namespace

std::string RecoverAtStart(Journal& journal, const Presence& presence) {
  if (!journal.IsOpen()) return {};
  std::vector<RouteRecord> ownRoutes;
  if (ReadOwnRoutes(ownRoutes).error != 0) return {};
  Recovery recovery(std::move(ownRoutes));
  for (Journal::Leftover& leftover : journal.TakeLeftovers()) {
    const std::vector<Change> changes = ChangesOfJournal(leftover.text);
    if (!changes.empty()) recovery.Replay(changes);
    journal.Discard(leftover);
  }
  if (!presence.OthersAlive()) recovery.Sweep();
  if (recovery.lines().empty()) return {};
  std::string report =
      "Tivesta was stopped during an earlier session and could not undo its changes then. "
      "They are undone now:";
  for (const auto& line : recovery.lines()) report += "\n- " + line;
  return report;
}

}  // namespace helper

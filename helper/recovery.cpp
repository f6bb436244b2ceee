/*
 * Removes at start what dead runs left: RecoverAtStart collects the live run marks and builds one
 * Recovery, which reads the routes and addresses once. It replays the journal of every run not
 * alive, then sweeps each object of ours whose mark is dead. The lines of successful removals are
 * joined into the report. Replay and Sweep share the removed lists, so an object both of them name
 * is deleted at most once.
 */
#include "helper/recovery.h"

#include <linux/rtnetlink.h>

#include <algorithm>
#include <set>
#include <vector>

#include "helper/ledger.h"
#include "helper/policy.h"
#include "helper/run_name.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"

namespace helper {

namespace {

constexpr std::uint8_t kOurs = os::helper_protocol::kRouteProtocol;

bool HostRouteOfMain(const RouteRecord& r) {
  return r.prefixLength == 32 && r.table == RT_TABLE_MAIN;
}

bool OurAddress(const AddressRecord& a) {
  return a.protocol == kOurs && JudgeLinkLocalAddress(a).allowed;
}

class Recovery {
 public:
  Recovery(std::set<std::uint16_t> liveMarks, bool othersAlive)
      : liveMarks_(std::move(liveMarks)), othersAlive_(othersAlive) {
    ReadOwnRoutes(routes_);
    ReadAddresses(addresses_);
  }

  // The lines of a dead run's journal: each names at most an object that
  // carries that run's mark, if no live run shares it.
  void Replay(const std::vector<Change>& changes, std::uint16_t mark) {
    // A mark shared with a live run, our own included, means its objects may be that run's, so
    // this journal is ignored.
    if (liveMarks_.count(mark) != 0) return;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      if (it->kind == Change::Kind::RouteAdded) {
        for (const RouteRecord& r : routes_) {
          if (SameRoute(r, it->route) && r.protocol == kOurs && HostRouteOfMain(r) &&
              MarkOfRealm(r.realm) == mark) {
            RemoveRoute(r);
          }
        }
      } else {
        // Any change that is not RouteAdded is matched as an address, by interface, address and
        // prefix length.
        for (const AddressRecord& a : addresses_) {
          if (a.ifIndex == it->address.ifIndex && a.address == it->address.address &&
              a.prefixLength == it->address.prefixLength && OurAddress(a) &&
              MarkOfAddressMetric(a.metric) == mark) {
            RemoveAddress(a);
          }
        }
      }
    }
  }

  // Every object of ours whose run is gone, journal or not.
  void Sweep() {
    for (const RouteRecord& r : routes_) {
      if (r.protocol == kOurs && HostRouteOfMain(r) && Dead(MarkOfRealm(r.realm))) RemoveRoute(r);
    }
    for (const AddressRecord& a : addresses_) {
      if (OurAddress(a) && Dead(MarkOfAddressMetric(a.metric))) RemoveAddress(a);
    }
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  // Unmarked objects count as dead only when no other helper lives; marked ones count as dead when
  // their mark is not in the live set.
  bool Dead(std::optional<std::uint16_t> mark) const {
    if (!mark) return !othersAlive_;
    return liveMarks_.count(*mark) == 0;
  }

  void RemoveRoute(const RouteRecord& r) {
    if (std::find(removedRoutes_.begin(), removedRoutes_.end(), r.message) !=
        removedRoutes_.end()) {
      return;
    }
    // The key is recorded before the delete, so a failed delete is not tried again during this
    // start and adds no line.
    removedRoutes_.push_back(r.message);
    if (DeleteRoute(r).error == 0) lines_.push_back("removed the route " + r.Describe());
  }

  void RemoveAddress(const AddressRecord& a) {
    const auto key = std::make_pair(a.ifIndex, a.address);
    if (std::find(removedAddresses_.begin(), removedAddresses_.end(), key) !=
        removedAddresses_.end()) {
      return;
    }
    removedAddresses_.push_back(key);
    if (DeleteAddress(a).error == 0) {
      lines_.push_back(std::string("removed the link-local address ") + os::inet_ntoa(a.address));
    }
  }

  std::set<std::uint16_t> liveMarks_;
  bool othersAlive_;
  std::vector<RouteRecord> routes_;       // ours, as they stood when the start began
  std::vector<AddressRecord> addresses_;  // every IPv4 address, as it stood
  std::vector<std::vector<std::uint8_t>> removedRoutes_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> removedAddresses_;
  std::vector<std::string> lines_;
};

}  // namespace

std::string RecoverAtStart(Journal& journal, const Presence& presence, std::uint16_t ownMark) {
  if (!journal.IsOpen()) return {};
  const std::optional<std::vector<std::string>> others = presence.OtherRuns();
  if (!others) return {};
  // Our own mark is live from the start, so this run's objects are never swept.
  std::set<std::uint16_t> liveMarks{ownMark};
  for (const std::string& run : *others) liveMarks.insert(RunMark(run));
  Recovery recovery(liveMarks, !others->empty());
  for (Journal::Leftover& leftover : journal.TakeLeftovers()) {
    // A run that lives is nobody's leftover, whatever its files say.
    const bool alive = std::find(others->begin(), others->end(), leftover.run) != others->end();
    if (!alive) recovery.Replay(ChangesOfJournal(leftover.text), RunMark(leftover.run));
    // Each leftover is discarded whether or not it was replayed.
    journal.Discard(leftover);
  }
  recovery.Sweep();
  if (recovery.lines().empty()) return {};
  std::string report =
      "Tivesta was stopped during an earlier session and could not undo its changes then. "
      "They are undone now:";
  for (const auto& line : recovery.lines()) report += "\n- " + line;
  return report;
}

}  // namespace helper

// The kernel's word that something under a session's changes moved: an
// rtnetlink socket subscribed to the link, IPv4 address, IPv4 route and
// neighbour groups, read from the helper's poll loop. No polling of the tables.
//
// IPv4 sends no route deletion for the routes it flushes when an interface
// goes down or loses an address, so a link or address message counts as much
// as the deletion of a route of our protocol: either may mean a route of the
// session is gone, or that the interface is back and it can be made again.
//
// What concerns the session is looked at a short while after the first such
// message, not at once: a flush deletes in rounds until it finds nothing
// (`ip route flush` runs up to ten), and a route made again between two
// rounds would be deleted again and told twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace helper {

class TableWatch {
 public:
  // Opens and subscribes; fd() is -1 when that failed (the helper then works
  // as before, without putting anything back).
  TableWatch();
  ~TableWatch();
  TableWatch(const TableWatch&) = delete;
  TableWatch& operator=(const TableWatch&) = delete;

  int fd() const { return fd_; }

  // Reads every message waiting; when one of them (or a lost one: the
  // socket overran) may concern a change of the session, a look is due soon.
  void Drain();
  // How long the poll loop may wait: -1 while no look is due.
  int WaitMs() const;
  // True once a look is due (and then no more until the next Drain finds one).
  bool TakeDue();

 private:
  int fd_ = -1;
  std::optional<std::chrono::steady_clock::time_point> due_;
};

// Whether one notification may concern a session's route or neighbour entry:
// a link or IPv4 address appearing, changing or going, a deleted IPv4 route
// of `protocol`, an IPv4 route that replaced another (the replaced one is not
// told), a deleted IPv4 neighbour entry. Other route additions change nothing
// that is missing.
bool MayConcernSession(std::span<const std::uint8_t> message, std::uint8_t protocol);

}  // namespace helper

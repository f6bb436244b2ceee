// The adapters follow the host's ports while a face runs, one piece for both
// faces: a port that gains an IPv4 address is listed (the next adapter row
// and record), gets its socket and is searched at once; one that gets back an
// address it had, or a new one for an address it lost, has its own row and
// socket again; one that loses its address, or goes away, has its row marked
// and its socket closed. Rows and records keep their places (a product names
// its adapter by its index), and the products already listed stay: a port is
// searched within the running discovery, not by a new run.
//
// A wired port that comes up with carrier and no IPv4 address is offered a
// link-local address once per port and run, a few seconds after it came up,
// so that an address from DHCP is not run over by the question.
//
// What it learns comes from the platform's port watch (port_watch.h); it
// keeps its own picture of the links and addresses and brings the adapters in
// line with it after each batch of events, so a lost batch (a Snapshot after
// an overflow) is followed as well as a single change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/iphlp/link_local.h"
#include "platform/iphlp/port_watch.h"
#include "platform/ui/list_view.h"
#include "session/session_services.h"

// What the adapters did to follow a port.
struct PortChange {
  enum class Kind {
    Listed,       // a new record `index` for `address`: its socket is open, it is searched
    Readdressed,  // record `index` holds `address` (again): its socket is open, it is searched
    Connected,    // `port` got carrier: its records (`index`, the first; -1 for none) are searched
                  // again
    AddressLost,  // record `index` is about to lose `address` (its port stays)
    Removed,      // record `index` is about to lose `address` with its port
  };
  Kind kind = Kind::Listed;
  int index = -1;  // the adapter record; -1 for a port without one
  std::string port;
  std::string address;  // dotted; empty for Connected
  std::string mask;     // dotted, for Listed and Readdressed
};

class PortFace {
 public:
  virtual ~PortFace() = default;
  // The adapter list whose rows are the records.
  virtual os::ListView* AdapterList() = 0;
  // Whether this face follows the port of that name (the command line's
  // --adapter follows one).
  virtual bool Follows(const std::string& /*port*/) { return true; }
  // No run has listed anything (or discovery has not begun): a run on every
  // adapter, from its start, loses nothing.
  virtual void SearchEveryAdapter() = 0;
  // What changed. AddressLost and Removed come before the record's socket
  // closes and its row is marked, so that a session on it ends first; the
  // others once the record is in use.
  virtual void PortChanged(const PortChange& change) = 0;
  // Wired ports that are up, have carrier and no IPv4 address, each offered
  // once per run.
  virtual void OfferLinkLocal(const std::vector<os::UnaddressedPort>& /*ports*/) {}
  // The timer the offer waits with, by id; its ticks go to OnTimer.
  virtual void SetTimer(os::UINT id, os::UINT ms) = 0;
  virtual void KillTimer(os::UINT id) = 0;
};

class PortFollower {
 public:
  // The id of the timer the offers wait with.
  static constexpr os::UINT kOfferTimerId = 7;
  // How long a port has been up without an address when it is offered one.
  static constexpr std::int64_t kOfferSettleMs = 3000;

  PortFollower(MainServices& services, PortFace& face) : services_(services), face_(face) {}
  ~PortFollower() { Stop(); }
  PortFollower(const PortFollower&) = delete;
  PortFollower& operator=(const PortFollower&) = delete;

  // Starts the watch; `wake` runs on another thread whenever there is
  // something to follow (the face posts itself a message and calls Follow).
  // False when the ports cannot be watched: nothing follows them then.
  bool Start(std::function<void()> wake);
  void Stop();
  bool Running() const { return running_; }

  // A port the face has offered a link-local address already (at start-up).
  void MarkOffered(const std::string& port) { offered_.insert(port); }

  // Takes the waiting events and brings the adapters in line.
  void Follow();
  // A tick of a timer; false for a timer of another.
  bool OnTimer(os::UINT id);
  // An address the face learnt of ahead of its notice (a claim's answer):
  // listed now, unless it is already. False when nothing is followed yet (the
  // face lists it itself).
  bool FollowAddress(os::DWORD ifIndex, const std::string& address);

  // The name of the port record `index` belongs to, as last known; empty when unknown.
  std::string PortOf(int index) const;
  // Whether the port still has carrier and no IPv4 address (an offer's
  // answer came after DHCP gave it one, perhaps).
  bool StillUnaddressed(os::DWORD ifIndex) const;

 private:
  struct Lost {
    std::string port;
    bool removed = false;
    std::string mark;  // what its row says
  };

  void Apply(const os::PortEvent& event);
  void Reconcile();
  void ListLosses(int rows);
  void ListAdditions(int rows, std::set<int>& searched);
  void SearchConnected(std::set<int>& searched);
  void ScheduleOffers();
  // A record to hold this address: one of the port's that lost its address,
  // or one of a removed port of the same name; -1 for none.
  int ReusableRecord(int rows, os::DWORD ifIndex, const std::string& port) const;
  void Search(int index);
  std::string NameOf(os::DWORD ifIndex) const;
  bool Unaddressed(const os::PortLink& link) const;

  MainServices& services_;
  PortFace& face_;
  bool running_ = false;
  bool seenEverything_ = false;  // a Snapshot has come
  bool following_ = false;       // in Follow (a face's box may call it again)
  bool again_ = false;
  bool searchEverything_ = false;
  bool offerTimer_ = false;
  std::map<os::DWORD, os::PortLink> links_;
  std::set<std::pair<os::DWORD, os::DWORD>> addresses_;  // (port, address)
  std::set<os::DWORD> connected_;                        // got carrier since the last look
  std::map<int, Lost> lost_;                             // records that lost their address
  std::map<int, std::string> recordPorts_;               // record -> its port's name
  std::set<std::string> offered_;
  std::map<os::DWORD, std::int64_t> waitingOffers_;  // port -> when it came up unaddressed
};

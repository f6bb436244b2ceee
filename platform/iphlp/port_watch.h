// The host's ports as they come and go while the utility runs: a cable
// plugged in, a USB adapter added or pulled, an address from DHCP a few
// seconds after the start. One source for both faces.
//
// The events come from the kernel's own notifications (rtnetlink, on a thread
// of their own; no polling), or, where a backend keeps the host itself (the
// in-memory fake), from that backend. They wait in a queue; a wake function
// runs on the watch's thread whenever one is added, so a face's thread never
// blocks on the watch: it posts itself a message and takes them from there.
//
// The first event is always a Snapshot of every link and IPv4 address as the
// watch found them once it listened. When the kernel's notifications
// overflowed (ENOBUFS), what they said is lost, and another Snapshot follows:
// whatever a face knows that it does not hold has gone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/iphlp/iphlpapi.h"

namespace os {

struct PortLink {
  DWORD ifIndex = 0;
  std::string name;      // the interface's name, e.g. "enp3s0"
  bool up = false;       // administratively up
  bool carrier = false;  // and something at the other end of its cable
  // An Ethernet port of its own (not a bridge's or bond's member, not a
  // bridge, VLAN or macvlan itself): one that may be given a link-local address.
  bool wired = false;
};

struct PortAddress {
  DWORD ifIndex = 0;
  DWORD address = 0;  // network order
  DWORD mask = 0;     // network order
};

struct PortEvent {
  enum class Kind {
    Snapshot,     // `links` and `addresses` are all there is
    Link,         // `link` appeared, or changed (state, name)
    LinkGone,     // `link` went away (its index; its name when known)
    Address,      // `address` appeared, or changed (its mask)
    AddressGone,  // `address` went away
  };
  Kind kind = Kind::Snapshot;
  PortLink link;
  PortAddress address;
  std::vector<PortLink> links;
  std::vector<PortAddress> addresses;
};

// Where the events come from, for a backend that keeps the host itself.
class PortEventSource {
 public:
  using Sink = std::function<void(PortEvent)>;
  virtual ~PortEventSource() = default;
  // Reports a Snapshot through `sink`, then every change, from any thread.
  // False when it cannot watch.
  virtual bool Start(Sink sink) = 0;
  // No event reaches the sink once this returns.
  virtual void Stop() = 0;
};

// Starts watching (stopping an earlier watch first): the events of the
// backend in use, else the kernel's. `wake` runs on another thread (or on the
// thread that changed a fake host) whenever events wait; it must not block.
// False when nothing can be watched; then no event comes.
bool StartPortWatch(std::function<void()> wake);
// The events since the last call, oldest first.
std::vector<PortEvent> TakePortEvents();
// Stops the watch and joins its thread; events not taken are dropped.
void StopPortWatch();

// The kernel's notifications overflow a socket buffer of this many bytes
// (0: the watch's own size); for tests that make them overflow.
void SetPortWatchReceiveBufferForTesting(int bytes);

}  // namespace os

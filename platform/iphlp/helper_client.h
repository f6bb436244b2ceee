// The window's side of the privileged helper (tivesta-helper).
//
// The window process holds no capability. The one program that may change the
// host's routes and neighbour entries is the helper, which the window starts
// as its child over a socketpair (an argument vector, no shell, no inherited
// environment). The Linux backend's table-changing calls are requests to it;
// reads stay in the window. The helper keeps a ledger of every change and puts
// the tables back when asked (RestoreIpTables), when the window's end of the
// socket closes (the window died, SIGKILL included) and on its own SIGTERM,
// SIGINT or SIGHUP; a journal lets the next start undo what a killed helper
// left behind.
//
// Where the helper holds CAP_NET_RAW it also receives the device datagrams
// below the IP stack: the client installs it as the sockets' datagram relay
// (platform/net/datagram_relay.h), so a socket bound to an adapter's address
// on the devices' port is heard through the helper, and reverse-path filters
// and input firewalls no longer hide devices. The datagrams come over a second
// socketpair (fd 4 in the helper), apart from the replies to requests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/iphlp/iphlpapi.h"

namespace os {

struct NetworkHelperState {
  bool running = false;     // the helper answered its greeting and its socket is open
  bool privileged = false;  // it holds CAP_NET_ADMIN, so changes can succeed
  bool receiving = false;   // it receives device datagrams for the sockets (CAP_NET_RAW)
  // What the helper put back at its start from the journal of an earlier
  // helper that was killed; empty when there was nothing. Handed out once:
  // the start-up reports it, later states leave it empty.
  std::string restored;
  // Why changes cannot be made (no helper, no privilege) and how to enable
  // them on this installation; empty while running and privileged.
  std::string problem;
};

// Starts the helper (the first call only; later calls report the state) and
// waits for its greeting. Call it before anything reads the host's tables:
// the helper's start puts back what a killed helper left.
NetworkHelperState StartNetworkHelper();

// Spawns the helper without waiting for it, so that its start runs while the
// window is being built; StartNetworkHelper then waits for its greeting.
void LaunchNetworkHelper();

// The helper's state now: `running` turns false once its socket has closed.
NetworkHelperState CurrentNetworkHelperState();

// Closes the socket: the helper puts back whatever is left in its ledger and
// exits; waits (a few seconds at most) until it has.
void StopNetworkHelper();

// Starts a new helper after the running one ended by itself (killed, or it
// failed): the old one is reaped, and the new one's start puts back what the
// old one's journal names; its state carries that report in `restored`.
NetworkHelperState RestartNetworkHelper();

// What the helper says unasked while it runs, and its end. The session's
// route (or neighbour entry) at `address` was removed by someone else and put
// back, or could not be put back (`detail` says why); or the helper ended by
// itself (`detail` says how) and nothing can be changed until a new one runs.
struct NetworkHelperEvent {
  enum class Kind { RoutePutBack, RouteNotPutBack, Ended };
  Kind kind = Kind::Ended;
  std::string address;  // dotted; the route events only
  std::string detail;
};

// Called, on a thread of the client's, each time an event is queued; it must
// not block (the window posts itself a message). nullptr: events only queue.
void SetNetworkHelperEventWake(std::function<void()> wake);
// The events queued since the last call, oldest first.
std::vector<NetworkHelperEvent> TakeNetworkHelperEvents();

// The helper program to start instead of the one next to this program's file.
void SetNetworkHelperPathForTesting(const std::string& path);

}  // namespace os

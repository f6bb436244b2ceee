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
#pragma once

#include <string>

#include "platform/iphlp/iphlpapi.h"

namespace os {

struct NetworkHelperState {
  bool running = false;     // the helper answered its greeting and its socket is open
  bool privileged = false;  // it holds CAP_NET_ADMIN, so changes can succeed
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

// The helper's state now: `running` turns false once its socket has closed.
NetworkHelperState CurrentNetworkHelperState();

// Closes the socket: the helper puts back whatever is left in its ledger and
// exits; waits (a few seconds at most) until it has.
void StopNetworkHelper();

// The helper program to start instead of the one next to this program's file.
void SetNetworkHelperPathForTesting(const std::string& path);

}  // namespace os

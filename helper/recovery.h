// A helper's start: what this user's ended helpers left in this namespace is
// put back, as far as their journals say and the policy allows, and what
// carries our mark without any journal is swept, but only while no other
// helper lives here (its changes are its own until it ends).
//
// A journal is input anyone who owns the runtime directory can write, so it
// can do no more than a session could:
//  - a route of ours is removed only where exactly that route of our
//    protocol stands;
//  - a removed route comes back only when it passes JudgeRouteRestore, only
//    rebuilt from its plain fields, and only where a route of our protocol to
//    the same address stands (a helper made one for a session to it);
//  - a neighbour entry of ours is taken back only where it still stands as
//    made and marked, and its prior state only when JudgeNeighbourPrior
//    allows it (else it is removed and the kernel learns it afresh);
//  - a link-local address only where it stands, of our protocol.
//
// Nothing here reads the whole route table unless a journal names a change:
// the start-up of every window comes before this, and the routes of our own
// protocol are asked for alone.
#pragma once

#include <string>

#include "helper/journal.h"
#include "helper/presence.h"

namespace helper {

// The report for the user; empty when there was nothing to put back. A
// closed journal means nothing is put back, and nothing swept.
std::string RecoverAtStart(Journal& journal, const Presence& presence);

}  // namespace helper

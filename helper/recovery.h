// A helper's start: what ended helpers left in this namespace is taken away.
//
// Only objects the kernel itself marks as Tivesta's are ever touched: routes
// of its protocol number and link-local addresses of that protocol, each
// carrying the mark of the run that made it (run_name.h). Such an object goes
// when no live helper's run has its mark; a start adds nothing and never
// takes away what a live helper made, whatever a journal says. A journal is
// input anyone who owns the runtime directory can write: its lines only name
// candidates, each checked against the kernel's own marks; the sweep that
// follows finds what no journal names (a helper killed between its journal
// and its change, or a journal deleted).
//
// Objects without a run mark (made by an older helper) go only while no
// other helper lives here. When the list of live helpers cannot be read,
// nothing is taken away.
#pragma once

#include <cstdint>
#include <string>

#include "helper/journal.h"
#include "helper/presence.h"

namespace helper {

// The report for the user; empty when there was nothing to take away. A
// closed journal means nothing is taken away.
std::string RecoverAtStart(Journal& journal, const Presence& presence, std::uint16_t ownMark);

}  // namespace helper

// Taking back one change of the ledger on the kernel's tables.
#pragma once

#include "helper/kernel_tables.h"
#include "helper/ledger.h"

namespace helper {

// The object is gone already (the kernel's answer to removing it).
bool Gone(int error);

// A neighbour state the kernel lets us set again as it was; anything in the
// middle of resolution is better resolved afresh.
bool Settable(std::uint16_t state);

// Sets an entry back to `prior` exactly: removed first, since replacing it
// would keep the mark of the entry that stood there.
Outcome PutBackNeighbour(const NeighbourRecord& prior);

// Undoes one change: 0, or the errno of a failure that leaves it undone. An
// object that is gone already counts as undone.
Outcome Undo(const Change& change);

}  // namespace helper

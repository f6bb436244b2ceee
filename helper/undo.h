// Taking back one change of the ledger on the kernel's tables.
#pragma once

#include "helper/kernel_tables.h"
#include "helper/ledger.h"

namespace helper {

// The object is gone already (the kernel's answer to removing it).
bool Gone(int error);

// Undoes one change: 0, or the errno of a failure that leaves it undone. An
// object that is gone already counts as undone.
Outcome Undo(const Change& change);

}  // namespace helper

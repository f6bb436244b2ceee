// A name for this helper's run, "<pid>-<16 hex digits>": unique among the
// helpers of one namespace even where two of them share a process id (another
// pid namespace, or a dead helper whose files are still there).
#pragma once

#include <string>

namespace helper {

// The same text for the whole run.
const std::string& RunName();

}  // namespace helper

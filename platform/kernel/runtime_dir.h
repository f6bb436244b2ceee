// The folder a user's per-run files go in (the single-instance and session
// locks, the helper's journal): XDG_RUNTIME_DIR when it is a directory of
// this user's that no one else may write to; else /run/user/<uid> under the
// same conditions; else, for root, /run itself: sudo resets the environment
// and root has no login session, yet root's files there are root's alone.
// Empty when there is none (an ordinary user without a login session).
#pragma once

#include <string>

namespace os {

std::string UserRuntimeDirectory();

}  // namespace os

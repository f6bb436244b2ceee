// Watching the running helper from the window's side, on a thread of its own:
// its notices (helper_protocol.h) and its end, the moment it comes (its
// process exits: a pidfd; its notice channel closes). Each becomes a
// NetworkHelperEvent in a queue, and the window is woken to take them, so it
// learns of a dead helper at once rather than at its next request.
#pragma once

#include <sys/types.h>

namespace os {

// Starts watching a helper that has greeted: `pid` and the window's end of
// its notice channel (owned from now on). Stops any earlier watch first.
void WatchHelper(pid_t pid, int noticeChannel);
// Stops watching and joins the thread, reporting nothing: the window ends
// the helper itself, or has already heard of its end.
void StopWatchingHelper();

}  // namespace os

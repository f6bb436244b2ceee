// SIGTERM (logout, shut-down, kill), SIGINT (Ctrl+C) and SIGHUP (a closed
// terminal) as bytes in a pipe that an event loop watches: the handler only
// writes the signal's number there, the one thing safe inside a handler, and
// the loop turns it into a close request, so the full shut-down runs.
//
// A signal that was ignored when the program started (nohup, a shell that
// starts background jobs with SIGINT ignored) stays ignored. Each signal is
// taken over once: a second one of the same kind has its default effect, so
// a shut-down that hangs can still be ended from the keyboard.
#pragma once

#include <vector>

namespace os {

// Takes the signals over (once per process until given back) and returns the
// pipe's read end (non-blocking), or -1 when it could not be made. The numbers
// of the signals taken go to `taken`.
int TakeTerminationSignals(std::vector<int>* taken = nullptr);

// The numbers of the signals that arrived since the last call; never waits.
std::vector<int> ReadArrivedSignals();

// Gives the signals back their earlier handling and closes the pipe.
void GiveBackTerminationSignals();

}  // namespace os

// Termination signals as close requests. SIGTERM (logout, shut-down, kill),
// SIGINT (Ctrl+C) and SIGHUP (a closed terminal) post WM_CLOSE to the main
// window, so the utility ends the way a close from the window system ends it:
// the full shut-down runs and the host's tables are put back.
//
// A signal that was ignored when the program started (nohup, a shell that
// starts background jobs with SIGINT ignored) stays ignored. Each signal is
// taken over once: a second one of the same kind has its default effect, so
// a shut-down that hangs can still be ended from the keyboard.
//
// AfxWinMain installs this; the signal handler only writes to a pipe, which
// the GUI thread watches (nothing else is safe inside a signal handler).
#pragma once

#include <vector>

namespace os {

// Takes the three signals over (the ones not ignored) and returns their numbers.
// Call on the GUI thread once the QApplication exists.
std::vector<int> InstallCloseSignals();

// Gives the signals back their earlier handling and stops watching the pipe.
void RemoveCloseSignals();

}  // namespace os

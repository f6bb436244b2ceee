// `tivesta open MAC|IP`: the session Open Web runs, from a terminal. It stays
// in the foreground while the session lives and every ending puts the host
// back, each with its own exit status and one line on standard error.
#pragma once

#include "ui/cli/cli_arguments.h"

// Exit statuses beside 0 (reached directly, no session needed), 1 (no such
// device answered) and 2 (bad arguments); a signal's ending is 128 + its number.
constexpr int kOpenRefused = 3;       // refused before anything changed
constexpr int kOpenBusy = 4;          // another session of this user lives
constexpr int kOpenDenied = 5;        // the device denied the session
constexpr int kOpenNoAnswer = 6;      // the device did not answer in time
constexpr int kOpenDeviceClosed = 7;  // the device closed the session
constexpr int kOpenHelperEnded = 8;   // the helper ended by itself; a new one put the host back
constexpr int kOpenPortGone = 9;      // the device's port went away or lost its address

int RunOpenCommand(const CliRequest& request);

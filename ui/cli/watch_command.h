// `tivesta list --watch`: discovery that keeps going, for a technician who
// plugs in one device after another. Each device is printed once, as it
// first answers; ports that come and go are followed as the window follows
// them (listed and searched at once, or closed) and told as they change.
#pragma once

#include "ui/cli/cli_arguments.h"

// Runs until SIGINT, SIGTERM or SIGHUP: 130, 143 or 129. 2 for bad arguments
// (an adapter name is not one: it may come later).
int RunWatchCommand(const CliRequest& request);

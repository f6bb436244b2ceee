// `tivesta list`: discovery as the window runs it, with no display; each
// device printed as it answers (or all of them as one JSON array at the end).
#pragma once

#include "ui/cli/cli_arguments.h"

// 0 when a device answered, 1 when none did (with the window's explanation on
// standard error), 2 for an adapter that does not exist.
int RunListCommand(const CliRequest& request);

// `tivesta list`: discovery as the window runs it, with no display; each
// device printed as soon as its answer is handled (or all of them as one JSON
// array at the end).
#pragma once

#include "ui/cli/cli_arguments.h"

// 0 when a device answered; 1 when none did, or there was nothing to search
// on (the reasons on standard error, as the window gives them); 2 for an
// adapter that does not exist; 130 when interrupted, after listing what was
// heard.
int RunListCommand(const CliRequest& request);

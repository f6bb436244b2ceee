// Tivesta's command line: --help and --version, nothing else.
#pragma once

#include <optional>

// The exit code when the command line asked for something other than the
// window (help, the version, or a mistake); nullopt when the window starts.
std::optional<int> HandleTivestaCommandLine(int argc, char** argv);

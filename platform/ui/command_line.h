// The program's command line. It is read before the window system starts, so
// that --help and --version print and end on a machine without a display.
#pragma once

#include <optional>

namespace os {

struct CommandLineInfo {
  const char* program;      // the name a user types ("tivesta")
  const char* version;      // printed by --version after the name
  const char* description;  // the text under the usage line of --help
  const char* more;         // printed after the options (the commands); may be empty
};

// -h/--help prints the usage and the options, -v/--version the name and the
// version, both to standard output, and the result is 0. An unknown option or
// any other argument is named on standard error and the result is 2. nullopt:
// nothing was asked for, the window starts.
//
// Every text names the program as `info.program`, never by the path it was
// started with, and a mistake is worded as the commands word theirs:
// "PROGRAM: unknown option '--x'" and "Try 'PROGRAM --help'.".
std::optional<int> HandleCommandLine(int argc, char** argv, const CommandLineInfo& info);

}  // namespace os

/*
 * Reads the arguments before any window exists: help or version prints to standard output and
 * gives 0, an unknown option or a stray argument is named on standard error with 2, and nullopt
 * lets the window start.
 */
#include "platform/ui/command_line.h"

#include <cstdio>
#include <string>

namespace os {

namespace {

// Qt's parser was set aside: its usage line names the path the program was
// started by, and it words mistakes its own way ("Unknown option 'x'.").
int Fail(const CommandLineInfo& info, const std::string& why) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", info.program, why.c_str(), info.program);
  return 2;
}

}  // namespace

std::optional<int> HandleCommandLine(int argc, char** argv, const CommandLineInfo& info) {
  bool help = false;
  bool version = false;
  std::string positional;
  // An unknown option fails at once, even after --help: "--help --x" gives 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "-v" || arg == "--version") {
      version = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Fail(info, "unknown option '" + arg + "'");
    } else if (positional.empty()) {
      positional = arg;
    }
  }
  if (help) {
    std::printf(
        "Usage: %s [-h | --help] [-v | --version]\n\n%s\n\n"
        "Options:\n"
        "  -h, --help        show this help and exit\n"
        "  -v, --version     show the version and exit\n",
        info.program, info.description);
    if (info.more != nullptr && info.more[0] != '\0') std::printf("\n%s\n", info.more);
    return 0;
  }
  if (version) {
    std::printf("%s %s\n", info.program, info.version);
    return 0;
  }
  if (!positional.empty()) return Fail(info, "unexpected argument '" + positional + "'");
  // Reached with arguments only when all were empty strings, which leave positional empty.
  if (argc > 1) return Fail(info, "unexpected argument ''");
  return std::nullopt;
}

}  // namespace os

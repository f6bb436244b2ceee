// The command line's commands, started before (and instead of) the window
// system: `tivesta list` and `tivesta open`.
#pragma once

#include <optional>

// The exit status of the command that argv names; nullopt when it names none
// (the window starts, or --help and --version are answered).
std::optional<int> RunTivestaCommand(int argc, char** argv);

// The commands' part of `tivesta --help`.
extern const char* const kCommandsHelp;

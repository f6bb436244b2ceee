// The command line's own commands, `tivesta list` and `tivesta open`: what
// they were asked for, read without any window system.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class CliCommand { List, Open };

struct CliRequest {
  CliCommand command = CliCommand::List;
  bool help = false;   // `tivesta list --help`: the command's usage, nothing else
  bool quiet = false;  // -q: errors only on standard error
  // A connected wired port without an IPv4 address gets a link-local one
  // for the run without being asked.
  bool linkLocal = false;
  // list
  bool json = false;
  int waitMs = 2000;    // the replies come in milliseconds; the passes repeat every 400
  std::string adapter;  // empty: every adapter
  bool watch = false;   // devices and ports as they come, until interrupted
  // open
  std::string target;  // the device's MAC or IP address, as typed
  bool noBrowser = false;
  bool yes = false;
};

struct CliParse {
  std::optional<CliRequest> request;  // nullopt: `error` says what is wrong
  std::string error;
};

// nullopt when the first argument names no command (the window, --help,
// --version); else the request, or the mistake in it.
std::optional<CliParse> ParseCliArguments(const std::vector<std::string>& args);

// The one-line usage of a command ("Usage: tivesta list [-q] [--json] ...").
const char* CliUsage(CliCommand command);
// "list" or "open".
const char* CliCommandName(CliCommand command);

// The longest --wait a list takes, in seconds.
constexpr int kMaxWaitSeconds = 3600;

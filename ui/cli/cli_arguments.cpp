/*
 * Turns the arguments after the program name into a CliRequest for `list` or `open` in a single
 * pass. When the first word names neither command, the result is nullopt, so the caller can go on
 * to other handling. Otherwise it is a CliParse carrying either the request or a one-line error.
 * Options are matched per command. `--wait` and `--adapter` take their value either inline or as
 * the next argument through OptionValue, which moves the loop index past a separate value.
 */
#include "ui/cli/cli_arguments.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr const char* kListUsage =
    "Usage: tivesta list [-q] [--json] [--wait SECONDS] [--adapter NAME] [--link-local] "
    "[--watch]";
constexpr const char* kOpenUsage =
    "Usage: tivesta open MAC|IP [-q] [-y | --yes] [--no-browser] [--link-local]";

// The error form of CliParse: no request, only the reason.
CliParse Fail(std::string why) {
  return CliParse{std::nullopt, std::move(why)};
}

// Whole or fractional seconds, above 0 and at most kMaxWaitSeconds.
std::optional<int> WaitMilliseconds(const std::string& text) {
  // Traced: "0.25" gives 250 ms, "3600" gives 3600000 ms, and "3601" and "0" are refused. "2s" is
  // refused because `end` stops at the 's', and "inf" or "nan" fail isfinite.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(seconds)) return std::nullopt;
  if (seconds <= 0 || seconds > kMaxWaitSeconds) return std::nullopt;
  // lround rounds to the nearest millisecond: 1.0005 s becomes 1000.5 and then 1001.
  return static_cast<int>(std::lround(seconds * 1000));
}

// "--name=value" or "--name value"; advances `i` past a separate value.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, std::size_t& i,
                                       const std::string& name, bool& missing) {
  const std::string& arg = args[i];
  // Cleared on every call so that a true from an earlier option cannot carry over.
  missing = false;
  if (arg == name) {
    // `--wait` as the last argument sets `missing` and leaves `i` unchanged.
    if (i + 1 >= args.size()) {
      missing = true;
      return std::nullopt;
    }
    return args[++i];
  }
  // rfind from position 0 is a prefix test. "--wait=2" gives "2" and "--wait=" gives "", which the
  // callers then refuse. "--waiting" does not match, because the '=' is required.
  if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace

const char* CliUsage(CliCommand command) {
  return command == CliCommand::List ? kListUsage : kOpenUsage;
}

const char* CliCommandName(CliCommand command) {
  return command == CliCommand::List ? "list" : "open";
}

std::optional<CliParse> ParseCliArguments(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  CliRequest request;
  if (args[0] == "list") {
    request.command = CliCommand::List;
  } else if (args[0] == "open") {
    request.command = CliCommand::Open;
  } else {
    return std::nullopt;
  }
  const bool list = request.command == CliCommand::List;
  bool endOfOptions = false;
  bool waitGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first "--" ends the options. Every later word, including "-x" or a second "--", is
    // positional.
    if (!endOfOptions && arg == "--") {
      endOfOptions = true;
      continue;
    }
    // A lone "-" starts with '-', so it goes on to option matching and fails there as an unknown
    // option. `list` takes no positional argument; `open` takes exactly one.
    if (endOfOptions || arg.empty() || arg[0] != '-') {
      if (list) return Fail("unexpected argument '" + arg + "'");
      if (!request.target.empty()) return Fail("unexpected argument '" + arg + "'");
      request.target = arg;
      continue;
    }
    // Parsing goes on after help, so a later bad option still fails. Help does, however, skip the
    // missing-target check below.
    if (arg == "-h" || arg == "--help") {
      request.help = true;
      continue;
    }
    bool missing = false;
    if (arg == "-q" || arg == "--quiet") {
      request.quiet = true;
    } else if (arg == "--link-local") {
      request.linkLocal = true;
    } else if (list && arg == "--json") {
      request.json = true;
    } else if (list && arg == "--watch") {
      request.watch = true;
    } else if (!list && arg == "--no-browser") {
      request.noBrowser = true;
    } else if (!list && (arg == "--yes" || arg == "-y")) {
      request.yes = true;
    } else if (auto wait = list ? OptionValue(args, i, "--wait", missing) : std::nullopt) {
      const std::optional<int> ms = WaitMilliseconds(*wait);
      if (!ms) {
        return Fail("--wait takes seconds above 0 and up to " + std::to_string(kMaxWaitSeconds) +
                    ", not '" + *wait + "'");
      }
      request.waitMs = *ms;
      waitGiven = true;
    } else if (missing) {
      return Fail("--wait needs a number of seconds");
    } else if (auto adapter = list ? OptionValue(args, i, "--adapter", missing) : std::nullopt) {
      if (adapter->empty()) return Fail("--adapter needs an adapter's name");
      request.adapter = *adapter;
    } else if (missing) {
      return Fail("--adapter needs an adapter's name");
    } else {
      return Fail("unknown option '" + arg + "'");
    }
  }
  // Checked after the loop, so the order in which `--watch` and `--wait` appear does not matter.
  if (request.watch && waitGiven)
    return Fail("--watch lists until interrupted; it takes no --wait");
  if (!list && !request.help && request.target.empty()) {
    return Fail("the device to open is missing: its MAC or IP address");
  }
  return CliParse{request, ""};
}

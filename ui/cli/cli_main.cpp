/*
 * Turns the command line into one of the two commands, or into nothing so the caller starts the
 * window. RunTivestaCommand drops the program name and hands the rest to ParseCliArguments. A
 * parse error prints a hint and returns 2, and --help prints the command's usage and help text and
 * returns 0. Otherwise it keeps broken pipes from ending the process, sets the quiet flag that
 * Status reads, and runs the list or open command, whose return becomes the exit status.
 */
#include "ui/cli/cli_main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/console_loop.h"
#include "ui/cli/cli_arguments.h"
#include "ui/cli/console_text.h"
#include "ui/cli/list_command.h"
#include "ui/cli/open_command.h"

namespace {

// Exit status for a parse error, the "2 bad arguments" that the list help promises.
constexpr int kBadArguments = 2;

// Printed under CliUsage(CliCommand::List) for `list --help`; its exit statuses must agree with
// what RunListCommand returns.
constexpr const char* kListHelp =
    "Finds the devices on this PC's links as the window does and prints one line\n"
    "per device as soon as it answers: model, system name, MAC, IP, version, the\n"
    "adapter it answered on, and how the PC reaches it (direct, session or\n"
    "no-session).\n"
    "\n"
    "  --json            print one JSON array at the end instead\n"
    "  --wait SECONDS    how long to listen (default 2), counted from the latest\n"
    "                    search (a port that got its address later is heard as long)\n"
    "  --adapter NAME    only this network interface\n"
    "  --link-local      give a connected wired port without an IPv4 address a\n"
    "                    link-local one (169.254.x.x) until tivesta ends, without\n"
    "                    asking; on a terminal tivesta asks, elsewhere it does not\n"
    "  --watch           keep listing devices as they answer, and ports as they\n"
    "                    come and go (searched at once), until Ctrl+C; with --json\n"
    "                    one JSON object per line\n"
    "  -q, --quiet       no status lines; errors still go to standard error\n"
    "  -h, --help        show this help and exit\n"
    "\n"
    "Exit status: 0 a device answered, 1 none did, 2 bad arguments,\n"
    "130 interrupted (what was heard is listed); --watch ends with 130 on Ctrl+C\n"
    "(143 SIGTERM, 129 SIGHUP or a hang-up).\n";

// Printed under the open usage for `open --help`.
constexpr const char* kOpenHelp =
    "Opens a session with the device of that MAC (0a:1b:2c:3d:4e:5f, dashes,\n"
    "0a1b.2c3d.4e5f or 0a1b2c3d4e5f) or IP address as Open Web does, prints its URL,\n"
    "opens the browser and stays until the session ends: Ctrl+C, SIGTERM, SIGHUP,\n"
    "its terminal or connection going away (standard input or output closed), the\n"
    "device's close or denial, no answer, its port going away or losing its\n"
    "address. Every ending puts the host's routes back.\n"
    "A device the PC reaches directly gets its URL and no session. When the device\n"
    "moves to another address, its new URL is printed.\n"
    "\n"
    "  -y, --yes         do not ask whether the PC is connected one-to-one\n"
    "  --no-browser      print the URL only\n"
    "  --link-local      give a connected wired port without an IPv4 address a\n"
    "                    link-local one (169.254.x.x) until tivesta ends, without\n"
    "                    asking; on a terminal tivesta asks, elsewhere it does not\n"
    "  -q, --quiet       no status lines; errors still go to standard error\n"
    "  -h, --help        show this help and exit\n"
    "\n"
    "See tivesta(1) for the exit statuses.\n";

}  // namespace

// Defined outside the anonymous namespace so the header's extern declaration links to it.
const char* const kCommandsHelp =
    "Commands:\n"
    "  tivesta list [-q] [--json] [--wait SECONDS] [--adapter NAME] [--link-local]\n"
    "               [--watch]\n"
    "                    find the devices and print them, without a window\n"
    "  tivesta open MAC|IP [-q] [-y | --yes] [--no-browser] [--link-local]\n"
    "                    open a device's web page from a terminal\n"
    "'tivesta list --help' and 'tivesta open --help' describe their options.";

std::optional<int> RunTivestaCommand(int argc, char** argv) {
  // With argc 0 the range is empty rather than starting past the end; "tivesta list --json" gives
  // args {"list", "--json"}.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::optional<CliParse> parse = ParseCliArguments(args);
  // No command named: the window or the top-level --help and --version take over.
  if (!parse) return std::nullopt;
  if (!parse->request) {
    // Worded as the top level words its own mistakes.
    std::fprintf(stderr, "tivesta %s: %s\nTry 'tivesta %s --help'.\n", args[0].c_str(),
                 parse->error.c_str(), args[0].c_str());
    return kBadArguments;
  }
  const CliRequest& request = *parse->request;
  if (request.help) {
    // The usage, then a blank line, then the help text, which brings its own final newline.
    std::printf("%s\n\n%s", CliUsage(request.command),
                request.command == CliCommand::List ? kListHelp : kOpenHelp);
    return 0;
  }
  // A line written after standard output or error has gone must not end the
  // process before the host is put back.
  os::SurviveBrokenPipes();
  // Set before either command runs, so every Status line the command writes obeys -q.
  SetQuiet(request.quiet);
  return request.command == CliCommand::List ? RunListCommand(request) : RunOpenCommand(request);
}

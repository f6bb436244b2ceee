#include "ui/cli/cli_main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "ui/cli/cli_arguments.h"
#include "ui/cli/list_command.h"
#include "ui/cli/open_command.h"

namespace {

constexpr int kBadArguments = 2;

constexpr const char* kListHelp =
    "Finds the devices on this PC's links as the window does and prints one line\n"
    "per device as it answers: model, system name, MAC, IP, version, the adapter\n"
    "it answered on, and whether the PC reaches it directly or needs a session.\n"
    "\n"
    "  --json            print one JSON array at the end instead\n"
    "  --wait SECONDS    how long to listen (default 2)\n"
    "  --adapter NAME    only this network interface\n"
    "  --watch           keep listing devices as they answer, and ports as they\n"
    "                    come and go (searched at once), until Ctrl+C; with --json\n"
    "                    one JSON object per line\n"
    "\n"
    "Exit status: 0 a device answered, 1 none did, 2 bad arguments; --watch ends\n"
    "with 130 on Ctrl+C (143 SIGTERM, 129 SIGHUP).\n";

constexpr const char* kOpenHelp =
    "Opens a session with the device of that MAC or IP address as Open Web does,\n"
    "prints its URL, opens the browser and stays until the session ends\n"
    "(Ctrl+C, SIGTERM, SIGHUP, the device's close or denial, no answer); every\n"
    "ending puts the host's routes back.\n"
    "\n"
    "  --no-browser      print the URL only\n"
    "  --yes             do not ask whether the PC is connected one-to-one\n"
    "\n"
    "See tivesta(1) for the exit statuses.\n";

}  // namespace

const char* const kCommandsHelp =
    "Commands:\n"
    "  tivesta list [--json] [--wait SECONDS] [--adapter NAME] [--watch]\n"
    "                    find the devices and print them, without a window\n"
    "  tivesta open MAC|IP [--no-browser] [--yes]\n"
    "                    open a device's web page from a terminal\n"
    "Without a command the window starts.";

std::optional<int> RunTivestaCommand(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::optional<CliParse> parse = ParseCliArguments(args);
  if (!parse) return std::nullopt;
  if (!parse->request) {
    const CliCommand command = args[0] == "list" ? CliCommand::List : CliCommand::Open;
    std::fprintf(stderr, "tivesta %s: %s\n%s\n", args[0].c_str(), parse->error.c_str(),
                 CliUsage(command));
    return kBadArguments;
  }
  const CliRequest& request = *parse->request;
  if (request.help) {
    std::printf("%s\n\n%s", CliUsage(request.command),
                request.command == CliCommand::List ? kListHelp : kOpenHelp);
    return 0;
  }
  return request.command == CliCommand::List ? RunListCommand(request) : RunOpenCommand(request);
}

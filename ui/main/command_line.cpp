/*
 * Passes argc and argv to the platform's command-line handler with the program's name, version,
 * description and the commands' help; its answer is either an exit code or nullopt for the window.
 */
#include "ui/main/command_line.h"

#include "platform/ui/command_line.h"
#include "resources/version.h"
#include "ui/cli/cli_main.h"

namespace {

constexpr const char* kDescription =
    "Finds the network devices on this PC's own link and opens a device's web page,\n"
    "even when its IPv4 address lies in another subnet. For the length of a session\n"
    "its helper adds a host route to the device and removes it when the session\n"
    "ends. Without a command the window starts. See tivesta(1).";

}  // namespace

std::optional<int> HandleTivestaCommandLine(int argc, char** argv) {
  return os::HandleCommandLine(argc, argv,
                               {"tivesta", TIVESTA_VERSION, kDescription, kCommandsHelp});
}

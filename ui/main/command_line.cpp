#include "ui/main/command_line.h"

#include <string>

#include "platform/ui/command_line.h"
#include "resources/version.h"
#include "ui/cli/cli_main.h"

namespace {

constexpr const char* kDescription =
    "Finds the network devices on this PC's own link and opens a device's web page,\n"
    "even when its IPv4 address lies in another subnet. For the length of a session\n"
    "its helper adds a host route to the device (and, where needed, a neighbour\n"
    "entry) and removes them when the session ends. See tivesta(1).";

}  // namespace

std::optional<int> HandleTivestaCommandLine(int argc, char** argv) {
  static const std::string description = std::string(kDescription) + "\n\n" + kCommandsHelp;
  return os::HandleCommandLine(argc, argv, {"tivesta", TIVESTA_VERSION, description.c_str()});
}

// The system's route command ("route.exe"), carried out by the layer itself.
//
// The utility asks for it through ShellExecuteA with two parameter forms only,
// "delete <ip>" and "add <ip> mask 255.255.255.255 <gateway>". Both are parsed
// exactly (anything else is refused) and carried out with the IP Helper calls,
// never through a shell or an external program. Launches return at once: one
// worker thread runs the queued commands in the order they were given, so a
// "delete" followed by an "add" keeps its order.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/iphlp/iphlpapi.h"

namespace os {

struct RouteCommand {
  enum class Kind { Delete, Add };
  Kind kind;
  DWORD destination;  // network order
  DWORD mask;         // network order; all ones for "add", unused for "delete"
  DWORD gateway;      // network order; "add" only
};

// The command the parameters name, or nullopt when they are not exactly one of
// the two forms with plain dotted-decimal addresses.
std::optional<RouteCommand> ParseRouteCommand(const char* parameters);

// Carries the command out on the calling thread. "delete" removes every
// main-table route to the destination that the host lets it remove
// (ERROR_NOT_FOUND when there is none);
// "add" sets a host route on the interface that owns the gateway address (an
// on-link route) or, failing that, the interface whose subnet holds the
// gateway, with metric 1. NO_ERROR or the first failing call's code.
DWORD RunRouteCommand(const RouteCommand& command);

// Parses and queues the command for the worker; false when it was refused.
bool QueueRouteCommand(const char* parameters);

// Waits until every queued command has been carried out (tests, shut-down).
void WaitForRouteCommands();

// Hears, on the worker, of each queued command that failed: its parameter
// text and the system's text for the failure, the kernel's reason included.
// A "delete" that finds no route is no failure. Without a handler the text
// goes to standard error. The window installs one that shows it.
using RouteCommandFailureHandler =
    std::function<void(const std::string& parameters, const std::string& systemText)>;
void SetRouteCommandFailureHandler(RouteCommandFailureHandler handler);

}  // namespace os

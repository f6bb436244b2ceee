// How `tivesta list --watch` tells what it sees: a device as `list` prints it
// (a line, or with --json one JSON object per line with "event": "device"),
// and a port's change as a status line on standard error, or with --json as
// an object with "event": "port" on standard output.
#pragma once

#include <string>

#include "session/port_follower.h"
#include "ui/cli/device_text.h"

// {"event": "device", ...the keys of `list --json`...}, no newline.
std::string DeviceEventJson(const ListedDevice& device);

// {"event": "port", "adapter": ..., "change": ..., "adapter_ip": ..., "mask": ...},
// no newline. The change is "listed", "readdressed", "connected",
// "address-lost", "removed" or "unaddressed".
std::string PortEventJson(const PortChange& change);
std::string PortEventJson(const std::string& port, const char* change);

// The status line's text; empty for a change not worth a line.
std::string PortEventText(const PortChange& change);
